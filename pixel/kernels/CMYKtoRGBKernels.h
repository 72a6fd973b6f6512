#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/kernels/CMYKtoRGBRows.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// CMYK to RGB. Each 8-bit channel is a function of its ink and black only. At the usual maximum
// of 255 an integer form of the operator's steps gives its bytes (see `level`); at other depths a
// per-transform table of every (black, ink) pair, filled by the operator's own apply, does, or the
// operator's channel steps themselves. Float samples take the operator's double steps.
template <typename S>
class RowKernel<CMYKtoRGBPixelTransformer<unsigned char, S>> {
  using PT = CMYKtoRGBPixelTransformer<unsigned char, S>;
  using Variant = RowVariant<RowKernel, S>;
  static constexpr bool bytes = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;

  RowKernel(const PT& pixelOperator, const RowLayout& layout)
      : rows(&CMYKtoRGBRows::of(layout.target)),
        red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        cyan(pixelOperator.cyanOffset),
        magenta(pixelOperator.magentaOffset),
        yellow(pixelOperator.yellowOffset),
        black(pixelOperator.blackOffset),
        range(pixelOperator.destinationRange) {
    const int base = lowest();
    int at[3];
    at[0] = at[1] = at[2] = 0;
    if (packedRGB()) {
      at[red] = cyan - base;
      at[green] = magenta - base;
      at[blue] = yellow - base;
    }
    picks = CMYKtoRGBRows::picksOf(at[0], at[1], at[2], black - base, highest() - base + 1);
    strides = {{cyan, magenta, yellow, black}, layout.sourceStep, {red, green, blue}, layout.destinationStep};
    if constexpr (bytes) {
      if (levels() || layout.pixels < largeTablePixels || !inside(cyan) || !inside(magenta) || !inside(yellow) ||
          !inside(black) || !inside(red) || !inside(green) || !inside(blue) || cyan == black || magenta == black ||
          yellow == black)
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
    }
  }

  bool writes(int position) const { return position == red || position == green || position == blue; }

