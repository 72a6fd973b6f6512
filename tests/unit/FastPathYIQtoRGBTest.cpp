#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pixel/YIQCoefficients.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"
#include "pixel/kernels/YIQtoRGBKernels.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side gbr = {ColorSpaceCode::RGB, 3, {2, 0, 1}, 3};
const Side yiq = {ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3};
const Side iqy = {ColorSpaceCode::YIQ, 3, {2, 0, 1}, 3};
const Side yiqPadded = {ColorSpaceCode::YIQ, 3, {0, 1, 2}, 5};
const Side yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4};
const Side kqiy = {ColorSpaceCode::YIQK, 4, {3, 2, 1, 0}, 4};
const Side kyiq = {ColorSpaceCode::YIQK, 4, {1, 2, 3, 0}, 4};
const Side yiqkPlanar = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4, true};

// The integer sums the 8-bit kernels use against the operator's double sum, for every (Y, I, Q):
// floor of the exact double, from which the truncation the operator takes is one step away below zero.
TEST(FastPathYIQIntegerTest, FloorOfEveryTripleMatchesTheDoubleSum) {
  float coefficients[3][2];
  YIQCoefficients::copyTo(coefficients);
  const YIQIntegerCoefficients integers(coefficients);
  ASSERT_TRUE(integers.exact);
  const std::int64_t every = (1 << 24) / scaled(1 << 24);
  for (std::int64_t t = 0; t < (1 << 24); t += every) {
    const int y = static_cast<int>(t & 0xFF), i = static_cast<int>((t >> 8) & 0xFF), q = static_cast<int>(t >> 16);
    for (int row = 0; row < 3; ++row) {
      const double x = (static_cast<double>(i) * coefficients[row][0] + static_cast<double>(q) * coefficients[row][1]) +
                       static_cast<double>(y);
      const int sum = integers.floorSum(row, y, i, q);
      if (sum != std::floor(x)) FAIL() << "row " << row << " (" << y << ", " << i << ", " << q << "): " << sum;
    }
  }
}

// A coefficient finer than 2^-25 has no integer form; the kernels then keep the double sums.
TEST(FastPathYIQIntegerTest, CoefficientsOffTheGridAreNotExact) {
  float coefficients[3][2];
  YIQCoefficients::copyTo(coefficients);
  coefficients[1][0] = 0.1f;  // lowest set bit 2^-27
  EXPECT_FALSE(YIQIntegerCoefficients(coefficients).exact);
  coefficients[1][0] = 3.0f;  // 3 * 2^25 needs 27 bits
  EXPECT_FALSE(YIQIntegerCoefficients(coefficients).exact);
}

// Every 8-bit (Y, I, Q) through the integer lanes where the rescale is not a plain clamp: windows
// (one reaching the top level, where a sum above 255 still rises), fewer destination levels, and
// 4-sample pixels with the samples in other orders.
TEST(FastPathYIQtoRGBTest, EveryTripleThroughWindowsDepthsAndLayouts) {
  struct Case {
    const char* name;
    Side to, from;
    Window window;
    int bits;
  };
  const Case cases[] = {
      {"window 100 at 128", rgb, yiq, {100, 128}, 8},
      {"window 56 at 227, up to 255", gbr, iqy, {56, 227}, 8},
      {"6-bit destination", rgb, yiq, {}, 6},
      {"1-bit destination, window 23 at 77", rgb, kqiy, {23, 77}, 1},
      {"YIQK, K first", gbr, kyiq, {}, 8},
  };
  const std::int64_t triples = 1 << 24;
  const std::int64_t every = triples / scaled(triples);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Side& from = c.from;
    const int code = from.code;
    Comparison<YIQtoRGBFactoryImp, unsigned char> yiqComparison;
    Comparison<YIQKtoRGBFactoryImp, unsigned char> yiqkComparison;
    auto run = [&](auto& comparison) {
      comparison.to = c.to;
      comparison.to.bits = c.bits;
      comparison.from = from;
      comparison.window = c.window;
      comparison.shape = {4096, static_cast<int>(triples / every / 4096), 0, 0, 0, 0};
      comparison.run(1, [&](std::size_t index, std::mt19937&) {
        const std::int64_t triple = static_cast<std::int64_t>(index / from.samplesPerPixel) * every;
        const int position = static_cast<int>(index % from.samplesPerPixel);
        for (int channel = 0; channel < 3; ++channel)
          if (from.offsets[channel] == position) return static_cast<unsigned char>(triple >> (8 * channel));
        return static_cast<unsigned char>(triple);  // K: read by nothing
      });
    };
    if (code == ColorSpaceCode::YIQ)
      run(yiqComparison);
    else
      run(yiqkComparison);
  }
}

