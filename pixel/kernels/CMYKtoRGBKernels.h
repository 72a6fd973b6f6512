#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/kernels/PackedRGB.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// CMYK to RGB. Each 8-bit channel is a function of its ink and black only, so a per-transform
// table of every (black, ink) pair, filled by the operator's own apply, gives its bytes exactly.
// Float samples take the operator's double arithmetic in the same order, without the per-pixel
// range tests.
template <typename S>
class RowKernel<CMYKtoRGBPixelTransformer<unsigned char, S>> {
  using PT = CMYKtoRGBPixelTransformer<unsigned char, S>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        cyan(pixelOperator.cyanOffset),
        magenta(pixelOperator.magentaOffset),
        yellow(pixelOperator.yellowOffset),
        black(pixelOperator.blackOffset),
        maximum(pixelOperator.destinationRange.maximum),
        low(pixelOperator.destinationRange.minimum) {
    if constexpr (std::is_same<S, unsigned char>::value) {
      if (pixels < smallTablePixels) return;
      ready_ = true;  // below the table's size: the operator's 8-bit arithmetic, pixel by pixel
      if (pixels < largeTablePixels || !inside(cyan) || !inside(magenta) || !inside(yellow) || !inside(black) ||
          !inside(red) || !inside(green) || !inside(blue) || cyan == black || magenta == black || yellow == black)
        return;                     // an ink read from the black sample is not a function of (ink, black) pairs
      table.resize(256 * 256 + 3);  // gathers read 4 bytes at each entry
      unsigned char source[positions] = {}, destination[positions] = {};
      for (int k = 0; k < 256; ++k) {
        for (int x = 0; x < 256; ++x) {
          source[cyan] = source[magenta] = source[yellow] = static_cast<unsigned char>(x);
          source[black] = static_cast<unsigned char>(k);
          pixelOperator.apply(destination, source);
          table[static_cast<std::size_t>(k) * 256 + x] = destination[red];
        }
      }
#if defined(__x86_64__)
      wide = cyan < 4 && magenta < 4 && yellow < 4 && black < 4 && red < 3 && green < 3 && blue < 3 &&
             red + green + blue == 3 && red != green && cpuHasAvx2();
#endif
    } else {
      if (pixels < smallTablePixels) return;
#if defined(__x86_64__)
      wide =
          PackedRGB::fits(red, green, blue) && cyan >= 0 && magenta >= 0 && yellow >= 0 && black >= 0 && cpuHasAvx2();
      if (wide) packed.prepare(red, green, blue);
#endif
    }
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool writes(int position) const { return position == red || position == green || position == blue; }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    // Byte stores may alias members: positions are read once, into locals.
    const int red = this->red, green = this->green, blue = this->blue, cyan = this->cyan, magenta = this->magenta,
              yellow = this->yellow, black = this->black;

    if constexpr (std::is_same<S, unsigned char>::value) {
      if (table.empty()) {
        const int max = maximum, bottom = low;
        for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
          const int k = s[black];
          const double f = 1 - k / static_cast<double>(max);
          const unsigned char r = byteChannel(s[cyan], k, f, max, bottom),
                              g = byteChannel(s[magenta], k, f, max, bottom),
                              b = byteChannel(s[yellow], k, f, max, bottom);
          d[red] = r;
          d[green] = g;
          d[blue] = b;
        }
        return;
      }
      const unsigned char* t = table.data();
#if defined(__x86_64__)
      if (wide && dStep == 3 && sStep == 4) {
        const std::ptrdiff_t done = gatherWide(d, s, count);
        d += done * dStep;
        s += done * sStep;
        count -= done;
      }
#endif
      for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
        const unsigned char* row = t + static_cast<std::size_t>(s[black]) * 256;
        const unsigned char r = row[s[cyan]], g = row[s[magenta]], b = row[s[yellow]];
        d[red] = r;
        d[green] = g;
        d[blue] = b;
      }
    } else {
      const int max = maximum;
      const float top = maximum, bottom = low;
#if defined(__x86_64__)
      if (wide && dStep == 3) {
        const std::ptrdiff_t done = floatWide(d, s, sStep, count);
        d += done * dStep;
        s += done * sStep;
        count -= done;
      }
#endif
      for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
        const float k = s[black];
        const double f = 1 - k / static_cast<double>(max);
        const unsigned char r = channel(s[cyan], k, f, max, top, bottom),
                            g = channel(s[magenta], k, f, max, top, bottom),
                            b = channel(s[yellow], k, f, max, top, bottom);
        d[red] = r;
        d[green] = g;
        d[blue] = b;
      }
    }
  }

 private:
  static constexpr int positions = 64;
  int red, green, blue, cyan, magenta, yellow, black;
  unsigned char maximum, low;
  bool ready_ = false;
  std::vector<unsigned char> table;

  static bool inside(int position) { return position >= 0 && position < positions; }

  bool wide = false;
