#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQKtoCMYKPixelTransformer.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQKtoCMYKByteLanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// YIQK to CMYK: the operator's steps in the same order and precisions, with the range tests as
// selects. For 8-bit samples the six I and Q products come from per-transform tables of the same
// double products; the vector lanes take the exact integer form of YIQKtoCMYKByteLanes.
template <typename S>
class RowKernel<YIQKtoCMYKPixelTransformer<unsigned char, S>> {
  using PT = YIQKtoCMYKPixelTransformer<unsigned char, S>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels, [[maybe_unused]] SimdTarget target)
      : y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset),
        k(pixelOperator.kOffset),
        cyan(pixelOperator.cyanOffset),
        magenta(pixelOperator.magentaOffset),
        yellow(pixelOperator.yellowOffset),
        black(pixelOperator.blackOffset),
        byteLanes(pixelOperator.iqCoefficients) {
    if (pixels < smallTablePixels) return;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    if constexpr (std::is_same<S, unsigned char>::value) {
      products.resize(std::size_t{6} * 256);
      for (int row = 0; row < 3; ++row) {
        for (int v = 0; v < 256; ++v) {
          products[(2 * row) * 256 + v] = coefficients[row][0] * static_cast<double>(v);
          products[(2 * row + 1) * 256 + v] = coefficients[row][1] * static_cast<double>(v);
        }
      }
    }
#if defined(__x86_64__)
    bool ordered = true;
    const int to[4] = {cyan, magenta, yellow, black};
    for (int c = 0; c < 4; ++c) ordered = ordered && to[c] >= 0 && to[c] < 4;
    for (int c = 0; c < 4; ++c)
      for (int e = c + 1; e < 4; ++e) ordered = ordered && to[c] != to[e];
    const int from[4] = {y, i, q, k};
    bool readable = true;
    for (int c = 0; c < 4; ++c) readable = readable && from[c] >= 0;
    wide = ordered && readable && (!std::is_same<S, unsigned char>::value || byteLanes.exact()) && target.hasAvx2();
    if (wide) {
      alignas(16) signed char m[16];
      for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 4; ++c) m[4 * p + to[c]] = static_cast<signed char>(4 * c + p);
      interleave = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }
#endif
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool writes(int position) const {
    return position == cyan || position == magenta || position == yellow || position == black;
  }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    // Byte stores may alias members: positions are read once, into locals.
    const int y = this->y, i = this->i, q = this->q, k = this->k, cyan = this->cyan, magenta = this->magenta,
              yellow = this->yellow, black = this->black;

#if defined(__x86_64__)
    if (wide && dStep == 4) {
      const std::ptrdiff_t done = runWide(d, s, sStep, count);
      d += done * dStep;
      s += done * sStep;
      count -= done;
    }
#endif
    const double* p = products.data();
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
      const double vy = s[y];
      float c, m, ye;
      if constexpr (std::is_same<S, unsigned char>::value) {
        const int vi = s[i], vq = s[q];
        c = ink(vy, p[vi] + p[256 + vq]);
        m = ink(vy, p[512 + vi] + p[768 + vq]);
        ye = ink(vy, p[1024 + vi] + p[1280 + vq]);
      } else {
        const double vi = s[i], vq = s[q];
        c = ink(vy, coefficients[0][0] * vi + coefficients[0][1] * vq);
        m = ink(vy, coefficients[1][0] * vi + coefficients[1][1] * vq);
        ye = ink(vy, coefficients[2][0] * vi + coefficients[2][1] * vq);
      }
      const double vk = s[k];
      const float least = c < m ? (c < ye ? c : ye) : (m < ye ? m : ye);
      const double twice = 2.0 * least;
      double limited = lesser(greater(vk, 0.0), twice);                                          // negative or NaN: 0
      if constexpr (std::is_same<S, unsigned char>::value) limited = static_cast<int>(limited);  // 0..510
      const double u = twice - limited;
      const unsigned char oc = output(2.0 * c - u), om = output(2.0 * m - u), oy = output(2.0 * ye - u), ok = output(u);
      d[cyan] = oc;
      d[magenta] = om;
      d[yellow] = oy;
      d[black] = ok;
    }
  }

 private:
  int y, i, q, k, cyan, magenta, yellow, black;
  float coefficients[3][2] = {};
  bool ready_ = false;
  std::vector<double> products;
  YIQKtoCMYKByteLanes byteLanes;

  bool wide = false;
