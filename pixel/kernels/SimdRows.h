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

  // RGB to grey from 8-bit samples of 3 ([0]) or 4 ([1]) a pixel, red at position [..][r]: the
  // operator's double sum with `weights[p]` the weight of the channel at position p (0 for a
  // position no channel names), truncated, then through `levels` (null: the truncated sum itself).
  void (*rgbToGrey[2][4])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const double* weights,
                          const unsigned char* levels);

  // YIQ to RGB from 8-bit samples with Y, I and Q at 0, 1 and 2 of 3 ([0]) or 4 ([1]) a pixel, into
  // packed 3-sample pixels: destination position p takes y + ((I high[p][0] + Q high[p][1] +
  // ((I low[p][0] + Q low[p][1]) >> 11)) >> 14), YIQIntegerCoefficients' floor of the operator's sum,
  // then `levels[sum]` for sums from 0 (negative sums take levels[0]), or with null `levels` the sum
  // held to 0..255.
  struct YiqRows {
    std::int32_t high[3][2];
    std::int32_t low[3][2];
    const unsigned char* levels;
  };
  void (*yiqToRgb[2])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const YiqRows& rows);

  // CMYK to RGB from float samples, cyan, magenta, yellow and black at 0 to 3, into packed RGB
  // ([0], red at 0) or BGR ([1]): the operator's double steps at destination maximum and minimum.
  void (*cmykFloats[2])(unsigned char* d, const float* s, std::ptrdiff_t count, float maximum, float minimum);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const SimdRows& of(SimdTarget target);
};

}  // namespace Vornax