#if defined(__x86_64__)
  PackedRGB packed;

  // Float samples, 8 pixels at a time into packed RGB, each lane the operator's double steps.
  __attribute__((target("avx2"))) std::ptrdiff_t floatWide(unsigned char* d, const float* s, int step,
                                                           std::ptrdiff_t count) const {
    const __m256i cs = gatherIndices(cyan, step), ms = gatherIndices(magenta, step), ys = gatherIndices(yellow, step),
                  ks = gatherIndices(black, step);
    const __m256d max = _mm256_set1_pd(maximum), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    std::ptrdiff_t n = 0;
    for (; n + 8 <= count; n += 8) {
      const float* p = s + n * step;
      const __m256 fk = _mm256_i32gather_ps(p, ks, 4);
      const __m256 inks[3] = {_mm256_i32gather_ps(p, cs, 4), _mm256_i32gather_ps(p, ms, 4),
                              _mm256_i32gather_ps(p, ys, 4)};
      __m128 parts[3][2];
      for (int h = 0; h < 2; ++h) {
        const __m256d k = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fk, 1) : _mm256_castps256_ps128(fk));
        const __m256d f = _mm256_sub_pd(one, _mm256_div_pd(k, max));
        for (int c = 0; c < 3; ++c) {
          const __m256d x = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(inks[c], 1) : _mm256_castps256_ps128(inks[c]));
          const __m256d b = _mm256_sub_pd(max, _mm256_mul_pd(_mm256_add_pd(k, x), half));
          const __m256d a = _mm256_sub_pd(max, _mm256_add_pd(_mm256_mul_pd(f, x), k));
          parts[c][h] = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(b, a), half));
        }
      }
      packed.store(d + 3 * n, clampLevels(parts[0][0], parts[0][1], maximum, low),
                   clampLevels(parts[1][0], parts[1][1], maximum, low),
                   clampLevels(parts[2][0], parts[2][1], maximum, low));
    }
    return n;
  }
#endif

