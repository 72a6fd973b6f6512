#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQtoRGBPixelTransformers.h"
#include "pixel/kernels/PackedRGB.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// YIQ and YIQK to RGB: (I a + Q b) + Y per channel in double, as the operator sums it. For 8-bit
// samples the products come from per-transform tables of the same double products, and the
// truncated sum goes through a table of the operator's rescale over every sum 8-bit samples reach.
template <typename S, typename Source>
class RowKernel<InverseYIQPixelTransformer<unsigned char, S, Source>> {
  using PT = InverseYIQPixelTransformer<unsigned char, S, Source>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset) {
    if (pixels < (std::is_same<S, unsigned char>::value ? 4 * smallTablePixels : smallTablePixels)) return;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    if constexpr (std::is_same<S, unsigned char>::value) {
      products.resize(6 * 256);
      for (int row = 0; row < 3; ++row) {
        for (int v = 0; v < 256; ++v) {
          products[(2 * row) * 256 + v] = static_cast<double>(v) * coefficients[row][0];
          products[(2 * row + 1) * 256 + v] = static_cast<double>(v) * coefficients[row][1];
        }
      }
      levels.resize(2 * sumBound);
      saturating = true;
      for (int v = -sumBound; v < sumBound; ++v) {
        levels[v + sumBound] = pixelOperator.rescale(v);
        saturating = saturating && levels[v + sumBound] == (v < 0 ? 0 : v > 255 ? 255 : v);
      }
#if defined(__x86_64__)
      const int highest = y > i ? (y > q ? y : q) : (i > q ? i : q);
      const int lowest = y < i ? (y < q ? y : q) : (i < q ? i : q);
      wide = lowest >= 0 && highest < 4 && red >= 0 && green >= 0 && blue >= 0 && red + green + blue == 3 && red < 3 &&
             green < 3 && blue < 3 && red != green && cpuHasAvx2();
#endif
    } else {
      floats.fill(pixelOperator);
#if defined(__x86_64__)
      wide = PackedRGB::fits(red, green, blue) && y >= 0 && i >= 0 && q >= 0 && cpuHasAvx2();
      if (wide) packed.prepare(red, green, blue);
#endif
    }
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool writes(int position) const { return position == red || position == green || position == blue; }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    // Byte stores may alias members: positions are read once, into locals.
    const int red = this->red, green = this->green, blue = this->blue, y = this->y, i = this->i, q = this->q;

    if constexpr (std::is_same<S, unsigned char>::value) {
      const double* p = products.data();
      const unsigned char* level = levels.data() + sumBound;
#if defined(__x86_64__)
      if (wide && dStep == 3 && (sStep == 3 || sStep == 4) && y < sStep && i < sStep && q < sStep) {
        const std::ptrdiff_t done = sumWide(d, s, sStep, count);
        d += done * dStep;
        s += done * sStep;
        count -= done;
      }
#endif
      for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
        const int vi = s[i], vq = s[q];
        const double vy = s[y];
        const unsigned char r = level[static_cast<int>((p[vi] + p[256 + vq]) + vy)];
        const unsigned char g = level[static_cast<int>((p[512 + vi] + p[768 + vq]) + vy)];
        const unsigned char b = level[static_cast<int>((p[1024 + vi] + p[1280 + vq]) + vy)];
        d[red] = r;
        d[green] = g;
        d[blue] = b;
      }
    } else {
#if defined(__x86_64__)
      if (wide && dStep == 3) {
        const std::ptrdiff_t done = floatWide(d, s, sStep, count);
        d += done * dStep;
        s += done * sStep;
        count -= done;
      }
#endif
      const FloatMap floats = this->floats;
      for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
        const double vy = s[y], vi = s[i], vq = s[q];
        const unsigned char r = floats((vi * coefficients[0][0] + vq * coefficients[0][1]) + vy);
        const unsigned char g = floats((vi * coefficients[1][0] + vq * coefficients[1][1]) + vy);
        const unsigned char b = floats((vi * coefficients[2][0] + vq * coefficients[2][1]) + vy);
        d[red] = r;
        d[green] = g;
        d[blue] = b;
      }
    }
  }

 private:
  // |(I a + Q b) + Y| stays below 1000 for 8-bit samples.
  static constexpr int sumBound = 1024;
  int red, green, blue, y, i, q;
  float coefficients[3][2] = {};
  bool ready_ = false;
  std::vector<double> products;
  std::vector<unsigned char> levels;
  FloatMap floats;
  bool saturating = false;  // the rescale of a sum is the sum clamped to 0..255: full ranges
  bool wide = false;

