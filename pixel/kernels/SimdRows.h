#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// The row functions of one SIMD target, compiled from one source for every target (SimdRows.cc).
// Each gives the bytes of the plain per-pixel form it stands for, on every target; rows of any
// length, with no access outside the pixels named.
struct SimdRows {
  std::int64_t target;  // the target these functions were compiled for

  // Each grey byte three times: `count` bytes of `grey` into 3 * count bytes of `d`.
  void (*tripleBytes)(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count);

  // CMYK to RGB at maximum 255 (CMYKtoRGBPixelTransformer's integer `level` form): 4-sample pixels
  // with cyan, magenta, yellow and black at 0 to 3, into packed RGB (red at 0) or BGR (blue at 0).
  void (*cmykLevelsToRGB)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count);
  void (*cmykLevelsToBGR)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const SimdRows& of(SimdTarget target);
};

}  // namespace Vornax
