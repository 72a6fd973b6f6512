#pragma once

#include "contract/CommonExport.h"

namespace Vornax {

struct ColorSpaceCode {
  enum : int { AnyColorSpace = -1, RGB = 0, CMYK = 2, Grayscale = 3, YIQ = 10, YIQK = 11 };
};

struct SampleType {
  // 1 and 2 are the unsigned 16- and 32-bit types a palette-index raster may declare.
  enum : int { UInt8 = 0, UInt16 = 1, UInt32 = 2, Float32 = 10 };
};

// Two colour spaces are equal when both their code and their channel count are.
struct VX_COMMON_API ColorSpace {
  int code;
  int channelCount;

  bool operator==(const ColorSpace& other) const;
  bool operator!=(const ColorSpace& other) const { return !(*this == other); }
};

}  // namespace Vornax