#if defined(__x86_64__)
  // Byte shuffle that puts channel `offset` of four pixels `step` bytes apart, the first at byte
  // `first` of a load, into four 32-bit lanes.
  __attribute__((target("avx2"))) static __m128i lanes(int offset, int step, int first) {
    alignas(16) signed char m[16];
    for (int p = 0; p < 4; ++p) {
      m[4 * p] = static_cast<signed char>(first + p * step + offset);
      m[4 * p + 1] = m[4 * p + 2] = m[4 * p + 3] = -1;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }

  // Spreads [R0..R7 G0..G7] and [B0..B7] into bytes `from` to `from + 15` of 8 packed RGB pixels.
  __attribute__((target("avx2"))) static void spread(int from, int red, int green, int blue, __m128i& fromRG,
                                                     __m128i& fromB) {
    alignas(16) signed char a[16], b[16];
    for (int j = 0; j < 16; ++j) {
      const int byte = from + j, pixel = byte / 3, position = byte % 3;
      a[j] = b[j] = -1;
      if (pixel >= 8) continue;
      if (position == red) a[j] = static_cast<signed char>(pixel);
      if (position == green) a[j] = static_cast<signed char>(8 + pixel);
      if (position == blue) b[j] = static_cast<signed char>(pixel);
    }
    fromRG = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    fromB = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
  }

  // The three truncated sums of four pixels whose Y, I and Q the shuffles pick out of `v`.
  __attribute__((target("avx2"))) void sums4(__m128i v, __m128i ys, __m128i is, __m128i qs, __m128i (&out)[3]) const {
    const __m256d vy = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, ys));
    const __m256d vi = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, is));
    const __m256d vq = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, qs));
    for (int row = 0; row < 3; ++row) {
      const __m256d a = _mm256_set1_pd(coefficients[row][0]), b = _mm256_set1_pd(coefficients[row][1]);
      out[row] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, a), _mm256_mul_pd(vq, b)), vy));
    }
  }

  PackedRGB packed;

  // Float samples, 8 pixels at a time into packed RGB: the sums and the rescale in double lanes.
  __attribute__((target("avx2"))) std::ptrdiff_t floatWide(unsigned char* d, const float* s, int step,
                                                           std::ptrdiff_t count) const {
    const __m256i ys = gatherIndices(y, step), is = gatherIndices(i, step), qs = gatherIndices(q, step);
    const __m256d low = _mm256_set1_pd(floats.sourceMinimum), by = _mm256_set1_pd(floats.scale),
                  base = _mm256_set1_pd(floats.destinationMinimum);
    std::ptrdiff_t n = 0;
    // The last index read is 7 * step + the highest position: inside the row when 8 pixels remain.
    for (; n + 8 <= count; n += 8) {
      const float* p = s + n * step;
      const __m256 fy = _mm256_i32gather_ps(p, ys, 4), fi = _mm256_i32gather_ps(p, is, 4),
                   fq = _mm256_i32gather_ps(p, qs, 4);
      __m256i out[3];
      for (int row = 0; row < 3; ++row) {
        const __m256d a = _mm256_set1_pd(coefficients[row][0]), b = _mm256_set1_pd(coefficients[row][1]);
        __m128 half[2];
        for (int h = 0; h < 2; ++h) {
          const __m256d vy = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fy, 1) : _mm256_castps256_ps128(fy));
          const __m256d vi = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fi, 1) : _mm256_castps256_ps128(fi));
          const __m256d vq = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fq, 1) : _mm256_castps256_ps128(fq));
          const __m256d x = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, a), _mm256_mul_pd(vq, b)), vy);
          half[h] = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, low), by), base));
        }
        out[row] = clampLevels(half[0], half[1], floats.maximum, floats.minimum);
      }
      packed.store(d + 3 * n, out[0], out[1], out[2]);
    }
    return n;
  }

  // Whole groups of 8 pixels into packed RGB; returns the pixels done. As for the grey sums, the
  // first load of a group starts at the lowest sample named and the second ends at the last one.
  __attribute__((target("avx2"))) std::ptrdiff_t sumWide(unsigned char* d, const unsigned char* s, int step,
                                                         std::ptrdiff_t count) const {
    const int highest = y > i ? (y > q ? y : q) : (i > q ? i : q);
    const int lowest = y < i ? (y < q ? y : q) : (i < q ? i : q);
    const int second = 7 * step + highest + 1 - 16, shifted = 4 * step - second;
    const __m128i y0 = lanes(y, step, -lowest), i0 = lanes(i, step, -lowest), q0 = lanes(q, step, -lowest);
    const __m128i y1 = lanes(y, step, shifted), i1 = lanes(i, step, shifted), q1 = lanes(q, step, shifted);
    __m128i firstRG, firstB, lastRG, lastB;
    spread(0, red, green, blue, firstRG, firstB);
    spread(16, red, green, blue, lastRG, lastB);
    const unsigned char* level = levels.data() + sumBound;
    alignas(16) int sums[3][8];
    std::ptrdiff_t n = 0;
    for (; n + 8 <= count; n += 8) {
      const unsigned char* p = s + n * step;
      __m128i low[3], high[3];
      sums4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lowest)), y0, i0, q0, low);
      sums4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), y1, i1, q1, high);
      __m128i rg, bb;
      if (saturating) {
        rg = _mm_packus_epi16(_mm_packs_epi32(low[0], high[0]), _mm_packs_epi32(low[1], high[1]));
        const __m128i b16 = _mm_packs_epi32(low[2], high[2]);
        bb = _mm_packus_epi16(b16, b16);
      } else {
        alignas(16) unsigned char bytes[24];
        for (int row = 0; row < 3; ++row) {
          _mm_store_si128(reinterpret_cast<__m128i*>(sums[row]), low[row]);
          _mm_store_si128(reinterpret_cast<__m128i*>(sums[row] + 4), high[row]);
          for (int k = 0; k < 8; ++k) bytes[8 * row + k] = level[sums[row][k]];
        }
        rg = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        bb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
      }
      unsigned char* out = d + 3 * n;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_or_si128(_mm_shuffle_epi8(rg, firstRG), _mm_shuffle_epi8(bb, firstB)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                       _mm_or_si128(_mm_shuffle_epi8(rg, lastRG), _mm_shuffle_epi8(bb, lastB)));
    }
    return n;
  }
#endif
};

}  // namespace Vornax