#if defined(__x86_64__)
  // Byte shuffle that puts channel `offset` of four 4-byte pixels, the first at byte `first` of a
  // load, into four 32-bit lanes.
  __attribute__((target("avx2"))) static __m128i lanes(int offset, int first) {
    alignas(16) signed char m[16];
    for (int p = 0; p < 4; ++p) {
      m[4 * p] = static_cast<signed char>(first + 4 * p + offset);
      m[4 * p + 1] = m[4 * p + 2] = m[4 * p + 3] = -1;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }

  // Eight 4-sample pixels at a time: the table entries of the three inks are gathered by
  // black * 256 + ink. Returns the pixels done; loads stay within the span of the samples a group names.
  __attribute__((target("avx2"))) std::ptrdiff_t gatherWide(unsigned char* d, const unsigned char* s,
                                                            std::ptrdiff_t count) const {
    const int highest = std::max(std::max(cyan, magenta), std::max(yellow, black));
    const int lowest = std::min(std::min(cyan, magenta), std::min(yellow, black));
    const int second = 28 + highest + 1 - 16, shifted = 16 - second;
    const __m256i c = _mm256_setr_m128i(lanes(cyan, -lowest), lanes(cyan, shifted));
    const __m256i m = _mm256_setr_m128i(lanes(magenta, -lowest), lanes(magenta, shifted));
    const __m256i y = _mm256_setr_m128i(lanes(yellow, -lowest), lanes(yellow, shifted));
    const __m256i k = _mm256_setr_m128i(lanes(black, -lowest), lanes(black, shifted));
    const __m128i firstRG = PackedRGB::spread(0, red, green, blue, false),
                  firstB = PackedRGB::spread(0, red, green, blue, true);
    const __m128i lastRG = PackedRGB::spread(16, red, green, blue, false),
                  lastB = PackedRGB::spread(16, red, green, blue, true);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const int* t = reinterpret_cast<const int*>(table.data());
    std::ptrdiff_t n = 0;
    for (; n + 8 <= count; n += 8) {
      const unsigned char* p = s + 4 * n;
      const __m256i v = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lowest)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)));
      const __m256i row = _mm256_slli_epi32(_mm256_shuffle_epi8(v, k), 8);
      const __m256i r =
          _mm256_and_si256(_mm256_i32gather_epi32(t, _mm256_add_epi32(row, _mm256_shuffle_epi8(v, c)), 1), low);
      const __m256i g =
          _mm256_and_si256(_mm256_i32gather_epi32(t, _mm256_add_epi32(row, _mm256_shuffle_epi8(v, m)), 1), low);
      const __m256i b =
          _mm256_and_si256(_mm256_i32gather_epi32(t, _mm256_add_epi32(row, _mm256_shuffle_epi8(v, y)), 1), low);
      // Lanes 0-3 and 4-7 of each channel to 8 bytes, red then green, and blue alone.
      const __m256i rg16 = _mm256_packus_epi32(r, g);  // per half: R0-3 G0-3 | R4-7 G4-7
      const __m256i b16 = _mm256_packus_epi32(b, b);
      const __m256i rg8 = _mm256_packus_epi16(rg16, rg16);  // per half: R0-3 G0-3 twice
      const __m256i b8 = _mm256_packus_epi16(b16, b16);
      const __m128i lo = _mm256_castsi256_si128(rg8), hi = _mm256_extracti128_si256(rg8, 1);
      // R0-3 from lo[0..3], R4-7 from hi[0..3], G0-3 from lo[4..7], G4-7 from hi[4..7].
      const __m128i rg = _mm_unpacklo_epi32(lo, hi);  // R0-3 R4-7 G0-3 G4-7
      const __m128i bb = _mm_unpacklo_epi32(_mm256_castsi256_si128(b8), _mm256_extracti128_si256(b8, 1));
      unsigned char* out = d + 3 * n;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_or_si128(_mm_shuffle_epi8(rg, firstRG), _mm_shuffle_epi8(bb, firstB)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                       _mm_or_si128(_mm_shuffle_epi8(rg, lastRG), _mm_shuffle_epi8(bb, lastB)));
    }
    return n;
  }
#endif

  static unsigned char byteChannel(int x, int k, double f, int max, int bottom) {
    const int a = truncateToInt(max - (x * f + k));
    const int b = max - ((x + k) >> 1);
    const int v = truncateToInt((a + b) * 0.5);
    return static_cast<unsigned char>(v > max ? max : (v < bottom ? bottom : v));
  }

  static unsigned char channel(float x, float k, double f, int max, float top, float bottom) {
    const double b = max - (static_cast<double>(k) + x) * 0.5;
    const double a = max - (f * x + k);
    const float v = static_cast<float>((b + a) * 0.5);
    return clampLevel(v, top, bottom);
  }
};

}  // namespace Vornax
