#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// What the AVX2 rows of RGB to grey need of a layout, worked out once per transform: the channels'
// weights and where the byte shuffles find each channel in a load.
struct GreyLoads {
  double weights[3];  // red, green, blue
  int step;           // 3 or 4 samples a pixel
  // 16-pixel blocks: four loads of 16 bytes, one per four pixels, each starting at the lowest sample
  // its first pixel names; the last one instead ends at the highest sample the block's last pixel
  // names. `spread` puts one channel of four pixels into the low bytes of four 64-bit lanes, pixels
  // 0 and 1 from the lower half of the doubled load, 2 and 3 from the upper; the first three groups
  // share [0], the last, whose load may sit earlier, takes [1].
  int load[4];
  unsigned char spread[2][3][32];  // [first groups, last group][red, green, blue][byte]
  // 8-pixel groups: two loads, the first at the lowest sample the first pixel names, the second
  // ending at the highest the eighth names; `lanes` puts one channel of four pixels into the low
  // bytes of four 32-bit lanes.
  int lowest, highest, second;
  unsigned char lanes[2][3][16];  // [first load, second][red, green, blue][byte]
  const unsigned char* levels;    // the rescale of each truncated sum, or null for none

  // For channels at `red`, `green` and `blue` (distinct or not, each below `step`).
  void prepare(int red, int green, int blue, int step, const double (&channelWeights)[3]);
};

// The operator's weights and the float rescale of its sum as FloatMap holds it:
// float((sum - sourceMinimum) * scale + destinationMinimum), then held to minimum..maximum with NaN
// as the maximum, truncated.
struct GreyFromFloats {
  double weights[3];  // red, green, blue
  double sourceMinimum, scale, destinationMinimum;
  float maximum, minimum;
};

// The grey rows of one SIMD target, compiled from one source for every target (GrayscaleRows.cc).
// Each gives the bytes of the operator's plain per-pixel form on every target it exists for; rows of
// any length, with no access outside the pixels named.
struct GrayscaleRows {
  std::int64_t target;  // the target these functions were compiled for

  // Each grey byte three times: `count` bytes of `grey` into 3 * count bytes of `d`.
  void (*tripleBytes)(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count);
  // The same with stores that bypass the caches (x86 only, else null); the caller orders them.
  void (*tripleStreamed)(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count);

  // RGB to grey from 8-bit samples of 3 ([0]) or 4 ([1]) a pixel, red at position [..][r]: the
  // operator's double sum with `weights[p]` the weight of the channel at position p (0 for a
  // position no channel names), truncated, then through `levels` (null: the truncated sum itself).
  // Null where the table loop is quicker.
  void (*rgbToGrey[2][4])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const double* weights,
                          const unsigned char* levels);

  // RGB to grey from float samples of 3 ([0]) or 4 ([1]) a pixel with red, green and blue at
  // positions (0, 1, 2) ([..][0]) or (2, 1, 0) ([..][1]), or, 4 a pixel, (1, 2, 3) ([1][2]) or
  // (3, 2, 1) ([1][3]): the operator's double sum, blue first, then `rescale`. Null where the plain
  // loop is quicker.
  void (*rgbFloatsToGrey[2][4])(unsigned char* d, const float* s, std::ptrdiff_t count, const GreyFromFloats& rescale);

  // AVX2 only, else null. Whole 16-pixel blocks of the operator's sums read as subnormal doubles
  // (exact only while denormals-are-zero is off, which `keepsSubnormals` tells for the calling
  // thread), for no rescale; whole 8-pixel groups converted from bytes ([0] no rescale, [1] through
  // `levels`). Each returns the pixels done.
  bool (*keepsSubnormals)();
  // AVX3 only, else null: the same sums as `sum16Scaled` in whole 64-pixel blocks of 512-bit vectors,
  // as far into the row as their loads stay within its named samples; [1] stores past the caches.
  std::ptrdiff_t (*sum64Scaled[2])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at);
  std::ptrdiff_t (*sum16Scaled)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at);
  std::ptrdiff_t (*sum8Wide[2])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const GrayscaleRows& of(SimdTarget target);
};

}  // namespace Vornax
