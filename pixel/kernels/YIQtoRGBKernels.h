#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQtoRGBPixelTransformers.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"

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
      for (int v = -sumBound; v < sumBound; ++v) levels[v + sumBound] = pixelOperator.rescale(v);
    } else {
      floats.fill(pixelOperator);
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
};

}  // namespace Vornax