template <typename S>
class FastPathYIQtoRGBTypedTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathYIQtoRGBTypedTest, SourceTypes);

// Pixels whose named samples start past position 0 or end before the last: the wide loads must stay
// inside them at the start and at the end of the raster.
TYPED_TEST(FastPathYIQtoRGBTypedTest, LoadsStayInsideTheNamedSamples) {
  const Side high = {ColorSpaceCode::YIQK, 4, {1, 2, 3, 3}, 4};
  const Side middle = {ColorSpaceCode::YIQK, 4, {2, 1, 2, 1}, 4};
  const Side gap = {ColorSpaceCode::YIQ, 3, {1, 3, 2}, 5};
  compareTightSource<YIQKtoRGBFactoryImp, TypeParam>(rgb, high, 64, 64, 1);
  compareTightSource<YIQKtoRGBFactoryImp, TypeParam>(gbr, middle, 67, 63, 2);
  compareTightSource<YIQtoRGBFactoryImp, TypeParam>(rgb, gap, 129, 33, 3);
  compareTightSource<YIQtoRGBFactoryImp, TypeParam>(rgb, yiqPadded, 64, 65, 4);
  compareTightSource<YIQtoRGBFactoryImp, TypeParam>(gbr, iqy, 1001, 5, 5);
}

// Random samples (for floats: NaN, infinities, huge and fractional values among them) over every
// layout the wide lanes take, odd widths, padded rows and every start alignment, with and without
// windows and at fewer destination levels.
TYPED_TEST(FastPathYIQtoRGBTypedTest, RandomPixelsInEveryLayout) {
  struct Layout {
    Side to, from;
  };
  const Layout layouts[] = {{rgb, yiq},  {gbr, iqy},  {rgb, yiqPadded}, {gbr, yiqk},
                            {rgb, kqiy}, {rgb, kyiq}, {gbr, yiqkPlanar}};
  const Window windows[] = {{}, {100, 128}, {56, 227}, {700, 100}};
  const std::int64_t pixels = scaled(10000000);
  std::int64_t done = 0;
  int i = 0;
  for (Shape shape : randomShapes(pixels, 7000, sizeof(TypeParam))) {
    if (done >= pixels) break;
    if (i % 16 == 0) shape.height = std::max(shape.height, (1 << 18) / shape.width + 1);
    done += static_cast<std::int64_t>(shape.width) * shape.height;
    const Layout& layout = layouts[i % 7];
    auto run = [&](auto& comparison) {
      comparison.to = layout.to;
      comparison.to.bits = i % 5 == 2 ? 6 : 8;
      comparison.from = layout.from;
      comparison.window = windows[(i / 7) % 4];
      comparison.shape = shape;
      comparison.run(7000 + i);
    };
    if (layout.from.code == ColorSpaceCode::YIQ) {
      Comparison<YIQtoRGBFactoryImp, TypeParam> comparison;
      run(comparison);
    } else {
      Comparison<YIQKtoRGBFactoryImp, TypeParam> comparison;
      run(comparison);
    }
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}

// Every combination of special float samples in Y, I and Q: signed zeros, NaN, infinities, the
// largest and a subnormal value, and values just below and above levels where the rounding to
// single precision decides the level.
TEST(FastPathYIQtoRGBTest, SpecialFloatSamplesInEveryChannel) {
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            -0.5f,
                            0.99999994f,
                            254.99998f,
                            255.00002f,
                            128.0f,
                            -300.0f};
  const int count = sizeof(specials) / sizeof(specials[0]);
  for (const Window& window : {Window{}, Window{100, 128}}) {
    for (const Side& from : {yiq, kqiy, yiqkPlanar}) {
      auto fill = [&](std::size_t index, std::mt19937&) {
        const std::size_t pixel = from.planar ? index % (count * count * count) : index / from.samplesPerPixel;
        const int channel =
            static_cast<int>(from.planar ? index / (count * count * count) : index % from.samplesPerPixel);
        int which = 0;  // the sample's place among Y, I and Q, by position
        while (which < 3 && from.offsets[which] != channel) ++which;
        int digit = static_cast<int>(pixel % (count * count * count));
        for (int k = 0; k < which && k < 3; ++k) digit /= count;
        return specials[digit % count];
      };
      const auto compare = [&](auto imp, const Side& to) {
        Comparison<decltype(imp), float> comparison;
        comparison.to = to;
        comparison.from = from;
        comparison.window = window;
        comparison.shape = {count * count * count, 1, 0, 0, 0, 0};
        comparison.run(1, fill);
      };
      if (from.code == ColorSpaceCode::YIQ)
        compare(YIQtoRGBFactoryImp(), rgb);
      else
        compare(YIQKtoRGBFactoryImp(), gbr);
    }
  }
}

