/*
 * Sizes, allocates and frees the raw block behind one pixel's samples.
 */
#include "contract/Pixel.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vornax {

std::size_t Pixel::storageSize(const ImageBufferInfo& info) {
  long long count = std::max(info.samplesPerPixel, info.colorSpace.channelCount);
  // Offsets may reach beyond the channel count: offsets 0, 4 and 8 with three channels need 9
  // samples. 1LL keeps the largest int offset from overflowing.
  for (int k = 0; info.sampleOffsets && k < info.sampleOffsetCount; ++k)
    count = std::max(count, info.sampleOffsets[k] + 1LL);
  const int width = std::max(info.bytesPerSample(), 1);
  return static_cast<std::size_t>(std::max(count, 1LL)) * static_cast<std::size_t>(width);
}

Pixel::Pixel(const unsigned char* source, const ImageBufferInfo& info) : info(info), samples(nullptr) {
  const std::size_t size = storageSize(info);
  samples = static_cast<unsigned char*>(::operator new(size));
  // A null source gives a zeroed pixel.
  if (source)
    std::memcpy(samples, source, size);
  else
    std::memset(samples, 0, size);
}

Pixel::~Pixel() { ::operator delete(samples); }

}  // namespace Vornax
