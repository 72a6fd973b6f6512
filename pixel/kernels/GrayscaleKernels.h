#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdRows.h"
#include "pixel/kernels/SimdTarget.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VX_KERNELS_AVX2 1
#endif

namespace Vornax {

namespace grayscaleKernels {

constexpr std::ptrdiff_t chunk = 256;

}  // namespace grayscaleKernels

// Grey to RGB: the rescale map of the grey sample, stored three times. With red, green and blue
// filling packed 3-sample pixels the map runs over the grey row and the target's vectors spread it.
template <typename S>
class RowKernel<GrayscaleToRGBPixelTransformer<unsigned char, S>> {
 public:
  RowKernel(const GrayscaleToRGBPixelTransformer<unsigned char, S>& pixelOperator, std::int64_t pixels,
            SimdTarget target)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        triple(SimdRows::of(target).tripleBytes) {
    if (pixels < smallTablePixels) return;
    if constexpr (std::is_same<S, unsigned char>::value)
      bytes.fill(pixelOperator);
    else
      floats.fill(pixelOperator, target);
    const int lowest = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
    const int highest = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
    packed = lowest == 0 && highest == 2 && red + green + blue == 3;
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool writes(int position) const { return position == red || position == green || position == blue; }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    // Byte stores may alias members: positions are read once, into locals.
    const int red = this->red, green = this->green, blue = this->blue;
    if (packed && dStep == 3 && sStep == 1) {
      if constexpr (std::is_same<S, unsigned char>::value) {
        if (bytes.identity) return triple(d, s, count);
      }
      unsigned char grey[grayscaleKernels::chunk];
      for (std::ptrdiff_t i = 0; i < count; i += grayscaleKernels::chunk) {
        const std::ptrdiff_t n = count - i < grayscaleKernels::chunk ? count - i : grayscaleKernels::chunk;
        if constexpr (std::is_same<S, unsigned char>::value)
          bytes.map(grey, s + i, static_cast<std::size_t>(n));
        else
          floats.map(grey, s + i, static_cast<std::size_t>(n));
        triple(d + 3 * i, grey, n);
      }
      return;
    }
    const FloatMap floats = this->floats;
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      unsigned char c;
      if constexpr (std::is_same<S, unsigned char>::value)
        c = bytes.level[*s];
      else
        c = floats(*s);
      d[red] = c;
      d[green] = c;
      d[blue] = c;
    }
  }

 private:
  int red, green, blue;
  void (*triple)(unsigned char*, const unsigned char*, std::ptrdiff_t);
  bool ready_ = false;
  bool packed = false;
  ByteMap bytes;
  FloatMap floats;
};