// An operator configured as a transform leaves it: a one-pixel transform of the layout, window and depth.
template <typename Imp, typename S>
struct ConfiguredOperator {
  using PT = typename Imp::template Operator<unsigned char, S>;
  ColorSpaceTransformer<PT> transformer;
  std::vector<S> source;
  std::vector<unsigned char> destination;

  ConfiguredOperator(Side to, const Side& from, Window window, int bits) {
    to.bits = bits;
    // A pixel on either side: offsets may name samples of the pixel before or after.
    source.assign(3 * static_cast<std::size_t>(from.samplesPerPixel), S());
    destination.assign(static_cast<std::size_t>(to.samplesPerPixel), 0);
    transformer.setSource(source.data() + from.samplesPerPixel, {1, 1},
                          from.samplesPerPixel * static_cast<int>(sizeof(S)), describe(from, sampleTypeOf<S>(), 0));
    transformer.setDestination(destination.data(), {1, 1}, to.samplesPerPixel, describe(to, SampleType::UInt8, 0));
    transformer.setSourceRangeWidth(window.width);
    transformer.setSourceRangeCenter(window.center);
    transformer.transform();
  }

  const PT& op() const { return transformer.pixelOperator; }
};

// Every variant of the kernel, alone, on every runnable target, against `apply` pixel by pixel over
// `source`: in pieces of every length up to a few vectors and some long ones (so tails and every
// start alignment), then each of the short pieces again from a block holding exactly its named
// samples (a load past them is an overrun the sanitizer build reports). Canary bytes between pieces
// and at the end stay untouched. `lanes`: the vector variant must take this layout on vector targets.
template <typename PT, typename S>
void compareEveryVariant(const PT& op, const std::vector<S>& samples, int sourceStep, int destinationStep, bool lanes) {
  int lowest = op.yOffset, highest = op.yOffset;
  for (int o : {op.iOffset, op.qOffset}) {
    lowest = std::min(lowest, o);
    highest = std::max(highest, o);
  }
  // Named samples may lie before a pixel's start or past its step: the first pixel starts after
  // the room the first one reaches back, the last ends with the last named sample.
  const S* source = samples.data() + std::max(0, -lowest);
  const std::ptrdiff_t pixels =
      (static_cast<std::ptrdiff_t>(samples.size()) - std::max(0, -lowest) - std::max(highest + 1, sourceStep)) /
          sourceStep +
      1;
  std::vector<std::ptrdiff_t> pieces;
  for (std::ptrdiff_t at = 0, k = 0; at < pixels; ++k) {
    const std::ptrdiff_t length =
        std::min<std::ptrdiff_t>(pixels - at, k % 80 < 70 ? 1 + k % 80 : 1021 + 512 * (k % 3));
    pieces.push_back(length);
    at += length;
  }
  // A gap of one destination pixel after each piece holds canaries.
  std::vector<unsigned char> expected((pixels + static_cast<std::ptrdiff_t>(pieces.size())) * destinationStep, 0xA5);
  std::ptrdiff_t from = 0, to = 0;
  for (std::ptrdiff_t length : pieces) {
    for (std::ptrdiff_t n = 0; n < length; ++n)
      op.apply(&expected[(to + n) * destinationStep], source + (from + n) * sourceStep);
    from += length;
    to += length + 1;
  }
  for (SimdTarget target : SimdTarget::runnable()) {
    const RowLayout layout = {destinationStep, sourceStep, std::int64_t{1} << 22, target};
    if (lanes && !target.isFallback()) {
      EXPECT_TRUE(ChosenRow<PT>(op, layout, 0).ready()) << target.name();
    }
    for (int v = 0; v < ChosenRow<PT>::variantCount(); ++v) {
      const ChosenRow<PT> row(op, layout, v);
      if (!row.ready()) continue;
      if (target != SimdTarget::runnable().front() && row.name() != std::string("lanes")) continue;  // scalar forms
      SCOPED_TRACE(std::string(target.name()) + ", " + row.name());
      std::vector<unsigned char> fast(expected.size(), 0xA5);
      from = to = 0;
      for (std::ptrdiff_t length : pieces) {
        row.run(&fast[to * destinationStep], destinationStep, source + from * sourceStep, sourceStep, length);
        from += length;
        to += length + 1;
      }
      for (std::size_t at = 0; at < fast.size(); ++at)
        if (fast[at] != expected[at])
          FAIL() << "byte " << at << " of " << fast.size() << ": " << int(fast[at]) << ", apply " << int(expected[at]);
      from = to = 0;
      for (std::size_t k = 0; k < pieces.size() && k < 70; ++k) {
        const std::ptrdiff_t length = pieces[k];
        const std::size_t span = static_cast<std::size_t>((length - 1) * sourceStep + highest - lowest + 1);
        std::unique_ptr<S[]> block(new S[span]);
        std::copy(source + from * sourceStep + lowest, source + from * sourceStep + lowest + span, block.get());
        std::vector<unsigned char> out(static_cast<std::size_t>(length * destinationStep), 0xA5);
        row.run(out.data(), destinationStep, block.get() - lowest, sourceStep, length);
        const auto first = expected.begin() + to * destinationStep;
        if (!std::equal(out.begin(), out.end(), first)) FAIL() << "tight piece of " << length << " pixels";
        from += length;
        to += length + 1;
      }
    }
  }
}