#if defined(__x86_64__)
  __m128i interleave;  // [C0-3 M0-3 Y0-3 K0-3] to four destination pixels

  // Constants of the loop in registers: byte stores could alias the members.
  struct Constants {
    __m256d w[3][2];
    __m128i interleave;
  };
  __attribute__((target("avx2"))) Constants constants() const {
    Constants c;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) c.w[row][column] = _mm256_set1_pd(coefficients[row][column]);
    c.interleave = interleave;
    return c;
  }

  // Four float-source pixels in double lanes, the scalar steps below lane by lane; 16 destination
  // bytes. Every output lies in 0..510, as u lies in 0..2n and 2c - u in 2c - 2n..2c even rounded:
  // truncation, then the byte packs saturate.
  __attribute__((target("avx2"))) static __m128i four(const Constants& fixed, __m256d vy, __m256d vi, __m256d vq,
                                                      __m256d vk) {
    __m128 inks[3];
    for (int row = 0; row < 3; ++row) {
      const __m256d iq = _mm256_add_pd(_mm256_mul_pd(fixed.w[row][0], vi), _mm256_mul_pd(fixed.w[row][1], vq));
      const __m128 value = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_set1_pd(255.0), _mm256_add_pd(vy, iq)));
      inks[row] = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));  // NaN: 0
    }
    const __m128 least = _mm_min_ps(_mm_min_ps(inks[0], inks[1]), inks[2]);
    const __m256d twice = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(least));
    const __m256d limited = _mm256_min_pd(_mm256_max_pd(vk, _mm256_setzero_pd()), twice);
    const __m256d u = _mm256_sub_pd(twice, limited);
    const __m128i c =
        _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(inks[0])), u));
    const __m128i m =
        _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(inks[1])), u));
    const __m128i ye =
        _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(inks[2])), u));
    const __m128i kk = _mm256_cvttpd_epi32(u);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(c, m), _mm_packus_epi32(ye, kk));
    return _mm_shuffle_epi8(bytes, fixed.interleave);
  }

  __attribute__((target("avx2"))) static __m256d lower(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
  __attribute__((target("avx2"))) static __m256d upper(__m256 v) {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  }

  // Byte shuffle that puts sample `a` of four 4-byte pixels, and sample `b` unless negative, into the
  // low and high 16-bit halves of four 32-bit lanes; the first pixel at byte `low` of the lower half
  // of a load and at byte `high` of the upper half.
  __attribute__((target("avx2"))) static __m256i lanes(int a, int b, int low, int high) {
    alignas(32) signed char m[32];
    for (int half = 0; half < 2; ++half) {
      const int first = half == 0 ? low : high;
      for (int p = 0; p < 4; ++p) {
        signed char* lane = m + 16 * std::ptrdiff_t{half} + 4 * std::ptrdiff_t{p};
        lane[0] = static_cast<signed char>(first + 4 * p + a);
        lane[2] = static_cast<signed char>(b < 0 ? -1 : first + 4 * p + b);
        lane[1] = lane[3] = -1;
      }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
  }

  // Groups of 8 pixels into 4-sample destinations; returns the pixels done. Sources of 4 samples a
  // pixel are loaded within the span the group names; other float layouts are gathered.
  __attribute__((target("avx2"))) std::ptrdiff_t runWide(unsigned char* d, const S* s, int step,
                                                         std::ptrdiff_t count) const {
    std::ptrdiff_t n = 0;
    if constexpr (std::is_same<S, unsigned char>::value) {
      if (step != 4 || std::max(std::max(y, i), std::max(q, k)) > 3) return 0;
      const int highest = std::max(std::max(y, i), std::max(q, k));
      const int lowest = std::min(std::min(y, i), std::min(q, k));
      const int second = 28 + highest + 1 - 16, shifted = 16 - second;
      const __m256i iq = lanes(i, q, -lowest, shifted), ys = lanes(y, -1, -lowest, shifted),
                    ks = lanes(k, -1, -lowest, shifted);
      const __m256i order = _mm256_broadcastsi128_si256(interleave);
      const YIQKtoCMYKByteLanes::Pairs pairs = byteLanes.pairs();
      for (; n + 8 <= count; n += 8) {
        const unsigned char* p = s + 4 * n;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lowest))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), 1);
        __m256 twice[3];
        YIQKtoCMYKByteLanes::twiceInks(pairs, YIQKtoCMYKByteLanes::complementOf(_mm256_shuffle_epi8(v, ys)),
                                       _mm256_shuffle_epi8(v, iq), twice);
        __m256i out[4];
        YIQKtoCMYKByteLanes::separate(twice, _mm256_shuffle_epi8(v, ks), out);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(out[0], out[1]), _mm256_packus_epi32(out[2], out[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * n), _mm256_shuffle_epi8(bytes, order));
      }
    } else if (step == 4 && y + i + q + k == 6 && (1 << y | 1 << i | 1 << q | 1 << k) == 15) {
      // Samples 0..3 of every pixel, put in the order Y, I, Q, K, then a 4 x 4 transpose of each half of
      // 8 pixels; the loads stay inside the group.
      const Constants fixed = constants();
      const __m256i yiqk = _mm256_setr_epi32(y, i, q, k, y, i, q, k);
      for (; n + 8 <= count; n += 8) {
        const float* p = s + 4 * n;
        __m256 v[4];
        for (int j = 0; j < 4; ++j)
          v[j] =
              _mm256_permutevar_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4 * std::ptrdiff_t{j})),
                                                        _mm_loadu_ps(p + 16 + 4 * std::ptrdiff_t{j}), 1),
                                   yiqk);
        const __m256d low01 = _mm256_castps_pd(_mm256_unpacklo_ps(v[0], v[1])),
                      high01 = _mm256_castps_pd(_mm256_unpackhi_ps(v[0], v[1])),
                      low23 = _mm256_castps_pd(_mm256_unpacklo_ps(v[2], v[3])),
                      high23 = _mm256_castps_pd(_mm256_unpackhi_ps(v[2], v[3]));
        const __m256 fy = _mm256_castpd_ps(_mm256_unpacklo_pd(low01, low23)),
                     fi = _mm256_castpd_ps(_mm256_unpackhi_pd(low01, low23)),
                     fq = _mm256_castpd_ps(_mm256_unpacklo_pd(high01, high23)),
                     fk = _mm256_castpd_ps(_mm256_unpackhi_pd(high01, high23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * n),
                         four(fixed, lower(fy), lower(fi), lower(fq), lower(fk)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * n + 16),
                         four(fixed, upper(fy), upper(fi), upper(fq), upper(fk)));
      }
    } else {
      const Constants fixed = constants();
      const __m256i index = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
      const __m256i ys = _mm256_add_epi32(index, _mm256_set1_epi32(y)),
                    is = _mm256_add_epi32(index, _mm256_set1_epi32(i)),
                    qs = _mm256_add_epi32(index, _mm256_set1_epi32(q)),
                    ks = _mm256_add_epi32(index, _mm256_set1_epi32(k));
      for (; n + 8 <= count; n += 8) {
        const float* p = s + n * step;
        const __m256 fy = _mm256_i32gather_ps(p, ys, 4), fi = _mm256_i32gather_ps(p, is, 4),
                     fq = _mm256_i32gather_ps(p, qs, 4), fk = _mm256_i32gather_ps(p, ks, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * n),
                         four(fixed, lower(fy), lower(fi), lower(fq), lower(fk)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * n + 16),
                         four(fixed, upper(fy), upper(fi), upper(fq), upper(fk)));
      }
    }
    return n;
  }
#endif

  // Negative or NaN gives 0. A -0 would stay -0 in the operator, which no later step can tell apart.
  static float ink(double vy, double iq) {
    return lesser(greater(static_cast<float>(255.0f - (vy + iq)), 0.0f), 255.0f);
  }

  // Truncation saturated into 0..255; NaN gives 0.
  static unsigned char output(double value) {
    return static_cast<unsigned char>(static_cast<int>(lesser(greater(value, 0.0), 255.0)));
  }
};

}  // namespace Vornax
