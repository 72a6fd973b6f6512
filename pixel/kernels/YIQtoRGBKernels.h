#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQtoRGBPixelTransformers.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdRows.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// YIQ and YIQK to RGB: (I a + Q b) + Y per channel in double, as the operator sums it. For 8-bit
// samples the vector lanes take the exact integer floor of that sum (YIQIntegerCoefficients.h);
// the scalar pixels take the same double products from per-transform tables. The truncated sum
// goes through a table of the operator's rescale over every sum 8-bit samples reach. Targets
// without AVX2 take the same integer floor in the portable rows (SimdRows::yiqToRgb).
template <typename S, typename Source>
class RowKernel<InverseYIQPixelTransformer<unsigned char, S, Source>> {
  using PT = InverseYIQPixelTransformer<unsigned char, S, Source>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels, SimdTarget target)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset),
        integers(pixelOperator.iqCoefficients) {
    if (pixels < (std::is_same<S, unsigned char>::value ? 4 * smallTablePixels : smallTablePixels)) return;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    if constexpr (std::is_same<S, unsigned char>::value) {
      products.resize(std::size_t{6} * 256);
      for (int row = 0; row < 3; ++row) {
        for (int v = 0; v < 256; ++v) {
          products[(2 * row) * 256 + v] = static_cast<double>(v) * coefficients[row][0];
          products[(2 * row + 1) * 256 + v] = static_cast<double>(v) * coefficients[row][1];
        }
      }
      levels.resize(2 * static_cast<std::size_t>(sumBound));
      saturating = true;
      bool flatBelowZero = true;  // then the floor of a negative sum may stand for its truncation
      for (int v = -sumBound; v < sumBound; ++v) {
        levels[v + sumBound] = pixelOperator.rescale(v);
        saturating = saturating && levels[v + sumBound] == (v < 0 ? 0 : v > 255 ? 255 : v);
      }
      for (int v = -sumBound; v <= 0; ++v) flatBelowZero = flatBelowZero && levels[v + sumBound] == levels[sumBound];
      const int step = pixelOperator.sourceInfo.samplesPerPixel;
      if (!target.hasAvx2() && !target.isFallback() && integers.exact && flatBelowZero && y == 0 && i == 1 && q == 2 &&
          (step == 3 || (step == 4 && namesLastSample(pixelOperator.sourceInfo))) && fitsPacked()) {
        portable = SimdRows::of(target).yiqToRgb[step - 3];
        portableStep = step;
        const int to[3] = {red, green, blue};
        for (int row = 0; row < 3; ++row)
          for (int column = 0; column < 2; ++column) {
            portableRows.high[to[row]][column] = integers.high[row][column];
            portableRows.low[to[row]][column] = integers.low[row][column];
          }
        portableRows.levels = saturating ? nullptr : levels.data() + sumBound;
      }
#if defined(__x86_64__)
      wide = integers.exact && flatBelowZero && lowest() >= 0 && highest() < 4 && fitsPacked() && target.hasAvx2();
#else
      (void)flatBelowZero;
#endif
    } else {
      floats.fill(pixelOperator, target);
#if defined(__x86_64__)
      const int span = highest() - lowest();
      layout = span < 3 ? three : span < 4 ? four : none;
      wide = fitsPacked() && lowest() >= 0 && floats.minimum == 0 && target.hasAvx2();
      unscaled = floats.sourceMinimum == 0 && floats.scale == 1 && floats.destinationMinimum == 0;
      if (wide) prepareBlends();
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
      if (portable && dStep == 3 && sStep == portableStep) return portable(d, s, count, portableRows);
#if defined(__x86_64__)
      if (wide && dStep == 3 && (sStep == 3 || sStep == 4) && y < sStep && i < sStep && q < sStep) {
        const std::ptrdiff_t done = integerWide(d, s, sStep, count);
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
        const Layout from = sStep == 1 ? planes : sStep == 3 && layout == three ? three : layout == none ? none : four;
        std::ptrdiff_t done = 0;
        if (from == planes)
          done = unscaled ? floatWide<false, planes>(d, s, 1, count) : floatWide<true, planes>(d, s, 1, count);
        if (from == three)
          done = unscaled ? floatWide<false, three>(d, s, 3, count) : floatWide<true, three>(d, s, 3, count);
        if (from == four)
          done = unscaled ? floatWide<false, four>(d, s, sStep, count) : floatWide<true, four>(d, s, sStep, count);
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
  YIQIntegerCoefficients integers;
  bool ready_ = false;
  std::vector<double> products;
  std::vector<unsigned char> levels;
  FloatMap floats;
  bool saturating = false;  // the rescale of a sum is the sum clamped to 0..255: full ranges
  bool wide = false;
  // Targets without AVX2 but with vectors, Y, I, Q at 0, 1, 2: SimdRows::yiqToRgb.
  void (*portable)(unsigned char*, const unsigned char*, std::ptrdiff_t, const SimdRows::YiqRows&) = nullptr;
  int portableStep = 0;
  SimdRows::YiqRows portableRows = {};
  bool unscaled = false;  // float rescale (x - 0) * 1 + 0: only -0 becomes +0, which clamps to the same level
  // How float lanes are loaded: from planes, by blends of 3 samples a pixel, or by a transpose of one
  // 4-float load per pixel from the lowest sample named; none when Y, I and Q lie further apart.
  enum Layout { none, planes, three, four };
  Layout layout = none;
  // For 3 samples a pixel: per channel (Y, I, Q), the lanes taken from the second and the third of
  // three 8-float loads, and the permute into pixel order.
  int fromSecond[3][8] = {}, fromThird[3][8] = {}, pixelOrder[3][8] = {};

  void prepareBlends() {
    const int lowest = this->lowest(), picked[3] = {y - lowest, i - lowest, q - lowest};
    for (int c = 0; c < 3; ++c) {
      for (int m = 0; m < 8; ++m) {
        // Lane m of load k holds sample 8 k + m, of channel (8 k + m) mod 3: channel c comes from load 2 (c - m) mod 3.
        const int from = ((2 * (picked[c] - m)) % 3 + 3) % 3;
        fromSecond[c][m] = from == 1 ? -1 : 0;
        fromThird[c][m] = from == 2 ? -1 : 0;
        pixelOrder[c][m] = (3 * m + picked[c]) % 8;
      }
    }
  }

  int highest() const { return y > i ? (y > q ? y : q) : (i > q ? i : q); }
  int lowest() const { return y < i ? (y < q ? y : q) : (i < q ? i : q); }

  // Red, green and blue at positions 0, 1 and 2 in some order.
  // Whole-pixel loads of 4-sample pixels read the fourth: only when the source names it (YIQK's K)
  // does that stay inside the named samples.
  static bool namesLastSample(const ImageBufferInfo& info) {
    for (int k = 0; k < info.sampleOffsetCount; ++k)
      if (info.sampleOffsets[k] == 3) return true;
    return false;
  }

  bool fitsPacked() const {
    return red >= 0 && green >= 0 && blue >= 0 && red < 3 && green < 3 && blue < 3 && red != green &&
           red + green + blue == 3;
  }

#if defined(__x86_64__)
  // Byte shuffle that puts, for four pixels `step` bytes apart with the first at byte `first` of a
  // 16-byte load, the sample at `offset` into the low byte of a 32-bit lane and the one at `second`
  // (when not negative) into the low byte of its upper half.
  static __m128i lanes(int offset, int second, int step, int first) {
    alignas(16) signed char m[16];
    for (int p = 0; p < 4; ++p) {
      m[4 * std::ptrdiff_t{p}] = static_cast<signed char>(first + p * step + offset);
      m[4 * p + 2] = static_cast<signed char>(second < 0 ? -1 : first + p * step + second);
      m[4 * p + 1] = m[4 * p + 3] = -1;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }

  // Stores 8 pixels from bytes laid out per 128-bit half as R G B B of its four pixels, as 24
  // bytes of packed RGB in the destination's order (blue at the position red and green leave).
  struct Interleave {
    __m256i order, gather;

    __attribute__((target("avx2"))) Interleave(int red, int green) {
      alignas(16) signed char m[16];
      for (int j = 0; j < 16; ++j) {
        const int pixel = j / 3, position = j % 3;
        m[j] = static_cast<signed char>(j >= 12             ? -1
                                        : position == red   ? pixel
                                        : position == green ? 4 + pixel
                                                            : 8 + pixel);
      }
      const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
      order = _mm256_setr_m128i(half, half);
      gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    }

    __attribute__((target("avx2"))) void store(unsigned char* out, __m256i bytes) const {
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), gather);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    }

    // Channel lanes of 8 pixels (pixels 0-3 in the low half), each 0..255 or to be clamped there.
    __attribute__((target("avx2"))) void store(unsigned char* out, __m256i r, __m256i g, __m256i b) const {
      const __m256i rg = _mm256_packs_epi32(r, g), bb = _mm256_packs_epi32(b, b);
      store(out, _mm256_packus_epi16(rg, bb));
    }
  };

  // Whole groups of 8 pixels into packed RGB; returns the pixels done. The first load of a group
  // starts at the lowest sample named and the second ends at the last one.
  __attribute__((target("avx2"))) std::ptrdiff_t integerWide(unsigned char* d, const unsigned char* s, int step,
                                                             std::ptrdiff_t count) const {
    const int highest = this->highest(), lowest = this->lowest();
    const int second = 7 * step + highest + 1 - 16, shifted = 4 * step - second;
    // (I, Q) as 16-bit pairs for the multiply-adds, and Y as 32-bit lanes.
    const __m256i pairs = _mm256_setr_m128i(lanes(i, q, step, -lowest), lanes(i, q, step, shifted));
    const __m256i ys = _mm256_setr_m128i(lanes(y, -1, step, -lowest), lanes(y, -1, step, shifted));
    __m256i high[3], low[3];
    for (int row = 0; row < 3; ++row) {
      high[row] = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(integers.high[row][1]) << 16) |
                                                     (static_cast<unsigned>(integers.high[row][0]) & 0xFFFF)));
      low[row] = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(integers.low[row][1]) << 16) |
                                                    static_cast<unsigned>(integers.low[row][0])));
    }
    const Interleave interleave(red, green);
    const unsigned char* level = levels.data() + sumBound;
    const bool saturating = this->saturating;
    std::ptrdiff_t n = 0;
    for (; n + 8 <= count; n += 8) {
      const unsigned char* p = s + n * step;
      const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + second),
                                            reinterpret_cast<const __m128i*>(p + lowest));
      const __m256i iq = _mm256_shuffle_epi8(v, pairs), vy = _mm256_shuffle_epi8(v, ys);
      __m256i sum[3];
      for (int row = 0; row < 3; ++row) {
        const __m256i th = _mm256_madd_epi16(iq, high[row]), tl = _mm256_madd_epi16(iq, low[row]);
        sum[row] = _mm256_add_epi32(vy, _mm256_srai_epi32(_mm256_add_epi32(th, _mm256_srai_epi32(tl, 11)), 14));
      }
      unsigned char* out = d + 3 * n;
      if (saturating) {
        interleave.store(out, sum[0], sum[1], sum[2]);  // the clamp of the floor is the clamp of the truncation
      } else {
        alignas(32) short words[2][16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[0]), _mm256_packs_epi32(sum[0], sum[1]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[1]), _mm256_packs_epi32(sum[2], sum[2]));
        alignas(32) unsigned char bytes[32] = {};
        for (int half = 0; half < 2; ++half) {
          for (int k = 0; k < 8; ++k) bytes[16 * half + k] = level[words[0][8 * half + k]];
          for (int k = 0; k < 4; ++k) bytes[16 * half + 8 + k] = level[words[1][8 * half + k]];
        }
        interleave.store(out, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes)));
      }
    }
    return n;
  }

  // Y, I and Q of 8 pixels into float lanes; `p` is the first pixel's lowest named sample and
  // `y`, `i`, `q` count from it.
  template <int from>
  __attribute__((target("avx2"), always_inline)) inline void channels(const float* p, int step, int y, int i, int q,
                                                                      const __m256 (&second)[3],
                                                                      const __m256 (&third)[3],
                                                                      const __m256i (&order)[3], __m256 (&f)[3]) const {
    if constexpr (from == planes) {
      f[0] = _mm256_loadu_ps(p + y);
      f[1] = _mm256_loadu_ps(p + i);
      f[2] = _mm256_loadu_ps(p + q);
    } else if constexpr (from == three) {
      const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
      for (int c = 0; c < 3; ++c)
        f[c] = _mm256_permutevar8x32_ps(_mm256_blendv_ps(_mm256_blendv_ps(v0, v1, second[c]), v2, third[c]), order[c]);
    } else {
      const __m256 r0 = _mm256_loadu2_m128(p + 4 * std::ptrdiff_t{step}, p),
                   r1 = _mm256_loadu2_m128(p + 5 * std::ptrdiff_t{step}, p + step);
      const __m256 r2 = _mm256_loadu2_m128(p + 6 * std::ptrdiff_t{step}, p + 2 * std::ptrdiff_t{step}),
                   r3 = _mm256_loadu2_m128(p + 7 * std::ptrdiff_t{step}, p + 3 * std::ptrdiff_t{step});
      const __m256d lo01 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1)),
                    lo23 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
      const __m256d hi01 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1)),
                    hi23 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
      // Picked by position through memory: a register chosen at run time costs more in selects.
      alignas(32) float lanes[4][8];
      _mm256_store_ps(lanes[0], _mm256_castpd_ps(_mm256_unpacklo_pd(lo01, lo23)));
      _mm256_store_ps(lanes[1], _mm256_castpd_ps(_mm256_unpackhi_pd(lo01, lo23)));
      _mm256_store_ps(lanes[2], _mm256_castpd_ps(_mm256_unpacklo_pd(hi01, hi23)));
      _mm256_store_ps(lanes[3], _mm256_castpd_ps(_mm256_unpackhi_pd(hi01, hi23)));
      f[0] = _mm256_load_ps(lanes[y]);
      f[1] = _mm256_load_ps(lanes[i]);
      f[2] = _mm256_load_ps(lanes[q]);
    }
  }

  // What every float group needs, set up once per row.
  struct FloatLanes {
    int step, y, i, q;  // y, i and q count from the lowest named sample
    __m256d low, by, base, ka[3], kb[3];
    __m256 top, second[3], third[3];
    __m256i order[3];
  };

  // `groups` groups of 8 pixels from pixel n into packed RGB, interleaved for the scheduler: the sums
  // and the rescale in double lanes, the operator's operations in its order. The clamp at the top
  // takes NaN to the maximum; below, the saturating packs take every negative level to 0, the minimum.
  template <bool rescaled, int from, int groups>
  __attribute__((target("avx2"), always_inline)) inline void floatGroups(unsigned char* d, const float* p,
                                                                         const FloatLanes& k,
                                                                         const Interleave& interleave) const {
    __m256d wide[groups][2][3];  // group, half, channel
    for (int g = 0; g < groups; ++g) {
      __m256 f[3];
      channels<from>(p + 8 * g * k.step, k.step, k.y, k.i, k.q, k.second, k.third, k.order, f);
      for (int c = 0; c < 3; ++c) {
        wide[g][0][c] = _mm256_cvtps_pd(_mm256_castps256_ps128(f[c]));
        wide[g][1][c] = _mm256_cvtps_pd(_mm256_extractf128_ps(f[c], 1));
      }
    }
    __m256i out[groups][3];
    for (int row = 0; row < 3; ++row) {
      for (int g = 0; g < groups; ++g) {
        __m128 half[2];
        for (int h = 0; h < 2; ++h) {
          const __m256d x = _mm256_add_pd(
              _mm256_add_pd(_mm256_mul_pd(wide[g][h][1], k.ka[row]), _mm256_mul_pd(wide[g][h][2], k.kb[row])),
              wide[g][h][0]);
          half[h] = _mm256_cvtpd_ps(rescaled ? _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, k.low), k.by), k.base) : x);
        }
        out[g][row] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set_m128(half[1], half[0]), k.top));
      }
    }
    for (int g = 0; g < groups; ++g) interleave.store(d + 24 * std::ptrdiff_t{g}, out[g][0], out[g][1], out[g][2]);
  }

  // Float samples into packed RGB, two groups of 8 pixels at a time, then one; returns the pixels
  // done. A group is taken while its last load ends inside the named samples.
  template <bool rescaled, int from>
  __attribute__((target("avx2"))) std::ptrdiff_t floatWide(unsigned char* d, const float* s, int step,
                                                           std::ptrdiff_t count) const {
    const int highest = this->highest(), lowest = this->lowest();
    FloatLanes k;
    k.step = step;
    k.y = y - lowest;
    k.i = i - lowest;
    k.q = q - lowest;
    k.low = _mm256_set1_pd(floats.sourceMinimum);
    k.by = _mm256_set1_pd(floats.scale);
    k.base = _mm256_set1_pd(floats.destinationMinimum);
    k.top = _mm256_set1_ps(floats.maximum);
    for (int c = 0; c < 3; ++c) {
      k.ka[c] = _mm256_set1_pd(coefficients[c][0]);
      k.kb[c] = _mm256_set1_pd(coefficients[c][1]);
      k.second[c] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fromSecond[c])));
      k.third[c] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fromThird[c])));
      k.order[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixelOrder[c]));
    }
    const Interleave interleave(red, green);
    // Pixels whose whole groups of loads stay inside the named samples.
    std::ptrdiff_t whole = count / 8 * 8;
    if (from != planes) {
      // The last group may start at pixel m with m step + lowest + span at most past the last named sample.
      const std::ptrdiff_t room = (count - 1) * step + highest + 1 - lowest - (from == four ? 7 * step + 4 : 8 * step);
      whole = room < 0 ? 0 : std::min(whole, (room / step / 8 + 1) * 8);
    }
    std::ptrdiff_t n = 0;
    for (; n + 16 <= whole; n += 16) floatGroups<rescaled, from, 2>(d + 3 * n, s + n * step + lowest, k, interleave);
    for (; n + 8 <= whole; n += 8) floatGroups<rescaled, from, 1>(d + 3 * n, s + n * step + lowest, k, interleave);
    return n;
  }
#endif
};

}  // namespace Vornax
