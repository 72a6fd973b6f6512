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
#include "pixel/kernels/SimdRows.h"
#include "pixel/kernels/SimdTarget.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// CMYK to RGB. Each 8-bit channel is a function of its ink and black only. At the usual maximum
// of 255 an integer form of the operator's steps gives its bytes (see `level`); at other depths a
// per-transform table of every (black, ink) pair, filled by the operator's own apply, does.
// Float samples take the operator's double arithmetic in the same order, without the per-pixel
// range tests.
template <typename S>
class RowKernel<CMYKtoRGBPixelTransformer<unsigned char, S>> {
  using PT = CMYKtoRGBPixelTransformer<unsigned char, S>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels, SimdTarget target)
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
      ready_ = true;
      if (maximum == 255 && low == 0) {
        levels = true;
        // Samples in CMYK order take the target's portable rows; other orders within four samples
        // the AVX2 shuffles.
        if (cyan == 0 && magenta == 1 && yellow == 2 && black == 3 && green == 1) {
          if (red == 0 && blue == 2) simdLevels = SimdRows::of(target).cmykLevelsToRGB;
          if (red == 2 && blue == 0) simdLevels = SimdRows::of(target).cmykLevelsToBGR;
        }
#if defined(__x86_64__)
        levelsWide = !simdLevels && withinFour() && PackedRGB::fits(red, green, blue) && target.hasAvx2();
        if (levelsWide) prepareLevels();
#endif
        return;
      }
      // Below the table's size: the operator's 8-bit arithmetic, pixel by pixel.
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
             red + green + blue == 3 && red != green && target.hasAvx2();
#endif
    } else {
      if (pixels < smallTablePixels) return;
      if (!target.hasAvx2() && !target.isFallback() && cyan == 0 && magenta == 1 && yellow == 2 && black == 3 &&
          green == 1) {
        if (red == 0 && blue == 2) simdFloats = SimdRows::of(target).cmykFloats[0];
        if (red == 2 && blue == 0) simdFloats = SimdRows::of(target).cmykFloats[1];
      }
#if defined(__x86_64__)
      wide = PackedRGB::fits(red, green, blue) && cyan >= 0 && magenta >= 0 && yellow >= 0 && black >= 0 &&
             target.hasAvx2();
      if (wide) packed.prepare(red, green, blue);
      packedWide = wide && withinFour();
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
      if (levels) {
        if (simdLevels && dStep == 3 && sStep == 4) return simdLevels(d, s, count);
#if defined(__x86_64__)
        if (levelsWide && dStep == 3 && sStep == 4) {
          const std::ptrdiff_t done = levelsRun(d, s, count);
          d += done * dStep;
          s += done * sStep;
          count -= done;
        }
#endif
        for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
          const int k = s[black];
          const unsigned char r = level(s[cyan], k), g = level(s[magenta], k), b = level(s[yellow], k);
          d[red] = r;
          d[green] = g;
          d[blue] = b;
        }
        return;
      }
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
      if (simdFloats && dStep == 3 && sStep == 4) return simdFloats(d, s, count, top, bottom);
