#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQKtoCMYKPixelTransformer.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQKtoCMYKByteLanes.h"

namespace Vornax {

// YIQK to CMYK rows: vector lanes into 4-byte destinations that take all four positions (the
// exact integer form of YIQKtoCMYKByteLanes for 8-bit samples, the operator's double steps for
// float ones), then the operator's own arithmetic pixel by pixel, the I and Q products of 8-bit
// samples from per-transform tables of the same double products.
template <typename S>
class RowKernel<YIQKtoCMYKPixelTransformer<unsigned char, S>> {
  using PT = YIQKtoCMYKPixelTransformer<unsigned char, S>;
  static constexpr bool eightBit = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;

  RowKernel(const PT& pixelOperator, const RowLayout& layout)
      : y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset),
        k(pixelOperator.kOffset),
        cyan(pixelOperator.cyanOffset),
        magenta(pixelOperator.magentaOffset),
        yellow(pixelOperator.yellowOffset),
        black(pixelOperator.blackOffset),
        rows(&YIQKtoCMYKRows::of(layout.target)) {
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    const int to[4] = {cyan, magenta, yellow, black};
    const int from[4] = {y, i, q, k};
    everyPosition = true;
    for (int c = 0; c < 4; ++c) {
      everyPosition = everyPosition && to[c] >= 0 && to[c] < 4;
      for (int e = c + 1; e < 4; ++e) everyPosition = everyPosition && to[c] != to[e];
    }
    lowest = std::min(std::min(y, i), std::min(q, k));
    highest = std::max(std::max(y, i), std::max(q, k));
    sourcePermutation = lowest == 0 && highest == 3 && (1 << y | 1 << i | 1 << q | 1 << k) == 15;
    for (int c = 0; c < 4; ++c) {
      bytes.from[c] = 8 * from[c];
      bytes.to[c] = floats.to[c] = 8 * to[c];
      floats.from[c] = from[c];
    }
    floats.from[1] = std::min(i, q);  // as the float lanes weigh them
    floats.from[2] = std::max(i, q);
    floats.step = layout.sourceStep;
    if (sourcePermutation) orderedFloats = rows->floats[y][k];
    if constexpr (eightBit) {
      const YIQKtoCMYKByteLanes lanes(pixelOperator.iqCoefficients);
      exact = lanes.exact();
      lanes.fill(bytes);
      if (!byteLanesFit(*this, layout) && layout.pixels >= smallTablePixels) {
        products.resize(std::size_t{6} * 256);
        for (int row = 0; row < 3; ++row) {
          for (int v = 0; v < 256; ++v) {
            products[(2 * row) * 256 + v] = coefficients[row][0] * static_cast<double>(v);
            products[(2 * row + 1) * 256 + v] = coefficients[row][1] * static_cast<double>(v);
          }
        }
      }
    } else {
      // The lanes weigh the lower of the I and Q positions first: a sum of two is the same either way round.
      const bool swapped = i > q;
      for (int row = 0; row < 3; ++row) {
        floats.w[row][0] = coefficients[row][swapped ? 1 : 0];
        floats.w[row][1] = coefficients[row][swapped ? 0 : 1];
      }
    }
  }

  static RowVariantList<RowKernel, S> variants() {
    static constexpr RowVariant<RowKernel, S> list[] = {
        {"byte lanes", &byteLanesFit, &byteLanesRow},
        {"float lanes", &floatLanesFit, &floatLanesRow},
        {"float gathers", &floatGathersFit, &floatGathersRow},
        {"product tables", [](const RowKernel& kernel, const RowLayout&) { return !kernel.products.empty(); },
         &productTablesRow},
        {"plain", [](const RowKernel&, const RowLayout&) { return true; }, &plainRow},
    };
    return list;
  }

  bool writes(int position) const {
    return position == cyan || position == magenta || position == yellow || position == black;
  }

 private:
  int y, i, q, k, cyan, magenta, yellow, black;
  float coefficients[3][2] = {};
  const YIQKtoCMYKRows* rows;
  bool everyPosition = false;      // the destination positions are 0..3, each once
  bool sourcePermutation = false;  // so are the source positions
  int lowest = 0, highest = 0;     // source positions
  bool exact = false;              // the byte lanes' argument covers the coefficients
  YIQKtoCMYKRows::Bytes bytes = {};
  YIQKtoCMYKRows::Floats floats = {};
  std::ptrdiff_t (*orderedFloats)(unsigned char*, const float*, std::ptrdiff_t,
                                  const YIQKtoCMYKRows::Floats&) = nullptr;  // the float lanes for these positions
  std::vector<double> products;

