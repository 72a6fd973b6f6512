#pragma once

#include <cstdlib>

#include "pixel/kernels/YIQIntegerCoefficients.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// 8-bit YIQK to CMYK, 8 pixels in integer and single-precision lanes, byte for byte as the
// operator's double steps.
//
// Inks. Every coefficient w is K / 2^25 with K an integer, |K| < 2^26, so for 8-bit samples the
// operator's 255 - (Y + (w0 I + w1 Q)) is exact in double: it is T / 2^25 with the integer
// T = (255 - Y) 2^25 - (I K0 + Q K1). With K split as high 2^11 + low (YIQIntegerCoefficients),
// T = A 2^11 - L with A = (255 - Y) 2^14 - (I high0 + Q high1) and L = I low0 + Q low1, both
// 16-bit multiply-adds. A (checked per row) and L stay below 2^24 in magnitude, so each converts
// to a float exactly, A 2^11 is exact too, and the one rounding single subtraction A 2^11 - L
// rounds the exact T to the nearest float: the operator's rounding to float, 2^25 times larger.
// The clamp to 0..255 is taken in that scale; times 2^-24 gives 2c exactly.
//
// Black separation, with x one of the inks, n the smallest and K the black sample, all of it exact:
// the operator's k = trunc(min(K, 2n)) is min(K, floor(2n)) for an integer K >= 0; its black
// output trunc(2n - k) is floor(2n) - k; each ink output trunc(2x - (2n - k)) is
// k + floor(2x - 2n), and floor(2x - 2n) = floor(2x) - floor(2n) - (frac(2x) < frac(2n)), whose
// parts are exact in single precision. Outputs lie in 0..510; the byte packs saturate at 255.
class YIQKtoCMYKByteLanes {
 public:
  explicit YIQKtoCMYKByteLanes(const float (&coefficients)[3][2]) : split(coefficients) {
    exact_ = split.exact;
    for (int row = 0; row < 3; ++row) {
      const long bound = (255L << 14) + 255L * (std::labs(split.high[row][0]) + std::labs(split.high[row][1]));
      exact_ = exact_ && bound < (1L << 24);  // |A| over every 8-bit Y, I, Q
    }
  }

  // False for coefficients the argument above does not cover: the caller keeps double lanes.
  bool exact() const { return exact_; }

#if defined(__x86_64__)
  // The coefficient pairs, broadcast once per row: 16-bit I and Q halves of each lane.
  struct Pairs {
    __m256i high[3];
    __m256i low[3];
  };
  __attribute__((target("avx2"))) Pairs pairs() const {
    Pairs p;
    for (int row = 0; row < 3; ++row) {
      p.high[row] = pair(split.high[row]);
      p.low[row] = pair(split.low[row]);
    }
    return p;
  }

  // 2c, 2m and 2y of 8 pixels from (255 - Y) 2^14 and the (I, Q) pairs as 16-bit halves of each lane.
  __attribute__((target("avx2"))) static void twiceInks(const Pairs& p, __m256i complement, __m256i iq,
                                                        __m256 (&twice)[3]) {
    for (int row = 0; row < 3; ++row) {
      const __m256i a = _mm256_sub_epi32(complement, _mm256_madd_epi16(iq, p.high[row]));
      const __m256i l = _mm256_madd_epi16(iq, p.low[row]);
      const __m256 t =
          _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(2048.0f)), _mm256_cvtepi32_ps(l));
      const __m256 ink = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(255.0f * 33554432.0f));
      twice[row] = _mm256_mul_ps(ink, _mm256_set1_ps(1.0f / 16777216.0f));
    }
  }

  // Cyan, magenta, yellow and black outputs (0..510) of 8 pixels from 2c, 2m, 2y and K.
  __attribute__((target("avx2"))) static void separate(const __m256 (&twice)[3], __m256i k, __m256i (&out)[4]) {
    const __m256 n = _mm256_min_ps(_mm256_min_ps(twice[0], twice[1]), twice[2]);
    const __m256i whole = _mm256_cvttps_epi32(n);
    const __m256 fraction = _mm256_sub_ps(n, _mm256_cvtepi32_ps(whole));
    const __m256i limited = _mm256_min_epi32(k, whole);
    const __m256i base = _mm256_sub_epi32(limited, whole);
    for (int c = 0; c < 3; ++c) {
      const __m256i x = _mm256_cvttps_epi32(twice[c]);
      const __m256 borrow = _mm256_cmp_ps(_mm256_sub_ps(twice[c], _mm256_cvtepi32_ps(x)), fraction, _CMP_LT_OQ);
      out[c] = _mm256_add_epi32(_mm256_add_epi32(base, x), _mm256_castps_si256(borrow));  // borrow: -1
    }
    out[3] = _mm256_sub_epi32(whole, limited);
  }

  // The ink values c, m and y of 8 pixels, for tests of the exactness argument.
  __attribute__((target("avx2"))) void inkValues(const int (&y)[8], const int (&i)[8], const int (&q)[8],
                                                 float (&inks)[3][8]) const {
    const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i vi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
    const __m256i vq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256 twice[3];
    twiceInks(pairs(), complementOf(vy), _mm256_or_si256(vi, _mm256_slli_epi32(vq, 16)), twice);
    for (int row = 0; row < 3; ++row) _mm256_storeu_ps(inks[row], _mm256_mul_ps(twice[row], _mm256_set1_ps(0.5f)));
  }

  __attribute__((target("avx2"))) static __m256i complementOf(__m256i y) {
    return _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(255), y), 14);
  }
#endif

 private:
  YIQIntegerCoefficients split;
  bool exact_ = false;

#if defined(__x86_64__)
  __attribute__((target("avx2"))) static __m256i pair(const int (&k)[2]) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(k[1]) << 16) | (k[0] & 0xFFFF)));
  }
#endif
};

}  // namespace Vornax