#if defined(__x86_64__)
      if (wide && dStep == 3) {
        const std::ptrdiff_t done = packedWide && sStep == 4 ? floatPacked(d, s, count) : floatWide(d, s, sStep, count);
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

  int lowest() const { return std::min(std::min(cyan, magenta), std::min(yellow, black)); }
  int highest() const { return std::max(std::max(cyan, magenta), std::max(yellow, black)); }
  // The four samples of a pixel lie in one run of four, so one 4-sample load per pixel holds them.
  bool withinFour() const { return lowest() >= 0 && highest() - lowest() <= 3; }

  // A load of a group's pixels starts at the first pixel's lowest sample and takes 4 samples a
  // pixel; it reads past the last pixel's highest sample unless that is the fourth, so then the row's
  // last pixel is left to the scalar loop and the stray samples belong to a pixel of the row.
  std::ptrdiff_t loadable(std::ptrdiff_t count) const { return highest() - lowest() < 3 ? count - 1 : count; }

  bool levels = false;                                                                 // maximum 255: `level`, no table
  void (*simdLevels)(unsigned char*, const unsigned char*, std::ptrdiff_t) = nullptr;  // `level`, packed rows
  // Float samples in CMYK order on targets without AVX2: the portable double steps.
  void (*simdFloats)(unsigned char*, const float*, std::ptrdiff_t, float, float) = nullptr;
  bool levelsWide = false;  // and 8 pixels at a time
  bool packedWide = false;  // float samples loaded 4 a pixel instead of gathered
  bool wide = false;
#if defined(__x86_64__)
  PackedRGB packed;
  signed char shuffles[5][32];  // for levelsRun: inkLow, inkHigh, blackLow, blackHigh, squeeze

  // Shuffles of a 4-pixel lane to 16-bit lanes: per pixel the inks in destination order then a
  // zero, or black four times; `Low` takes pixels 0 and 1, `High` pixels 2 and 3. `squeeze` drops
  // every fourth byte of the results.
  void prepareLevels() {
    int ink[3];
    ink[red] = cyan;
    ink[green] = magenta;
    ink[blue] = yellow;
    signed char(&m)[5][32] = shuffles;
    for (int half = 0; half < 2; ++half) {
      for (int lane = 0; lane < 2; ++lane) {
        for (int j = 0; j < 8; ++j) {
          const int pixel = 2 * half + j / 4, sample = j % 4, at = 16 * lane + 2 * j;
          const int from = 4 * pixel - lowest();
          m[half][at] = static_cast<signed char>(sample < 3 ? from + ink[sample] : -1);
          m[2 + half][at] = static_cast<signed char>(from + black);
          m[half][at + 1] = m[2 + half][at + 1] = -1;
        }
      }
    }
    for (int lane = 0; lane < 2; ++lane)
      for (int j = 0; j < 16; ++j) m[4][16 * lane + j] = static_cast<signed char>(j < 12 ? j / 3 * 4 + j % 3 : -1);
  }

  // `level` on 16-bit lanes of a = 255 - ink and b = 255 - black; a * b / 255 is (a * b * 0x8081) >> 23.
  __attribute__((target("avx2"))) static __m256i levelLanes(__m256i a, __m256i b, bool eighty) {
    const __m256i by = _mm256_set1_epi16(static_cast<short>(0x8081));
    __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(a, b), by), 7);
    if (eighty) {  // -1 where b = 170, 0 < a <= 60 and 3q = 2a
      const __m256i at = _mm256_and_si256(_mm256_cmpeq_epi16(b, _mm256_set1_epi16(170)),
                                          _mm256_and_si256(_mm256_cmpgt_epi16(a, _mm256_setzero_si256()),
                                                           _mm256_cmpgt_epi16(_mm256_set1_epi16(61), a)));
      const __m256i whole = _mm256_cmpeq_epi16(_mm256_add_epi16(q, _mm256_add_epi16(q, q)), _mm256_add_epi16(a, a));
      q = _mm256_add_epi16(q, _mm256_and_si256(at, whole));
    }
    return _mm256_srli_epi16(_mm256_add_epi16(q, _mm256_avg_epu16(a, b)), 1);
  }

  // 8-bit samples at maximum 255, 8 pixels of 4 samples at a time into packed RGB; returns the pixels done.
  __attribute__((target("avx2"))) std::ptrdiff_t levelsRun(unsigned char* d, const unsigned char* s,
                                                           std::ptrdiff_t count) const {
    const __m256i* m = reinterpret_cast<const __m256i*>(shuffles);
    const __m256i inkLow = _mm256_loadu_si256(m), inkHigh = _mm256_loadu_si256(m + 1);
    const __m256i blackLow = _mm256_loadu_si256(m + 2), blackHigh = _mm256_loadu_si256(m + 3);
    const __m256i squeeze = _mm256_loadu_si256(m + 4);
    const __m256i ones = _mm256_set1_epi8(-1), b170 = _mm256_set1_epi16(170);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const std::ptrdiff_t last = loadable(count);
    const unsigned char* from = s + lowest();
    std::ptrdiff_t n = 0;
    for (; n + 8 <= last; n += 8) {
      const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * n)), ones);
      const __m256i a0 = _mm256_shuffle_epi8(v, inkLow), a1 = _mm256_shuffle_epi8(v, inkHigh);
      const __m256i b0 = _mm256_shuffle_epi8(v, blackLow), b1 = _mm256_shuffle_epi8(v, blackHigh);
      const __m256i e = _mm256_or_si256(_mm256_cmpeq_epi16(b0, b170), _mm256_cmpeq_epi16(b1, b170));
      const bool eighty = !_mm256_testz_si256(e, e);
      const __m256i bytes = _mm256_packus_epi16(levelLanes(a0, b0, eighty), levelLanes(a1, b1, eighty));
      const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, squeeze), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * n), _mm256_castsi256_si128(out));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * n + 16), _mm256_extracti128_si256(out, 1));
    }
    return n;
  }

  // The operator's double steps for 8 float pixels, black and inks loaded; 24 bytes of packed RGB.
  __attribute__((target("avx2"))) void convertEight(unsigned char* d, __m256 fk, const __m256 (&inks)[3], __m256d max,
                                                    __m256d one, __m256d half) const {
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
    packed.store(d, clampLevels(parts[0][0], parts[0][1], maximum, low),
                 clampLevels(parts[1][0], parts[1][1], maximum, low),
                 clampLevels(parts[2][0], parts[2][1], maximum, low));
  }

  // Float samples of 4-sample pixels, 8 at a time: loads and a transpose instead of gathers, then
  // the same double steps as floatWide.
  __attribute__((target("avx2"))) std::ptrdiff_t floatPacked(unsigned char* d, const float* s,
                                                             std::ptrdiff_t count) const {
    const int base = lowest();
    const __m256i pick = _mm256_setr_epi32(cyan - base, magenta - base, yellow - base, black - base, cyan - base,
                                           magenta - base, yellow - base, black - base);
    const __m256d max = _mm256_set1_pd(maximum), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    const std::ptrdiff_t last = loadable(count);
    const float* from = s + base;
    std::ptrdiff_t n = 0;
    for (; n + 8 <= last; n += 8) {
      const float* p = from + 4 * n;
      __m256 r[4];  // pixels j and j + 4, their samples as cyan, magenta, yellow, black
      for (int j = 0; j < 4; ++j)
        r[j] =
            _mm256_permutevar_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4 * std::ptrdiff_t{j})),
                                                      _mm_loadu_ps(p + 4 * std::ptrdiff_t{j} + 16), 1),
                                 pick);
      const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
      const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
      const __m256 fk = _mm256_shuffle_ps(t2, t3, 0xEE);
      const __m256 inks[3] = {_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE),
                              _mm256_shuffle_ps(t2, t3, 0x44)};
      convertEight(d + 3 * n, fk, inks, max, one, half);
    }
    return n;
  }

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
      convertEight(d + 3 * n, fk, inks, max, one, half);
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
      m[4 * std::ptrdiff_t{p}] = static_cast<signed char>(first + 4 * p + offset);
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

  // The operator's 8-bit steps at maximum 255 and minimum 0, in integers. With a = 255 - X and
  // b = 255 - K, max - (X * f + K) is a * b / 255, which the double steps truncate to the floor but
  // at K = 85: there f rounds above 2/3 and X = 195, 198, ..., 252, where a * b / 255 is whole, come
  // out one lower. max - ((X + K) >> 1) is (a + b + 1) >> 1, and the mean of the two, 0 to 255,
  // needs no clamp.
  static unsigned char level(int x, int k) {
    const int a = 255 - x, b = 255 - k;
    int q = a * b / 255;
    if (b == 170 && a > 0 && a <= 60 && a % 3 == 0) --q;
    return static_cast<unsigned char>((q + ((a + b + 1) >> 1)) >> 1);
  }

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
