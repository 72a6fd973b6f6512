#pragma once

#include <cstddef>
#include <cstring>

#include "pixel/PixelOperator.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// a < b ? a : b and a > b ? a : b, so a NaN in a gives b, as single instructions: left to
// itself the compiler branches on these tests, and on real data they go either way.
#if defined(__x86_64__)
inline double lesser(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
inline double greater(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
inline float lesser(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b))); }
inline float greater(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b))); }
#else
inline double lesser(double a, double b) { return a < b ? a : b; }
inline double greater(double a, double b) { return a > b ? a : b; }
inline float lesser(float a, float b) { return a < b ? a : b; }
inline float greater(float a, float b) { return a > b ? a : b; }
#endif

// SampleRange<unsigned char>::clamp(float): above the maximum or NaN gives the maximum, below
// the minimum the minimum, else the truncated value.
inline unsigned char clampLevel(float value, float maximum, float minimum) {
  return static_cast<unsigned char>(static_cast<int>(greater(lesser(value, maximum), minimum)));
}

// A plain 16-byte load and store loop: the library copy's string-move path slows down sharply on
// some processors when destination and source rows lie a near multiple of 4 KB apart, as separately
// allocated images of the same size do.
inline void copyBytes(unsigned char* d, const unsigned char* s, std::size_t count) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (count < 2048) {  // short copies stay in vector moves inside the library copy
    std::memcpy(d, s, count);
    return;
  }
  for (; i + 16 <= count; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
#endif
  if (i < count) std::memcpy(d + i, s + i, count - i);
}

// The operator's rescale of every 8-bit value, taken from rescale itself so it cannot drift from it.
struct ByteMap {
  unsigned char level[256];
  bool identity = false;

  template <typename PT>
  void fill(const PT& pixelOperator) {
    identity = true;
    for (int v = 0; v < 256; ++v) {
      level[v] = pixelOperator.rescale(v);
      identity = identity && level[v] == v;
    }
  }

  void map(unsigned char* d, const unsigned char* s, std::size_t count) const {
    if (identity) {
      copyBytes(d, s, count);
      return;
    }
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const unsigned char a = level[s[i]], b = level[s[i + 1]], c = level[s[i + 2]], e = level[s[i + 3]];
      d[i] = a;
      d[i + 1] = b;
      d[i + 2] = c;
      d[i + 3] = e;
    }
    for (; i < count; ++i) d[i] = level[s[i]];
  }
};

// The float rescale as straight-line code the compiler can vectorise: the same double operations
// in the same order, then the range clamp with NaN stored as the maximum.
struct FloatMap {
  double sourceMinimum = 0;
  double scale = 0;
  double destinationMinimum = 0;
  float maximum = 0;
  float minimum = 0;

  // `target`: the process's SIMD target, whose vectors `map` may use.
  template <typename PT>
  void fill(const PT& pixelOperator, SimdTarget target) {
    sourceMinimum = pixelOperator.sourceRange.minimum;
    scale = pixelOperator.scale;
    destinationMinimum = pixelOperator.destinationRange.minimum;
    maximum = pixelOperator.destinationRange.maximum;
    minimum = pixelOperator.destinationRange.minimum;
    wide = target.hasAvx2();
  }

  unsigned char operator()(double value) const {
    return clampLevel(static_cast<float>((value - sourceMinimum) * scale + destinationMinimum), maximum, minimum);
  }

  void map(unsigned char* d, const float* s, std::size_t count) const {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (wide) i = mapWide(d, s, count);
#endif
    for (; i < count; ++i) d[i] = (*this)(s[i]);
  }

 private:
  bool wide = false;

#if defined(__x86_64__)
  // Eight samples at a time, each lane the same IEEE operations as the scalar form; returns the count done.
  __attribute__((target("avx2"))) std::size_t mapWide(unsigned char* d, const float* s, std::size_t count) const {
    const __m256d low = _mm256_set1_pd(sourceMinimum), by = _mm256_set1_pd(scale),
                  base = _mm256_set1_pd(destinationMinimum);
    const __m256 top = _mm256_set1_ps(maximum), bottom = _mm256_set1_ps(minimum);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(s + i)), b = _mm256_cvtps_pd(_mm_loadu_ps(s + i + 4));
      const __m128 fa = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(a, low), by), base));
      const __m128 fb = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(b, low), by), base));
      const __m256 v = _mm256_max_ps(_mm256_min_ps(_mm256_set_m128(fb, fa), top), bottom);
      const __m256i n = _mm256_cvttps_epi32(v);
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(words, words));
    }
    return i;
  }
#endif
};

}  // namespace Vornax
