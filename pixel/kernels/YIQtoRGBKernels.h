#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/YIQtoRGBPixelTransformers.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"
#include "pixel/kernels/YIQtoRGBRows.h"

namespace Vornax {

// YIQ and YIQK to RGB: (I a + Q b) + Y per channel in double, as the operator sums it. For 8-bit
// samples the vector lanes take the exact integer floor of that sum (YIQIntegerCoefficients.h), then
// a table of the operator's rescale over every sum 8-bit samples reach; the scalar table form takes
// the same double products from per-transform tables. Float samples take the double sums in
// vector lanes, or FloatMap's rescale pixel by pixel. The vector rows (YIQtoRGBRows) write packed
// 3-byte pixels, red, green and blue at 0, 1 and 2 in some order.
template <typename S, typename Source>
class RowKernel<InverseYIQPixelTransformer<unsigned char, S, Source>> {
  using PT = InverseYIQPixelTransformer<unsigned char, S, Source>;
  static constexpr bool bytes = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;

  RowKernel(const PT& pixelOperator, const RowLayout& layout)
      : op(&pixelOperator),
        red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        y(pixelOperator.yOffset),
        i(pixelOperator.iOffset),
        q(pixelOperator.qOffset) {
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) coefficients[row][column] = pixelOperator.iqCoefficients[row][column];
    const int lowest = this->lowest(), highest = this->highest();
    const int to[3] = {red, green, blue};
    YIQtoRGBRows::Samples& at = bytes ? integerRows.at : floatRows.at;
    at = {layout.sourceStep, highest - lowest + 1, y - lowest, i - lowest, q - lowest};
    const bool picked = !(at.y == 0 && at.i == 1 && at.q == 2);
    const bool packed = layout.destinationStep == 3 && fitsPacked() && !layout.target.isFallback();
    const int step = layout.sourceStep;
    // The lanes read a pixel's `step` samples from its lowest named one. Offsets may reach into the
    // pixel before or after, so the test is the span, not the highest offset.
    if constexpr (bytes) {
      const YIQIntegerCoefficients integers(pixelOperator.iqCoefficients);
      const bool lanes = packed && integers.exact && (step == 3 || step == 4) && highest - lowest < step;
      // Full ranges: the rescale of a sum is the sum held to 0..255, with no table to build.
      const bool clamps = pixelOperator.sourceRange.minimum == 0 && pixelOperator.scale == 1.0f &&
                          pixelOperator.destinationRange.minimum == 0 && pixelOperator.destinationRange.maximum == 255;
      if (!(lanes && clamps)) {
        if (layout.pixels < smallTablePixels) return;
        buildLevels(pixelOperator);
        if (!(lanes && flatBelowZero)) {
          buildProducts();
          return;
        }
      }
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
          integerRows.high[to[row]][column] = integers.high[row][column];
          integerRows.low[to[row]][column] = integers.low[row][column];
        }
      integerRows.levels = clamps ? nullptr : levels.data() + sumBound;
      YIQtoRGBRows::prepare(integerRows);
      byteRow = YIQtoRGBRows::of(layout.target).bytes[step - 3][picked][!clamps];
      start = lowest;
    } else {
      floats.fill(pixelOperator, layout.target);
      const bool planes = step == 1, pixels = (step == 3 || step == 4) && highest - lowest < step;
      if (packed && floats.minimum == 0 && (planes || pixels)) {
        for (int row = 0; row < 3; ++row) {
          floatRows.a[to[row]] = coefficients[row][0];
          floatRows.b[to[row]] = coefficients[row][1];
        }
        floatRows.low = floats.sourceMinimum;
        floatRows.scale = floats.scale;
        floatRows.base = floats.destinationMinimum;
        floatRows.maximum = floats.maximum;
        // (x - 0) * 1 + 0 only turns -0 into +0, which clamps to the same level.
        const bool rescaled = !(floats.sourceMinimum == 0 && floats.scale == 1 && floats.destinationMinimum == 0);
        if (planes) at = {1, 1, y, i, q};
        YIQtoRGBRows::prepare(floatRows);
        floatRow = YIQtoRGBRows::of(layout.target).floats[planes ? 0 : step - 2][picked && !planes][rescaled];
        start = planes ? 0 : lowest;
      }
    }
  }

  static RowVariantList<RowKernel, S> variants() {
    if constexpr (bytes) {
      static constexpr RowVariant<RowKernel, S> list[] = {
          {"lanes", [](const RowKernel& k, const RowLayout&) { return k.byteRow != nullptr; }, &integerLanes},
          {"table", [](const RowKernel& k, const RowLayout&) { return !k.products.empty(); }, &tableRow},
          {"plain", [](const RowKernel&, const RowLayout&) { return true; }, &plainRow},
      };
      return list;
    } else {
      static constexpr RowVariant<RowKernel, S> list[] = {
          {"lanes", [](const RowKernel& k, const RowLayout&) { return k.floatRow != nullptr; }, &floatLanes},
          {"plain", [](const RowKernel&, const RowLayout&) { return true; }, &mapRow},
      };
      return list;
    }
  }

  bool writes(int position) const { return position == red || position == green || position == blue; }

 private:
  // |(I a + Q b) + Y| stays below 1000 for 8-bit samples.
  static constexpr int sumBound = 1024;
  // Widest alignment first: the vector rows' tables.
  YIQtoRGBRows::Integers integerRows = {};
  YIQtoRGBRows::Floats floatRows = {};
  const PT* op;  // the configured operator, which outlives the transform's rows
  YIQtoRGBRows::ByteRow byteRow = nullptr;
  YIQtoRGBRows::FloatRow floatRow = nullptr;
  std::vector<double> products;       // [2 row + column][sample]: sample times coefficient
  std::vector<unsigned char> levels;  // the rescale of every sum from -sumBound
  FloatMap floats;
  float coefficients[3][2] = {};
  int red, green, blue, y, i, q;
  int start = 0;               // the vector rows read from the lowest named sample
  bool flatBelowZero = false;  // then the floor of a negative sum may stand for its truncation

  void buildProducts() {
    products.resize(std::size_t{6} * 256);
    for (int row = 0; row < 3; ++row) {
      for (int v = 0; v < 256; ++v) {
        products[(2 * row) * 256 + v] = static_cast<double>(v) * coefficients[row][0];
        products[(2 * row + 1) * 256 + v] = static_cast<double>(v) * coefficients[row][1];
      }
    }
  }

  void buildLevels(const PT& pixelOperator) {
    levels.resize(2 * static_cast<std::size_t>(sumBound));
    for (int v = -sumBound; v < sumBound; ++v) levels[v + sumBound] = pixelOperator.rescale(v);
    flatBelowZero = true;
    for (int v = -sumBound; v <= 0; ++v) flatBelowZero = flatBelowZero && levels[v + sumBound] == levels[sumBound];
  }

  static void integerLanes(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (bytes) k.byteRow(d, s + k.start, count, k.integerRows);
  }

  static void floatLanes(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (!bytes) k.floatRow(d, s + k.start, count, k.floatRows);
  }

  // The operator's double products from tables, its sum, and its rescale of the truncated sum.
  static void tableRow(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    // Byte stores may alias members: positions are read once, into locals.
    const int red = k.red, green = k.green, blue = k.blue, y = k.y, i = k.i, q = k.q;
    const double* p = k.products.data();
    const unsigned char* level = k.levels.data() + sumBound;
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
      const int vi = s[i], vq = s[q];
      const double vy = s[y];
      const unsigned char r = level[static_cast<int>(PT::channelSum(p[vi], p[256 + vq], vy))];
      const unsigned char g = level[static_cast<int>(PT::channelSum(p[512 + vi], p[768 + vq], vy))];
      const unsigned char b = level[static_cast<int>(PT::channelSum(p[1024 + vi], p[1280 + vq], vy))];
      d[red] = r;
      d[green] = g;
      d[blue] = b;
    }
  }

  // Does almost everything but is slow.
  static void plainRow(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    const PT& op = *k.op;
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) op.apply(d, s);
  }

  // The operator's sums, then FloatMap's straight-line rescale.
  static void mapRow(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    const int red = k.red, green = k.green, blue = k.blue, y = k.y, i = k.i, q = k.q;
    const FloatMap floats = k.floats;
    float c[3][2];
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) c[row][column] = k.coefficients[row][column];
    for (std::ptrdiff_t n = 0; n < count; ++n, d += dStep, s += sStep) {
      const double vy = s[y], vi = s[i], vq = s[q];
      const unsigned char r = floats(PT::channelSum(vi * c[0][0], vq * c[0][1], vy));
      const unsigned char g = floats(PT::channelSum(vi * c[1][0], vq * c[1][1], vy));
      const unsigned char b = floats(PT::channelSum(vi * c[2][0], vq * c[2][1], vy));
      d[red] = r;
      d[green] = g;
      d[blue] = b;
    }
  }

  int highest() const { return y > i ? (y > q ? y : q) : (i > q ? i : q); }
  int lowest() const { return y < i ? (y < q ? y : q) : (i < q ? i : q); }

  // Red, green and blue at positions 0, 1 and 2 in some order.
  bool fitsPacked() const {
    return red >= 0 && green >= 0 && blue >= 0 && red < 3 && green < 3 && blue < 3 && red != green &&
           red + green + blue == 3;
  }
};

}  // namespace Vornax
