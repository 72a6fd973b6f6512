/*
 * Manages the layout description's array of sample positions, which each object owns alone.
 * Copying, assigning and setting positions all allocate a new array, and the destructor frees it.
 * The count and the pointer change together, so a null array goes with a count of 0.
 */
#include "contract/ImageBufferInfo.h"

#include <algorithm>

#include "contract/ColorSpace.h"

namespace Vornax {

ImageBufferInfo::ImageBufferInfo(const ImageBufferInfo& other)
    : planar(other.planar),
      colorSpace(other.colorSpace),
      bitsPerSample(other.bitsPerSample),
      samplesPerPixel(other.samplesPerPixel),
      reserved(other.reserved),
      sampleType(other.sampleType) {
  // Without positions to copy, the members keep their defaults of null and 0.
  if (other.sampleOffsetCount > 0 && other.sampleOffsets) {
    sampleOffsets = new int[other.sampleOffsetCount];
    std::copy(other.sampleOffsets, other.sampleOffsets + other.sampleOffsetCount, sampleOffsets);
    sampleOffsetCount = other.sampleOffsetCount;
  }
}

ImageBufferInfo& ImageBufferInfo::operator=(const ImageBufferInfo& other) {
  if (this == &other) return *this;
  int* offsets = nullptr;
  int count = 0;
  if (other.sampleOffsetCount > 0 && other.sampleOffsets) {
    offsets = new int[other.sampleOffsetCount];  // before anything changes: a throw leaves *this intact
    std::copy(other.sampleOffsets, other.sampleOffsets + other.sampleOffsetCount, offsets);
    count = other.sampleOffsetCount;
  }
  // The old array goes only once its replacement is filled; the remaining steps are plain
  // assignments that cannot throw.
  delete[] sampleOffsets;
  sampleOffsets = offsets;
  sampleOffsetCount = count;
  planar = other.planar;
  colorSpace = other.colorSpace;
  bitsPerSample = other.bitsPerSample;
  samplesPerPixel = other.samplesPerPixel;
  reserved = other.reserved;
  sampleType = other.sampleType;
  return *this;
}

ImageBufferInfo::~ImageBufferInfo() { delete[] sampleOffsets; }

void ImageBufferInfo::setSampleOffsets(const std::vector<int>& offsets) {
  // An empty list stores null, and the copy below then writes nothing. Allocating before the
  // delete keeps the old positions if new throws.
  int* copy = offsets.empty() ? nullptr : new int[offsets.size()];
  std::copy(offsets.begin(), offsets.end(), copy);
  delete[] sampleOffsets;
  sampleOffsets = copy;
  sampleOffsetCount = static_cast<int>(offsets.size());
}

int ImageBufferInfo::bytesPerSample() const {
  switch (sampleType) {
    case SampleType::UInt8:
      return 1;
    case SampleType::UInt16:
      return 2;
    case SampleType::UInt32:
    case SampleType::Float32:
      return 4;
    default:
      // Callers must handle 0 before dividing by the result.
      return 0;
  }
}

}  // namespace Vornax