// RGB to grey: the weighted sum in double, blue first, as the operator forms it. For 8-bit
// samples the products come from per-transform tables of the same double products, and the
// truncated sum (0..255) goes through the rescale map; with AVX2 four pixels are summed at once
// in doubles, which gives the same bits since every step is one rounded IEEE operation.
//
// The 16-pixel loop skips the byte-to-double conversions that bound the 8-pixel one: a sample in
// the low byte of an otherwise zero 64-bit lane is, read as a double, the subnormal sample * 2^-1074,
// exactly. Times weight * 2^1023 that is the rounded product sample * weight scaled by 2^-51 (the
// result is normal, and a power-of-two scale of normal numbers changes no rounding), so the sums
// keep that scale and a multiply by 2^51 restores the operator's sum bit for bit before truncation.
// With denormals-are-zero set the lanes would read as zero, so the 8-pixel loop runs instead.
// Targets without AVX2 (and not the portable fallback, which keeps the table loop) take the
// portable row of the same double steps (SimdRows::rgbToGrey) for 3- and 4-sample pixels.
template <typename S>
class RowKernel<RGBtoGrayscalePixelTransformer<unsigned char, S>> {
  using PT = RGBtoGrayscalePixelTransformer<unsigned char, S>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels, SimdTarget target)
      : red(pixelOperator.redOffset), green(pixelOperator.greenOffset), blue(pixelOperator.blueOffset) {
    if (pixels < smallTablePixels) return;
    if constexpr (std::is_same<S, unsigned char>::value) {
      bytes.fill(pixelOperator);
      for (int v = 0; v < 256; ++v) {
        redProduct[v] = static_cast<double>(v) * PT::redWeight;
        greenProduct[v] = static_cast<double>(v) * PT::greenWeight;
        blueProduct[v] = static_cast<double>(v) * PT::blueWeight;
      }
    } else {
      floats.fill(pixelOperator, target);
    }
    if constexpr (std::is_same<S, unsigned char>::value) {
      const int step = pixelOperator.sourceInfo.samplesPerPixel;
      const bool distinct = red != green && green != blue && red != blue;
      if (!target.hasAvx2() && !target.isFallback() && distinct && (step == 3 || step == 4) && red >= 0 && green >= 0 &&
          blue >= 0 && red < step && green < step && blue < step) {
        portable = SimdRows::of(target).rgbToGrey[step - 3][red];
        portableStep = step;
        weights[red] = PT::redWeight;
        weights[green] = PT::greenWeight;
        weights[blue] = PT::blueWeight;
        portableLevels = bytes.identity ? nullptr : bytes.level;
        // Whole-pixel loads read every sample of a pixel: the first pixel stays with the table loop
        // when the source names nothing at its position 0, the last when it names nothing at its
        // last position, so no load reaches outside the named samples.
        const int lowest = std::min(red, std::min(green, blue)), highest = std::max(red, std::max(green, blue));
        portableHead = lowest > 0 ? 1 : 0;
        portableTail = highest < step - 1 ? 1 : 0;
      }
    }
#if VX_KERNELS_AVX2
    wide = target.hasAvx2() && red >= 0 && green >= 0 && blue >= 0 && red < 4 && green < 4 && blue < 4;
    if constexpr (std::is_same<S, unsigned char>::value) {
      const int step = pixelOperator.sourceInfo.samplesPerPixel;  // the pixel step of interleaved rows
      if (wide && (step == 3 || step == 4) && red < step && green < step && blue < step) {
        block.prepare(red, green, blue, step);
        blockStep = step;
      }
    }
#endif
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool writes(int position) const { return position == 0; }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    // Byte stores may alias members: positions are read once, into locals.
    const int red = this->red, green = this->green, blue = this->blue;
    if constexpr (std::is_same<S, unsigned char>::value) {
      if (portable && dStep == 1 && sStep == portableStep && count > portableHead + portableTail) {
        const std::ptrdiff_t inner = count - portableHead - portableTail;
        portable(d + portableHead, s + portableHead * sStep, inner, weights, portableLevels);
        if (portableTail) {
          const unsigned char* p = s + (count - 1) * sStep;
          d[count - 1] =
              bytes.level[static_cast<int>(blueProduct[p[blue]] + greenProduct[p[green]] + redProduct[p[red]])];
        }
        count = portableHead;  // the first pixel, if it is left, in the loop below
      }
#if VX_KERNELS_AVX2
      if (wide && dStep == 1 && (sStep == 3 || sStep == 4) && red < sStep && green < sStep && blue < sStep) {
        // The 8-pixel loop looks the levels up as it goes, which is quicker than a pass after this one.
        if (sStep == blockStep && bytes.identity && (_mm_getcsr() & denormalsAreZero) == 0) {
          const std::ptrdiff_t blocked = sum16Scaled(d, s, block, sStep, count);
          d += blocked;
          s += blocked * sStep;
          count -= blocked;
        }
        // Its shuffles are built per call: not for the empty rest of a row.
        const std::ptrdiff_t done = count >= 8 ? sum8Wide(d, s, sStep, count) : 0;
        d += done;
        s += done * sStep;
        count -= done;
      }
#endif
      for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
        const double sum = blueProduct[s[blue]] + greenProduct[s[green]] + redProduct[s[red]];
        d[0] = bytes.level[static_cast<int>(sum)];
      }
    } else {
      const FloatMap floats = this->floats;
      for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
        const double sum = static_cast<double>(s[blue]) * PT::blueWeight +
                           static_cast<double>(s[green]) * PT::greenWeight +
                           static_cast<double>(s[red]) * PT::redWeight;
        d[0] = floats(sum);
      }
    }
  }

 private:
  int red, green, blue;
  bool ready_ = false;
  bool wide = false;
  void (*portable)(unsigned char*, const unsigned char*, std::ptrdiff_t, const double*, const unsigned char*) = nullptr;
  int portableStep = 0;
  int portableHead = 0, portableTail = 0;  // pixels at either end the table loop takes
  double weights[4] = {};                  // by source position
  const unsigned char* portableLevels = nullptr;
  ByteMap bytes;
  FloatMap floats;
  double redProduct[256];
  double greenProduct[256];
  double blueProduct[256];