  static bool byteLanesFit(const RowKernel& kernel, const RowLayout& layout) {
    return eightBit && kernel.exact && kernel.everyPosition && layout.destinationStep == 4 && layout.sourceStep == 4 &&
           kernel.lowest >= 0 && kernel.highest < 4;
  }

  static bool floatLanesFit(const RowKernel& kernel, const RowLayout& layout) {
    return !eightBit && kernel.everyPosition && kernel.sourcePermutation && layout.destinationStep == 4 &&
           layout.sourceStep == 4;
  }

  // Gather indices are 32-bit: lane times step plus position.
  static bool floatGathersFit(const RowKernel& kernel, const RowLayout& layout) {
    return !eightBit && kernel.everyPosition && layout.destinationStep == 4 && kernel.lowest >= 0 &&
           layout.sourceStep < (1 << 20) && kernel.highest < (1 << 20);
  }

  // The vector lanes read whole 4-byte pixels: a source that holds only the named span may end
  // before the last pixel's fourth byte or begin after the first pixel's first, so those pixels
  // take the operator's arithmetic.
  static void byteLanesRow(const RowKernel& kernel, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (eightBit) {
      std::ptrdiff_t n = kernel.lowest > 0 ? std::min<std::ptrdiff_t>(count, 1) : 0;
      const std::ptrdiff_t end = kernel.highest < 3 ? count - 1 : count;
      if (end > n) n += kernel.rows->bytes(d + 4 * n, s + 4 * n, end - n, kernel.bytes);
      plainRow(kernel, d, 4, s, 4, std::min<std::ptrdiff_t>(count, kernel.lowest > 0 ? 1 : 0));
      plainRow(kernel, d + 4 * n, 4, s + 4 * n, 4, count - n);
    }
  }

  static void floatLanesRow(const RowKernel& kernel, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (!eightBit) {
      const std::ptrdiff_t n = kernel.orderedFloats(d, s, count, kernel.floats);
      plainRow(kernel, d + 4 * n, 4, s + 4 * n, 4, count - n);
    }
  }

  static void floatGathersRow(const RowKernel& kernel, unsigned char* d, int, const S* s, int sStep,
                              std::ptrdiff_t count) {
    if constexpr (!eightBit) {
      const std::ptrdiff_t n = kernel.rows->gathered(d, s, count, kernel.floats);
      plainRow(kernel, d + 4 * n, 4, s + n * sStep, sStep, count - n);
    }
  }

  // `sums(s, iq)` gives each row's w0 I + w1 Q of the pixel at s. Byte stores may alias the
  // kernel: what the loop needs is read once, into locals.
  template <typename Sums>
  static void eachPixel(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                        std::ptrdiff_t count, Sums sums) {
    const int y = kernel.y, k = kernel.k, cyan = kernel.cyan, magenta = kernel.magenta, yellow = kernel.yellow,
              black = kernel.black;
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
      double iq[3];
      sums(s, iq);
      const YIQKtoCMYKArithmetic::Outputs out = YIQKtoCMYKArithmetic::pixel<eightBit>(s[y], iq[0], iq[1], iq[2], s[k]);
      d[cyan] = out.cyan;
      d[magenta] = out.magenta;
      d[yellow] = out.yellow;
      d[black] = out.black;
    }
  }

  static void productTablesRow(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                               std::ptrdiff_t count) {
    const double* p = kernel.products.data();
    const int i = kernel.i, q = kernel.q;
    eachPixel(kernel, d, dStep, s, sStep, count, [p, i, q](const S* pixel, double(&iq)[3]) {
      const int vi = static_cast<int>(pixel[i]), vq = static_cast<int>(pixel[q]);
      iq[0] = p[vi] + p[256 + vq];
      iq[1] = p[512 + vi] + p[768 + vq];
      iq[2] = p[1024 + vi] + p[1280 + vq];
    });
  }

  // Does almost everything, the operator's own products included.
  static void plainRow(const RowKernel& kernel, unsigned char* d, int dStep, const S* s, int sStep,
                       std::ptrdiff_t count) {
    const int i = kernel.i, q = kernel.q;
    float w[3][2];
    std::copy(&kernel.coefficients[0][0], &kernel.coefficients[0][0] + 6, &w[0][0]);
    eachPixel(kernel, d, dStep, s, sStep, count, [&w, i, q](const S* pixel, double(&iq)[3]) {
      const double vi = pixel[i], vq = pixel[q];
      for (int row = 0; row < 3; ++row) iq[row] = w[row][0] * vi + w[row][1] * vq;
    });
  }
};

}  // namespace Vornax
