#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// YIQ and YIQK to packed RGB rows of one SIMD target, compiled from one source for every target
// (YIQtoRGBRows.cc). Each gives the bytes of InverseYIQPixelTransformer's `apply`, pixel by pixel,
// into 3-byte pixels whose position p takes the channel of row p of the coefficients given.
// Sources are read from their lowest named sample: `s` points at it, Y, I and Q count from it, and
// no row reads past the last pixel's highest named sample (`span` samples from its lowest).
struct YIQtoRGBRows {
  std::int64_t target;  // the target these functions were compiled for

  // Where Y, I and Q lie in a pixel of `step` samples, counted from the lowest of them.
  struct Samples {
    int step;
    int span;  // highest - lowest + 1
    int y, i, q;
  };

  // 8-bit samples: position p takes y + ((I high[p][0] + Q high[p][1] + ((I low[p][0] + Q low[p][1]) >> 11)) >> 14),
  // YIQIntegerCoefficients' floor of the operator's sum, then `levels[sum]` for sums from 0
  // (negative sums take levels[0]), or with null `levels` the sum held to 0..255.
  struct Integers {
    Samples at;
    std::int32_t high[3][2];
    std::int32_t low[3][2];
    const unsigned char* levels;
    // 256-bit rows: per 128-bit block, the bytes of (I, Q) pairs and of Y from one 16-byte load.
    alignas(32) std::uint8_t pairs[32];
    alignas(32) std::uint8_t ys[32];
    // 512-bit rows: the same for a block's four pixels counted from its own first sample.
    alignas(16) std::uint8_t blockPairs[16];
    alignas(16) std::uint8_t blockYs[16];
  };
  using ByteRow = void (*)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const Integers& rows);
  // [step - 3][Y, I, Q not at 0, 1, 2][through `levels`]
  ByteRow bytes[2][2][2];

  // Float samples: position p takes float((((I a[p] + Q b[p]) + Y) - low) * scale + base) in double,
  // as FloatMap rescales it, then the maximum for NaN and anything above it, truncated, negatives 0:
  // FloatMap's clamp for a destination minimum of 0.
  struct Floats {
    // 256-bit rows, 3 samples a pixel: per channel (Y, I, Q), the lanes taken from the second and
    // third of three 8-float loads, and the permute into pixel order.
    alignas(32) std::int32_t second[3][8];
    alignas(32) std::int32_t third[3][8];
    alignas(32) std::int32_t order[3][8];
    // 512-bit rows of pixels: the lanes of two 16-float loads giving Y in 0-7 and I in 8-15, and Q
    // in 0-7, of pixels 0-7 (loads 0 and 1), then of pixels 8-15 (the loads from pixel 8's block).
    alignas(32) std::int32_t spread[4][16];
    double a[3], b[3];
    double low, scale, base;
    Samples at;
    float maximum;
  };
  using FloatRow = void (*)(unsigned char* d, const float* s, std::ptrdiff_t count, const Floats& rows);
  // [planes (Y, I, Q: plane offsets from `s`), 3 or 4 samples a pixel][Y, I, Q not at 0, 1, 2]
  // [rescaled: not (x - 0) * 1 + 0, which only turns -0 into +0]
  FloatRow floats[3][2][2];

  // Fills the tables the rows take from `at` (set first), once per transform.
  static void prepare(Integers& rows);
  static void prepare(Floats& rows);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const YIQtoRGBRows& of(SimdTarget target);
};

}  // namespace Vornax
