#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "pixel/PixelCopier.h"
#include "raster/ColorSpaceTransformer.h"

namespace Vornax {
namespace test {

inline ImageBufferInfo describe(int code, int channelCount, int samplesPerPixel, std::vector<int> offsets,
                                int sampleType = SampleType::UInt8, int bitsPerSample = 8, int planar = 0) {
  ImageBufferInfo info;
  info.planar = planar;
  info.colorSpace = {code, channelCount};
  info.bitsPerSample = bitsPerSample;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

// Per source sample type: what a description of it says.
template <typename S>
struct SourceType;

template <>
struct SourceType<unsigned char> {
  static constexpr int sampleType = SampleType::UInt8;
};

template <>
struct SourceType<float> {
  static constexpr int sampleType = SampleType::Float32;
};

using SourceTypes = ::testing::Types<unsigned char, float>;

template <typename S>
std::vector<S> samplesOf(const std::vector<double>& values) {
  return std::vector<S>(values.begin(), values.end());
}

// A destination buffer with canary bytes before and after it. Bytes the code under test must not
// write are expected to still hold kCanary.
class GuardedBytes {
 public:
  static constexpr unsigned char kCanary = 0xA5;
  static constexpr std::size_t kPad = 16;

  explicit GuardedBytes(std::size_t size) : bytes(size + 2 * kPad, kCanary), size(size) {}

  unsigned char* data() { return bytes.data() + kPad; }
  std::vector<unsigned char> body() const {
    return std::vector<unsigned char>(bytes.begin() + kPad, bytes.begin() + kPad + size);
  }
  bool padsIntact() const {
    for (std::size_t i = 0; i < kPad; ++i)
      if (bytes[i] != kCanary || bytes[kPad + size + i] != kCanary) return false;
    return true;
  }

 private:
  std::vector<unsigned char> bytes;
  std::size_t size;
};

// Expected destination bytes, with -1 standing for an untouched canary.
inline std::vector<unsigned char> expectBytes(const std::vector<int>& values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(v < 0 ? GuardedBytes::kCanary : static_cast<unsigned char>(v));
  return out;
}

template <typename S>
std::unique_ptr<ImageTransformer> makeCopier() {
  return std::make_unique<ColorSpaceTransformer<PixelCopier<unsigned char, S>>>();
}

// Where a raster lies in its buffer. Strides count elements here and are signed: a negative one
// starts at the last row and walks towards lower addresses.
struct Layout {
  ImageBufferInfo info;
  RasterSize size;
  int strideElements;
  std::size_t start;  // elements before the first sample of the first row
};

// Attaches a source of S samples and a guarded destination of `destinationBytes`, runs transform
// and returns the destination body. Failures of transform propagate; the buffers are the caller's.
template <typename S>
void attach(ImageTransformer& transformer, GuardedBytes& destination, const Layout& to, const std::vector<S>& source,
            const Layout& from) {
  transformer.setDestination(destination.data() + to.start, to.size, to.strideElements, to.info);
  transformer.setSource(source.data() + from.start, from.size, from.strideElements * static_cast<int>(sizeof(S)),
                        from.info);
}

}  // namespace test
}  // namespace Vornax