  static RowVariantList<RowKernel, S> variants() {
    if constexpr (bytes) {
      static constexpr Variant list[] = {
          {"levels.rgb", [](const RowKernel& k, const RowLayout& l) { return k.levelsInOrder(l, 0, 2); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->levelsInOrder[0](d, s, count);
           }},
          {"levels.bgr", [](const RowKernel& k, const RowLayout& l) { return k.levelsInOrder(l, 2, 0); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->levelsInOrder[1](d, s, count);
           }},
          {"levels.picked",
           [](const RowKernel& k, const RowLayout& l) { return k.levels() && k.rows->levelsPicked && k.picked(l); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->levelsPicked(d, s + k.lowest(), count, k.picks);
           }},
          {"levels", [](const RowKernel& k, const RowLayout&) { return k.levels(); }, &levelRow},
          {"table.gather",
           [](const RowKernel& k, const RowLayout& l) {
             return !k.table.empty() && k.rows->tablePicked && k.picked(l);
           },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->tablePicked(d, s + k.lowest(), count, k.picks, k.table.data());
           }},
          {"table", [](const RowKernel& k, const RowLayout&) { return !k.table.empty(); }, &tableRow},
          {"bytes", [](const RowKernel&, const RowLayout&) { return true; }, &channelRow},
      };
      return list;
    } else {
      static constexpr Variant list[] = {
          {"floats.rgb", [](const RowKernel& k, const RowLayout& l) { return k.floatsInOrder(l, 0, 2); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->floatsInOrder[0](d, s, count, k.range.maximum, k.range.minimum);
           }},
          {"floats.bgr", [](const RowKernel& k, const RowLayout& l) { return k.floatsInOrder(l, 2, 0); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->floatsInOrder[1](d, s, count, k.range.maximum, k.range.minimum);
           }},
          {"floats.picked", [](const RowKernel& k, const RowLayout& l) { return k.rows->floatsPicked && k.picked(l); },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->floatsPicked(d, s + k.lowest(), count, k.picks, k.range.maximum, k.range.minimum);
           }},
          {"floats.strided", [](const RowKernel& k, const RowLayout&) { return k.rows->floatsStrided != nullptr; },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.rows->floatsStrided(d, s, count, k.strides, k.range.maximum, k.range.minimum);
           }},
          {"floats", [](const RowKernel&, const RowLayout&) { return true; }, &channelRow},
      };
      return list;
    }
  }

  // The operator's 8-bit steps at maximum 255 and minimum 0, in integers. With a = 255 - X and
  // b = 255 - K, max - (X * f + K) is a * b / 255, which the double steps truncate to the floor but
  // at K = 85: there f rounds above 2/3 and X = 195, 198, ..., 252, where a * b / 255 is whole, come
  // out one lower. max - ((X + K) >> 1) is (a + b + 1) >> 1, and the mean of the two, 0 to 255,
  // needs no clamp. CMYKtoRGBRows' vector forms take the same steps.
  static unsigned char level(int x, int k) {
    const int a = 255 - x, b = 255 - k;
    int q = a * b / 255;
    if (b == 170 && a > 0 && a <= 60 && a % 3 == 0) --q;
    return static_cast<unsigned char>((q + ((a + b + 1) >> 1)) >> 1);
  }

 private:
  static constexpr int positions = 64;
  const CMYKtoRGBRows* rows;
  int red, green, blue, cyan, magenta, yellow, black;
  SampleRange<unsigned char> range;
  CMYKtoRGBRows::Picks picks;
  CMYKtoRGBRows::Strides strides;
  std::vector<unsigned char> table;

  static bool inside(int position) { return position >= 0 && position < positions; }

  bool levels() const { return bytes && range.maximum == 255 && range.minimum == 0; }

  int lowest() const { return std::min(std::min(cyan, magenta), std::min(yellow, black)); }
  int highest() const { return std::max(std::max(cyan, magenta), std::max(yellow, black)); }

  // Red, green and blue at 0 to 2 in some order.
  bool packedRGB() const {
    return red >= 0 && green >= 0 && blue >= 0 && red < 3 && green < 3 && blue < 3 && red != green &&
           red + green + blue == 3;
  }

  // Pixels of 4 samples, each pixel's within one run of four, into packed 3-sample pixels.
  bool picked(const RowLayout& layout) const {
    return layout.sourceStep == 4 && layout.destinationStep == 3 && packedRGB() && lowest() >= 0 &&
           highest() - lowest() <= 3;
  }

  // Pixels of 4 samples in CMYK order, into packed RGB (red 0, blue 2) or BGR.
  bool inOrder(const RowLayout& layout, int redAt, int blueAt) const {
    return layout.sourceStep == 4 && layout.destinationStep == 3 && cyan == 0 && magenta == 1 && yellow == 2 &&
           black == 3 && green == 1 && red == redAt && blue == blueAt;
  }
  bool levelsInOrder(const RowLayout& layout, int redAt, int blueAt) const {
    return levels() && rows->levelsInOrder[redAt == 0 ? 0 : 1] && inOrder(layout, redAt, blueAt);
  }
  bool floatsInOrder(const RowLayout& layout, int redAt, int blueAt) const {
    return rows->floatsInOrder[redAt == 0 ? 0 : 1] && inOrder(layout, redAt, blueAt);
  }

  // Byte stores may alias the kernel: positions are read once, into locals.
  static void levelRow(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                       std::ptrdiff_t count) {
    const int red = kernel.red, green = kernel.green, blue = kernel.blue, cyan = kernel.cyan, magenta = kernel.magenta,
              yellow = kernel.yellow, black = kernel.black;
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
      const int k = s[black];
      const unsigned char r = level(s[cyan], k), g = level(s[magenta], k), b = level(s[yellow], k);
      d[red] = r;
      d[green] = g;
      d[blue] = b;
    }
  }

  static void tableRow(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                       std::ptrdiff_t count) {
    const int red = kernel.red, green = kernel.green, blue = kernel.blue, cyan = kernel.cyan, magenta = kernel.magenta,
              yellow = kernel.yellow, black = kernel.black;
    const unsigned char* t = kernel.table.data();
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      const unsigned char* row = t + static_cast<std::size_t>(s[black]) * 256;
      const unsigned char r = row[s[cyan]], g = row[s[magenta]], b = row[s[yellow]];
      d[red] = r;
      d[green] = g;
      d[blue] = b;
    }
  }

  // The operator's own channel steps, without its per-pixel offsets read from the operator.
  static void channelRow(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                         std::ptrdiff_t count) {
    const int red = kernel.red, green = kernel.green, blue = kernel.blue, cyan = kernel.cyan, magenta = kernel.magenta,
              yellow = kernel.yellow, black = kernel.black;
    const SampleRange<unsigned char> range = kernel.range;
    const int max = range.maximum;
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      const S k = s[black];
      const double f = PT::blackFactor(k, max);
      const unsigned char r = PT::channel(s[cyan], k, f, max, range), g = PT::channel(s[magenta], k, f, max, range),
                          b = PT::channel(s[yellow], k, f, max, range);
      d[red] = r;
      d[green] = g;
      d[blue] = b;
    }
  }
};

}  // namespace Vornax
