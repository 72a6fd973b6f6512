#pragma once

#include <vector>

#include "contract/ColorSpace.h"
#include "contract/CommonExport.h"

namespace Vornax {

// Describes a buffer's layout: sample positions count samples from a pixel's first sample.
// The description owns its array of positions; copies are deep.
class VX_COMMON_API ImageBufferInfo {
 public:
  int planar = 0;
  ColorSpace colorSpace = {0, 0};
  int bitsPerSample = 0;
  int samplesPerPixel = 0;
  int sampleOffsetCount = 0;  // entries in sampleOffsets
  int* sampleOffsets = nullptr;
  int reserved = 0;
  int sampleType = 0;

  ImageBufferInfo() = default;
  ImageBufferInfo(const ImageBufferInfo& other);
  ImageBufferInfo& operator=(const ImageBufferInfo& other);
  virtual ~ImageBufferInfo();

  void setSampleOffsets(const std::vector<int>& offsets);

  // 1, 2 or 4 for the known sample types, 0 for any other.
  int bytesPerSample() const;
};

}  // namespace Vornax
