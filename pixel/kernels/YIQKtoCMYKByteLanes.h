#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"

namespace Vornax {

// 8-bit YIQK to CMYK in single-precision lanes, byte for byte as the operator's double steps.
//
// Inks. Every coefficient w is K / 2^25 with K an integer, |K| < 2^26, so for 8-bit samples the
// operator's 255 - (Y + (w0 I + w1 Q)) is exact in double: it is T / 2^25 with the integer
// T = (255 - Y) 2^25 - (I K0 + Q K1). With K split as high 2^11 + low (YIQIntegerCoefficients),
// T = A 2^11 - L with A = (255 - Y) 2^14 - (I high0 + Q high1) and L = I low0 + Q low1. Every
// product and partial sum of A (checked per transform) and L stays below 2^24 in magnitude, so
// single precision holds them exactly, A 2^11 is exact too, and the one rounding subtraction
// A 2^11 - L rounds the exact T to the nearest float: the operator's rounding to float, 2^25 times
// larger. The clamp to 0..255 is taken in that scale; times 2^-24 gives 2c exactly.
//
// Black separation, with x one of the inks, n the smallest and K the black sample, all of it exact:
// the operator's k = trunc(min(K, 2n)) is min(K, floor(2n)) for an integer K >= 0; its black
// output trunc(2n - k) is floor(2n) - k; each ink output trunc(2x - (2n - k)) is
// k + floor(2x - 2n), and floor(2x - 2n) = floor(2x) - floor(2n) - (frac(2x) < frac(2n)), whose
// parts are exact in single precision. Outputs lie in 0..510 and are stored at most 255.
class YIQKtoCMYKByteLanes {
 public:
  explicit YIQKtoCMYKByteLanes(const float (&coefficients)[3][2]) : split(coefficients) {
    exact_ = split.exact;
    for (int row = 0; row < 3; ++row) {
      const long bound = (255L << 14) + 255L * (std::labs(split.high[row][0]) + std::labs(split.high[row][1]));
      exact_ = exact_ && bound < (1L << 24);  // |A| over every 8-bit Y, I, Q
    }
  }

  // False for coefficients the argument above does not cover: 8-bit sources keep double steps.
  bool exact() const { return exact_; }

  // The split coefficients as the lanes take them: single floats, and 16-bit pairs of a 32-bit lane.
  template <typename Lanes>
  void fill(Lanes& lanes) const {
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 2; ++column) {
        lanes.high[row][column] = static_cast<float>(split.high[row][column]);
        lanes.low[row][column] = static_cast<float>(split.low[row][column]);
      }
      lanes.highPairs[row] = pair(split.high[row]);
      lanes.lowPairs[row] = pair(split.low[row]);
    }
  }

 private:
  YIQIntegerCoefficients split;

  static std::int32_t pair(const int (&k)[2]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(k[1]) << 16) |
                                     (static_cast<std::uint32_t>(k[0]) & 0xFFFF));
  }
  bool exact_ = false;
};

// The row functions of one SIMD target (YIQKtoCMYKRows.cc), each the operator's bytes on every
// target. Pixels are 4-byte destinations with cyan, magenta, yellow and black at the byte shifts
// `to` (a permutation of 0, 8, 16, 24). Each converts whole vectors of pixels from the start of
// the row and returns how many it converted; the caller takes the rest.
struct YIQKtoCMYKRows {
  std::int64_t target;  // the target these functions were compiled for

  // 8-bit sources of 4 samples a pixel, Y, I, Q and K at the byte shifts `from`: the lanes of
  // YIQKtoCMYKByteLanes with its split coefficients. Reads the whole 4 bytes of every pixel done.
  struct Bytes {
    float high[3][2];
    float low[3][2];
    std::int32_t highPairs[3];  // high[.][0] and high[.][1] as the low and high 16 bits
    std::int32_t lowPairs[3];
    int from[4];
    int to[4];
  };
  std::ptrdiff_t (*bytes)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const Bytes& lanes);

  // The inks c, m and y of `count` 8-bit (Y, I, Q) as the byte lanes compute them (tests).
  void (*inkValues)(const unsigned char* y, const unsigned char* i, const unsigned char* q, std::ptrdiff_t count,
                    const Bytes& lanes, float* c, float* m, float* ye);

  // Float sources in double lanes, the operator's steps lane by lane. `w` the coefficients with
  // the columns in the order of the samples they weigh.
  struct Floats {
    double w[3][2];
    int from[4];  // Y, I, Q, K positions (gathered)
    int step;     // source pixel step (gathered)
    int to[4];
  };
  // 4-sample pixels, Y at [y] and K at [k] (y != k), I and Q in the other two positions, the lower
  // one weighed by w[.][0].
  std::ptrdiff_t (*floats[4][4])(unsigned char* d, const float* s, std::ptrdiff_t count, const Floats& lanes);
  // Any pixel step and positions, each sample gathered.
  std::ptrdiff_t (*gathered)(unsigned char* d, const float* s, std::ptrdiff_t count, const Floats& lanes);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const YIQKtoCMYKRows& of(SimdTarget target);
};

}  // namespace Vornax
