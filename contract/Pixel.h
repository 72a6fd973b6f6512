#pragma once

#include <cstddef>

#include "contract/CommonExport.h"
#include "contract/ImageBufferInfo.h"

namespace Vornax {

// One pixel's samples in storage of its own, laid out as its description says.
class VX_COMMON_API Pixel {
 public:
  ImageBufferInfo info;
  unsigned char* samples;

  // Copies storageSize(info) bytes from `source`, which must provide that many.
  Pixel(const unsigned char* source, const ImageBufferInfo& info);
  Pixel(const Pixel&) = delete;
  Pixel& operator=(const Pixel&) = delete;
  virtual ~Pixel();

  // Bytes that hold every sample position the description names (at least samplesPerPixel samples).
  static std::size_t storageSize(const ImageBufferInfo& info);
};

}  // namespace Vornax