struct VariantCase {
  const char* name;
  Side to, from;
  Window window;
  int bits;
  bool lanes;  // taken by the vector variant
};

const VariantCase variantCases[] = {
    {"YIQ", rgb, yiq, {}, 8, true},
    {"YIQ, window 100 at 128", gbr, yiq, {100, 128}, 8, true},
    {"YIQ, window 56 at 227, up to 255", rgb, iqy, {56, 227}, 8, true},
    {"6-bit destination", rgb, yiq, {}, 6, true},
    {"1-bit destination, window 23 at 77", gbr, kqiy, {23, 77}, 1, true},
    {"YIQK", rgb, yiqk, {}, 8, true},
    {"YIQK, K first", gbr, kyiq, {}, 8, true},
    {"YIQK, Y at 1: the first sample unnamed", rgb, {ColorSpaceCode::YIQK, 4, {1, 2, 3, 3}, 4}, {}, 8, true},
    {"YIQK, the last sample unnamed", rgb, {ColorSpaceCode::YIQK, 4, {2, 1, 0, 0}, 4}, {700, 100}, 8, true},
    {"YIQ, Y from the pixel before", gbr, {ColorSpaceCode::YIQ, 3, {-1, 0, 1}, 3}, {}, 8, true},
    {"YIQ, Q from the pixel after", rgb, {ColorSpaceCode::YIQ, 3, {1, 2, 3}, 3}, {}, 8, true},
    {"YIQK, samples of two pixels", rgb, {ColorSpaceCode::YIQK, 4, {-4, 0, -4, 1}, 4}, {}, 8, false},
    {"YIQK, samples of two pixels, Y first", rgb, {ColorSpaceCode::YIQK, 4, {0, -4, -3, 0}, 4}, {}, 8, false},
    {"padded: 5 samples a pixel", rgb, yiqPadded, {}, 8, false},
};

