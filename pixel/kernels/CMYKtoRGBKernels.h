#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"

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
      if (pixels < largeTablePixels || !inside(cyan) || !inside(magenta) || !inside(yellow) || !inside(black) ||
          !inside(red) || !inside(green) || !inside(blue))
        return;
      table.resize(256 * 256);
      unsigned char source[positions] = {}, destination[positions] = {};
      for (int k = 0; k < 256; ++k) {
        for (int x = 0; x < 256; ++x) {
          source[cyan] = source[magenta] = source[yellow] = static_cast<unsigned char>(x);
          source[black] = static_cast<unsigned char>(k);
          pixelOperator.apply(destination, source);
          table[static_cast<std::size_t>(k) * 256 + x] = destination[red];
        }
      }
    } else if (pixels < smallTablePixels) {
      return;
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
      const unsigned char* t = table.data();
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

  static unsigned char channel(float x, float k, double f, int max, float top, float bottom) {
    const double b = max - (static_cast<double>(k) + x) * 0.5;
    const double a = max - (f * x + k);
    const float v = static_cast<float>((b + a) * 0.5);
    return clampLevel(v, top, bottom);
  }
};

}  // namespace Vornax