#if VX_KERNELS_AVX2
  static constexpr unsigned denormalsAreZero = 0x40;  // MXCSR.DAZ

  // Loads and shuffles of one 16-pixel block of a pixel step: four loads of 16 bytes, one per four
  // pixels, each starting at the lowest sample its first pixel names; the last one instead ends at
  // the highest sample the block's last pixel names, so no byte outside the named span is read.
  // A shuffle puts one channel of four pixels into the low bytes of four 64-bit lanes, pixels 0
  // and 1 from the lower half of the doubled load, 2 and 3 from the upper. The first three groups
  // share their shuffles; the last, whose load may sit earlier, has its own.
  struct Block {
    int load[4];
    unsigned char spread[2][3][32];  // [first groups, last group][red, green, blue][byte]

    void prepare(int red, int green, int blue, int step) {
      const int lowest = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
      const int highest = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
      for (int k = 0; k < 4; ++k) load[k] = 4 * k * step + lowest;
      if (15 * step + highest + 1 - 16 < load[3]) load[3] = 15 * step + highest + 1 - 16;
      const int offsets[3] = {red, green, blue};
      for (int last = 0; last < 2; ++last) {
        const int shift = last ? 12 * step - load[3] : -lowest;
        for (int c = 0; c < 3; ++c)
          for (int j = 0; j < 32; ++j)
            spread[last][c][j] = j % 8 ? 0x80 : static_cast<unsigned char>(j / 8 * step + offsets[c] + shift);
      }
    }
  };
  Block block;
  int blockStep = 0;  // the pixel step `block` is for; 0: none

  struct Spread {
    __m256i red, green, blue;
  };

  __attribute__((target("avx2"))) static Spread spreadOf(const unsigned char (&masks)[3][32]) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[0])),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[1])),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[2]))};
  }

  __attribute__((target("avx2"))) static __m256d term(__m256i v, __m256i spread, double weight) {
    return _mm256_mul_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(v, spread)), _mm256_set1_pd(weight * 0x1p1023));
  }

  __attribute__((target("avx2"))) static __m128i sum4Scaled(const unsigned char* p, const Spread& spread) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256d blueTerm = term(v, spread.blue, PT::blueWeight);
    const __m256d greenTerm = term(v, spread.green, PT::greenWeight);
    const __m256d redTerm = term(v, spread.red, PT::redWeight);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(blueTerm, greenTerm), redTerm);
    return _mm256_cvttpd_epi32(_mm256_mul_pd(sum, _mm256_set1_pd(0x1p51)));
  }

  // Whole 16-pixel blocks of truncated sums, for an identity rescale; returns the pixels done.
  __attribute__((target("avx2"))) static std::ptrdiff_t sum16Scaled(unsigned char* d, const unsigned char* s,
                                                                    const Block& block, int step,
                                                                    std::ptrdiff_t count) {
    // Byte stores may alias members: everything the loop reads of them is read first.
    const Spread first = spreadOf(block.spread[0]), last = spreadOf(block.spread[1]);
    const int load0 = block.load[0], load1 = block.load[1], load2 = block.load[2], load3 = block.load[3];
    std::ptrdiff_t i = 0;
    for (; i + 16 <= count; i += 16) {
      const unsigned char* p = s + i * step;
      const __m128i low = _mm_packs_epi32(sum4Scaled(p + load0, first), sum4Scaled(p + load1, first));
      const __m128i high = _mm_packs_epi32(sum4Scaled(p + load2, first), sum4Scaled(p + load3, last));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(low, high));
    }
    return i;
  }

  // Byte shuffle that puts channel `offset` of four pixels `step` bytes apart, the first at byte
  // `first` of a load, into four 32-bit lanes.
  __attribute__((target("avx2"))) static __m128i lanes(int offset, int step, int first) {
    alignas(16) signed char m[16];
    for (int p = 0; p < 4; ++p) {
      m[4 * std::ptrdiff_t{p}] = static_cast<signed char>(first + p * step + offset);
      m[4 * p + 1] = m[4 * p + 2] = m[4 * p + 3] = -1;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }

  __attribute__((target("avx2"))) static __m128i sum4(__m128i v, __m128i r, __m128i g, __m128i b) {
    const __m256d blueTerm = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, b)), _mm256_set1_pd(PT::blueWeight));
    const __m256d greenTerm =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, g)), _mm256_set1_pd(PT::greenWeight));
    const __m256d redTerm = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, r)), _mm256_set1_pd(PT::redWeight));
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(blueTerm, greenTerm), redTerm));
  }

  // Whole groups of 8 pixels; returns the pixels done. Two 16-byte loads per group, the first
  // starting at the lowest sample the first pixel names and the second ending at the last sample
  // the eighth pixel names, so no byte outside the named samples' span is read.
  __attribute__((target("avx2"))) std::ptrdiff_t sum8Wide(unsigned char* d, const unsigned char* s, int step,
                                                          std::ptrdiff_t count) const {
    const int highest = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
    const int lowest = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
    const int second = 7 * step + highest + 1 - 16;
    const __m128i r0 = lanes(red, step, -lowest), g0 = lanes(green, step, -lowest), b0 = lanes(blue, step, -lowest);
    const int shifted = 4 * step - second;
    const __m128i r1 = lanes(red, step, shifted), g1 = lanes(green, step, shifted), b1 = lanes(blue, step, shifted);
    const __m128i pack = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    alignas(16) int sums[8];
    std::ptrdiff_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const unsigned char* p = s + i * step;
      const __m128i low = sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lowest)), r0, g0, b0);
      const __m128i high = sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), r1, g1, b1);
      if (bytes.identity) {
        const int a = _mm_cvtsi128_si32(_mm_shuffle_epi8(low, pack));
        const int c = _mm_cvtsi128_si32(_mm_shuffle_epi8(high, pack));
        std::memcpy(d + i, &a, 4);
        std::memcpy(d + i + 4, &c, 4);
      } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4), high);
        for (int k = 0; k < 8; ++k) d[i + k] = bytes.level[sums[k]];
      }
    }
    return i;
  }
#endif
};

}  // namespace Vornax