template <typename Imp, typename S, typename Fill>
void compareCase(const VariantCase& c, std::int64_t pixels, int destinationStep, Fill fill) {
  const ConfiguredOperator<Imp, S> configured(c.to, c.from, c.window, c.bits);
  std::vector<S> source(static_cast<std::size_t>(pixels) * c.from.samplesPerPixel);
  std::mt19937 random(7);
  for (std::size_t n = 0; n < source.size(); ++n) source[n] = fill(n, random);
  compareEveryVariant(configured.op(), source, c.from.samplesPerPixel, destinationStep,
                      c.lanes && destinationStep == 3);
}

// Every variant on every target over every 8-bit (Y, I, Q) at each window and depth, and over one in
// 61 in the other layouts.
TEST(YIQtoRGBVariantsTest, EveryTripleThroughEveryVariant) {
  const std::int64_t triples = 1 << 24;
  for (const VariantCase& c : variantCases) {
    SCOPED_TRACE(c.name);
    // The sums depend on the window and depth; other layouts differ only in their loads and stores.
    const bool layoutOnly = c.window.width == FLT_MAX && c.bits == 8 && &c != variantCases;
    const std::int64_t every = triples / scaled(layoutOnly ? triples / 61 : triples);
    const auto fill = [&](std::size_t index, std::mt19937&) {
      const std::int64_t triple = static_cast<std::int64_t>(index / c.from.samplesPerPixel) * every;
      const int position = static_cast<int>(index % c.from.samplesPerPixel);
      const int step = c.from.samplesPerPixel;
      for (int channel = 0; channel < 3; ++channel)
        if ((c.from.offsets[channel] % step + step) % step == position)
          return static_cast<unsigned char>(triple >> (8 * channel));
      return static_cast<unsigned char>(triple);  // K, padding: read by nothing
    };
    if (c.from.code == ColorSpaceCode::YIQ)
      compareCase<YIQtoRGBFactoryImp, unsigned char>(c, triples / every, 3, fill);
    else
      compareCase<YIQKtoRGBFactoryImp, unsigned char>(c, triples / every, 3, fill);
    if (::testing::Test::HasFailure()) return;
  }
}

// Random float samples (NaN, infinities, huge and fractional values among them) through every variant
// on every target, and 8-bit ones into 4-byte destination pixels, which only the scalar forms take.
TEST(YIQtoRGBVariantsTest, RandomSamplesThroughEveryVariant) {
  const std::int64_t pixels = scaled(1 << 20);
  for (const VariantCase& c : variantCases) {
    SCOPED_TRACE(c.name);
    const auto fill = [](std::size_t, std::mt19937& random) { return randomSample<float>(random); };
    const auto bytes = [](std::size_t, std::mt19937& random) { return randomSample<unsigned char>(random); };
    if (c.from.code == ColorSpaceCode::YIQ) {
      compareCase<YIQtoRGBFactoryImp, float>(c, pixels, 3, fill);
      compareCase<YIQtoRGBFactoryImp, unsigned char>(c, pixels / 16, 4, bytes);
    } else {
      compareCase<YIQKtoRGBFactoryImp, float>(c, pixels, 3, fill);
      compareCase<YIQKtoRGBFactoryImp, unsigned char>(c, pixels / 16, 4, bytes);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
