#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQKtoCMYKPixelTransformer.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"

namespace Vornax {

// YIQK to CMYK: the operator's steps in the same order and precisions, with the range tests as
// selects. For 8-bit samples the six I and Q products come from per-transform tables of the same
// double products.
template <typename S>
class RowKernel<YIQKtoCMYKPixelTransformer<unsigned char, S>> {
  using PT = YIQKtoCMYKPixelTransformer<unsigned char, S>;

 public:
  RowKernel(const PT& pixelOperator, std::int64_t pixels)
      : y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset),
        k(pixelOperator.kOffset),
        cyan(pixelOperator.cyanOffset),
        magenta(pixelOperator.magentaOffset),
        yellow(pixelOperator.yellowOffset),
        black(pixelOperator.blackOffset) {
    if (pixels < smallTablePixels) return;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    if constexpr (std::is_same<S, unsigned char>::value) {
      products.resize(6 * 256);
      for (int row = 0; row < 3; ++row) {
        for (int v = 0; v < 256; ++v) {
          products[(2 * row) * 256 + v] = coefficients[row][0] * static_cast<double>(v);
          products[(2 * row + 1) * 256 + v] = coefficients[row][1] * static_cast<double>(v);
        }
      }
    }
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
