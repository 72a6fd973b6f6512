#pragma once

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

#if defined(__x86_64__)
// Stores 8 pixels of red, green and blue (each 8 int32 lanes holding 0..255) as 24 bytes of
// packed 3-sample pixels in the order the destination positions give.
class PackedRGB {
 public:
  // Positions that are 0, 1 and 2 in some order.
  static bool fits(int red, int green, int blue) {
    return red >= 0 && green >= 0 && blue >= 0 && red < 3 && green < 3 && blue < 3 && red != green &&
           red + green + blue == 3;
  }

  void prepare(int red, int green, int blue) {
    firstRG = spread(0, red, green, blue, false);
    firstB = spread(0, red, green, blue, true);
    lastRG = spread(16, red, green, blue, false);
    lastB = spread(16, red, green, blue, true);
  }

  __attribute__((target("avx2"))) void store(unsigned char* out, __m256i r, __m256i g, __m256i b) const {
    const __m256i rg16 = _mm256_packus_epi32(r, g);  // per half: R0-3 G0-3 | R4-7 G4-7
    const __m256i b16 = _mm256_packus_epi32(b, b);
    const __m256i rg8 = _mm256_packus_epi16(rg16, rg16);
    const __m256i b8 = _mm256_packus_epi16(b16, b16);
    const __m128i rg = _mm_unpacklo_epi32(_mm256_castsi256_si128(rg8), _mm256_extracti128_si256(rg8, 1));
    const __m128i bb = _mm_unpacklo_epi32(_mm256_castsi256_si128(b8), _mm256_extracti128_si256(b8, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(rg, firstRG), _mm_shuffle_epi8(bb, firstB)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(rg, lastRG), _mm_shuffle_epi8(bb, lastB)));
  }

  // A shuffle over [R0..R7 G0..G7], or over [B0..B7] for `blueOnly`, that gives bytes `from` to
  // `from + 15` of the 24.
  static __m128i spread(int from, int red, int green, int blue, bool blueOnly) {
    alignas(16) signed char m[16];
    for (int j = 0; j < 16; ++j) {
      const int byte = from + j, pixel = byte / 3, position = byte % 3;
      m[j] = -1;
      if (pixel >= 8) continue;
      if (!blueOnly && position == red) m[j] = static_cast<signed char>(pixel);
      if (!blueOnly && position == green) m[j] = static_cast<signed char>(8 + pixel);
      if (blueOnly && position == blue) m[j] = static_cast<signed char>(pixel);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }

 private:
  __m128i firstRG, firstB, lastRG, lastB;
};

// Positions p * step + offset of 8 pixels, for gathers.
__attribute__((target("avx2"))) inline __m256i gatherIndices(int offset, int step) {
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step)),
                          _mm256_set1_epi32(offset));
}

// SampleRange<unsigned char>::clamp(float) on 8 lanes, then truncation: NaN gives the maximum.
__attribute__((target("avx2"))) inline __m256i clampLevels(__m128 low, __m128 high, float maximum, float minimum) {
  const __m256 v =
      _mm256_max_ps(_mm256_min_ps(_mm256_set_m128(high, low), _mm256_set1_ps(maximum)), _mm256_set1_ps(minimum));
  return _mm256_cvttps_epi32(v);
}
#endif

}  // namespace Vornax
