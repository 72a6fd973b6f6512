// Every row variant of the grey kernels, on every target this machine runs, against the operator's
// plain `apply`: each variant is forced alone, whichever one a layout would pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/kernels/GrayscaleKernels.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "tests/unit/TestScale.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {
namespace {

using conversion_test::describe;

struct Layout {
  std::vector<int> offsets;  // red, green, blue
  int samplesPerPixel;
};

struct Window {
  float minimum, maximum;  // the source range; minimum > maximum: the full range
};
const Window fullRange = {1, 0};

template <typename PT>
PT configured(const ImageBufferInfo& destination, const ImageBufferInfo& source, Window window) {
  PT op;
  op.configure(destination, source);
  if (window.minimum <= window.maximum) {
    using S = typename PT::SourceSample;
    op.sourceRange.set(static_cast<S>(window.minimum), static_cast<S>(window.maximum));
    op.updateScale();
  }
  return op;
}

// Rows of `count` pixels at `start` pixels into `source` (pixel step sStep), into a destination of
// step dStep whose pixels, gaps and 16 trailing bytes start as canaries: each variant's bytes must be
// exactly those of `apply` pixel by pixel. Counts cover empty and short rows, every tail below a
// 16-pixel block and unaligned starts (a long row starts at pixel 1 only). `scalarFormsOnce` runs the
// kernel's scalar forms, the same code on every target, on the first only. `transformPixels`, when
// set, is the size of the transform the rows are chosen for (the source's pixels otherwise). Returns
// the variants that ran.
template <typename PT>
int expectEveryVariantMatchesApply(int line, const PT& op, int dStep, int sStep,
                                   const std::vector<typename PT::SourceSample>& source,
                                   const std::vector<std::ptrdiff_t>& counts, bool scalarFormsOnce = false,
                                   std::int64_t transformPixels = 0) {
  SCOPED_TRACE(line);
  using S = typename PT::SourceSample;
  const std::int64_t pixels = static_cast<std::int64_t>(source.size()) / sStep;
  int ran = 0;
  for (SimdTarget target : SimdTarget::runnable()) {
    const RowLayout layout = {dStep, sStep, transformPixels ? transformPixels : pixels, target};
    for (int i = 0; i < ChosenRow<PT>::variantCount(); ++i) {
      const ChosenRow<PT> row(op, layout, i);
      if (!row.ready()) continue;
      const std::string name = row.name();
      if (scalarFormsOnce && (name == "table" || name == "plain") && target != SimdTarget::runnable()[0]) continue;
      SCOPED_TRACE(std::string(target.name()) + " " + name);
      ++ran;
      for (std::ptrdiff_t count : counts)
        for (std::ptrdiff_t start : {0, 1, 3}) {
          if (start + count > pixels || (count > 4096 && start != 1)) continue;  // long rows: once
          const S* s = source.data() + start * sStep;
          const std::size_t size = static_cast<std::size_t>(count * dStep + 16);
          std::vector<unsigned char> fast(size + 1, 0xA5), plain(size + 1, 0xA5);
          row.run(fast.data() + 1, dStep, s, sStep, count);  // + 1: unaligned destinations
          for (std::ptrdiff_t p = 0; p < count; ++p) op.apply(plain.data() + 1 + p * dStep, s + p * sStep);
          if (fast != plain) {
            std::size_t at = 0;
            while (fast[at] == plain[at]) ++at;
            ADD_FAILURE() << "count " << count << " start " << start << ": byte " << at << " is " << int(fast[at])
                          << ", apply gives " << int(plain[at]);
            return ran;
          }
        }
    }
  }
  return ran;
}

std::vector<std::ptrdiff_t> shortCounts() {
  std::vector<std::ptrdiff_t> counts;
  for (std::ptrdiff_t n = 0; n <= 40; ++n) counts.push_back(n);
  // From 4096 pixels the streamed rows stream.
  for (std::ptrdiff_t n : {47, 63, 64, 65, 127, 255, 256, 257, 1001, 4097}) counts.push_back(n);
  return counts;
}

template <typename S>
std::vector<S> randomSamples(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<S> samples(count);
  for (S& s : samples) {
    if constexpr (std::is_same<S, unsigned char>::value) {
      s = static_cast<S>(random() & 0xFF);
    } else {
      const unsigned kind = random() % 32;
      const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e30f,
                               -3e9f,
                               255.00002f,
                               -0.0f,
                               1e-40f};
      s = kind < 8 ? special[kind] : std::uniform_real_distribution<float>(-40.0f, 300.0f)(random);
    }
  }
  return samples;
}

// Windows that give the identity map, a stretch, a threshold and a narrow destination.
struct Depth {
  Window window;
  int destinationBits;
};
const Depth depths[] = {{fullRange, 8}, {{40, 180}, 8}, {{100, 100}, 8}, {fullRange, 5}};

// Every 8-bit triple once, red, green and blue from the pixel number, in the layout's positions.
std::vector<unsigned char> everyTriple(const Layout& layout, std::int64_t every) {
  const std::int64_t pixels = (std::int64_t{1} << 24) / every;
  std::vector<unsigned char> source(static_cast<std::size_t>(pixels * layout.samplesPerPixel), 0x5A);
  for (std::int64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c)
      source[p * layout.samplesPerPixel + layout.offsets[c]] = static_cast<unsigned char>((p * every) >> (16 - 8 * c));
  return source;
}

std::int64_t sanitized() { return testScaleDivisor(); }

constexpr std::int64_t largeTransform = std::int64_t{4096} * 4096;

TEST(GrayscaleVariantsTest, RGBtoGreyEveryTripleEveryVariant) {
  using PT = RGBtoGrayscalePixelTransformer<unsigned char, unsigned char>;
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  for (const Layout& layout : {Layout{{0, 1, 2}, 3}, Layout{{3, 2, 1}, 4}}) {
    const std::vector<unsigned char> source = everyTriple(layout, sanitized());
    const ImageBufferInfo rgb =
        describe(ColorSpaceCode::RGB, 3, layout.offsets, layout.samplesPerPixel, SampleType::UInt8);
    const PT op = configured<PT>(grey, rgb, fullRange);
    const std::ptrdiff_t all = static_cast<std::ptrdiff_t>(source.size()) / layout.samplesPerPixel;
    EXPECT_GE(expectEveryVariantMatchesApply(__LINE__, op, 1, layout.samplesPerPixel, source, {all - 3}, true), 2);
  }
}

// Layouts each loop takes or refuses: packed and padded pixels in any order, a channel read twice, a
// pixel step no vector row takes, a padded destination; under every window and depth, for a small
// transform and for one large enough for the rows that stream past the caches.
TEST(GrayscaleVariantsTest, RGBtoGreyLayoutsAndWindows) {
  struct Case {
    int line;
    Layout from;
    int destinationStep;
  };
  const Case cases[] = {{__LINE__, {{0, 1, 2}, 3}, 1}, {__LINE__, {{2, 1, 0}, 3}, 1}, {__LINE__, {{1, 2, 0}, 3}, 1},
                        {__LINE__, {{0, 1, 2}, 4}, 1}, {__LINE__, {{3, 2, 1}, 4}, 1}, {__LINE__, {{0, 2, 1}, 4}, 1},
                        {__LINE__, {{1, 3, 2}, 4}, 1}, {__LINE__, {{1, 2, 3}, 4}, 1}, {__LINE__, {{1, 1, 2}, 4}, 1},
                        {__LINE__, {{0, 2, 4}, 5}, 1}, {__LINE__, {{0, 1, 2}, 3}, 2}};
  for (const Case& c : cases)
    for (const Depth& depth : depths) {
      auto check = [&](auto sample) {
        using S = decltype(sample);
        using PT = RGBtoGrayscalePixelTransformer<unsigned char, S>;
        constexpr int type = std::is_same<S, float>::value ? SampleType::Float32 : SampleType::UInt8;
        const ImageBufferInfo grey =
            describe(ColorSpaceCode::Grayscale, 1, {0}, c.destinationStep, SampleType::UInt8, depth.destinationBits);
        const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, c.from.offsets, c.from.samplesPerPixel, type);
        const PT op = configured<PT>(grey, rgb, depth.window);
        const std::vector<S> source = randomSamples<S>(4100 * static_cast<std::size_t>(c.from.samplesPerPixel), c.line);
        for (std::int64_t pixels : {std::int64_t{0}, largeTransform})
          EXPECT_GE(expectEveryVariantMatchesApply(c.line, op, c.destinationStep, c.from.samplesPerPixel, source,
                                                   shortCounts(), false, pixels),
                    1);
      };
      check(static_cast<unsigned char>(0));
      check(0.0f);
    }
}

// Sources holding exactly the named span, from the first pixel's lowest position to the last pixel's
// highest: a vector load past either end is an overrun the sanitizer build reports.
TEST(GrayscaleVariantsTest, RGBtoGreyLoadsStayInsideTheNamedSamples) {
  auto check = [](auto sample, const Layout& layout, Window window) {
    using S = decltype(sample);
    using PT = RGBtoGrayscalePixelTransformer<unsigned char, S>;
    constexpr int type = std::is_same<S, float>::value ? SampleType::Float32 : SampleType::UInt8;
    const int step = layout.samplesPerPixel;
    const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
    const PT op = configured<PT>(grey, describe(ColorSpaceCode::RGB, 3, layout.offsets, step, type), window);
    const int lowest = std::min({layout.offsets[0], layout.offsets[1], layout.offsets[2]});
    const int highest = std::max({layout.offsets[0], layout.offsets[1], layout.offsets[2]});
    for (SimdTarget target : SimdTarget::runnable())
      for (int i = 0; i < ChosenRow<PT>::variantCount(); ++i)
        for (std::int64_t pixels : {std::int64_t{4096}, largeTransform}) {
          const ChosenRow<PT> row(op, {1, step, pixels, target}, i);
          if (!row.ready()) continue;
          SCOPED_TRACE(std::string(target.name()) + " " + row.name());
          for (int count : {1, 2, 7, 8, 9, 16, 17, 24, 33, 64, 72, 150}) {
            const std::size_t span = static_cast<std::size_t>(count * step - lowest - (step - 1 - highest));
            const std::vector<S> random = randomSamples<S>(span, count);
            std::unique_ptr<S[]> block(new S[span]);
            std::copy(random.begin(), random.end(), block.get());
            const S* s = block.get() - lowest;  // only ever offset by named positions
            std::vector<unsigned char> fast(count), plain(count);
            row.run(fast.data(), 1, s, step, count);
            for (int p = 0; p < count; ++p) op.apply(plain.data() + p, s + p * step);
            EXPECT_EQ(fast, plain) << "count " << count;
          }
        }
  };
  for (const Layout& layout :
       {Layout{{0, 1, 2}, 3}, Layout{{2, 1, 0}, 4}, Layout{{3, 2, 1}, 4}, Layout{{1, 2, 3}, 4}, Layout{{1, 3, 2}, 4}})
    for (const Depth& depth : {depths[0], depths[1]}) {
      check(static_cast<unsigned char>(0), layout, depth.window);
      check(0.0f, layout, depth.window);
    }
}

#if defined(__x86_64__)
// A host may run with denormals-are-zero set: the subnormal blocks are then not eligible, and every
// variant that is gives the plain bytes.
TEST(GrayscaleVariantsTest, RGBtoGreyUnderDenormalsAreZero) {
  using PT = RGBtoGrayscalePixelTransformer<unsigned char, unsigned char>;
  struct Mode {
    unsigned saved = _mm_getcsr();
    Mode() { _mm_setcsr(saved | 0x40); }
    ~Mode() { _mm_setcsr(saved); }
  } denormalsAreZero;
  // Valgrind keeps only the rounding mode of the control word: there is no such mode to test.
  if ((_mm_getcsr() & 0x40) == 0) GTEST_SKIP() << "denormals-are-zero does not hold on this processor";
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const PT op = configured<PT>(grey, rgb, fullRange);
  for (SimdTarget target : SimdTarget::runnable()) {
    const std::string name = ChosenRow<PT>(op, {1, 3, largeTransform, target}).name();
    EXPECT_TRUE(name != "sum64Streamed" && name != "sum64Scaled" && name != "sum16Scaled")
        << target.name() << " " << name;
  }
  const std::vector<unsigned char> source = everyTriple({{0, 1, 2}, 3}, 64 * sanitized());
  expectEveryVariantMatchesApply(__LINE__, op, 1, 3, source, {static_cast<std::ptrdiff_t>(source.size() / 3 - 3)});
}
#endif

// Every 8-bit level and float samples with fractions, out-of-range values, infinities and NaN, into
// packed pixels in either order, padded pixels and a grey source with a gap.
TEST(GrayscaleVariantsTest, GreyToRGBLayoutsAndWindows) {
  struct Case {
    int line;
    Layout to;
    int sourceStep;
  };
  const Case cases[] = {{__LINE__, {{0, 1, 2}, 3}, 1}, {__LINE__, {{2, 1, 0}, 3}, 1}, {__LINE__, {{1, 2, 0}, 3}, 1},
                        {__LINE__, {{0, 1, 2}, 4}, 1}, {__LINE__, {{3, 2, 1}, 4}, 1}, {__LINE__, {{0, 1, 2}, 3}, 2},
                        {__LINE__, {{0, 0, 2}, 3}, 1}};
  for (const Case& c : cases)
    for (const Depth& depth : depths) {
      auto check = [&](auto sample) {
        using S = decltype(sample);
        using PT = GrayscaleToRGBPixelTransformer<unsigned char, S>;
        constexpr int type = std::is_same<S, float>::value ? SampleType::Float32 : SampleType::UInt8;
        const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, c.to.offsets, c.to.samplesPerPixel,
                                             SampleType::UInt8, depth.destinationBits);
        const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, c.sourceStep, type);
        const PT op = configured<PT>(rgb, grey, depth.window);
        std::vector<S> source = randomSamples<S>(4096 * static_cast<std::size_t>(c.sourceStep), c.line);
        if constexpr (std::is_same<S, unsigned char>::value)
          for (std::size_t i = 0; i < 1024; ++i) source[i] = static_cast<S>(i);  // every level, any alignment
        else
          for (std::size_t i = 0; i < 1400; ++i) source[i] = static_cast<float>(static_cast<int>(i) - 100) / 4.0f;
        std::vector<std::ptrdiff_t> counts = shortCounts();
        counts.push_back(static_cast<std::ptrdiff_t>(source.size() / c.sourceStep) - 3);
        EXPECT_GE(expectEveryVariantMatchesApply(c.line, op, c.to.samplesPerPixel, c.sourceStep, source, counts), 1);
        if (&c == cases) {  // packed pixels of a transform large enough to stream, in rows long enough to
          std::vector<S> longer = source;
          longer.insert(longer.end(), source.begin(), source.end());
          EXPECT_GE(expectEveryVariantMatchesApply(c.line, op, c.to.samplesPerPixel, c.sourceStep, longer,
                                                   {4096, 4097, 8188}, false, largeTransform),
                    1);
        }
      };
      check(static_cast<unsigned char>(0));
      check(0.0f);
    }
}

// Which variant each layout gets on this machine's target: the chosen row is the first eligible one.
TEST(GrayscaleVariantsTest, ChoicesOnThisMachine) {
  const SimdTarget target = SimdTarget::ofProcess();
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  using ToRGB = GrayscaleToRGBPixelTransformer<unsigned char, unsigned char>;
  using ToGrey = RGBtoGrayscalePixelTransformer<unsigned char, unsigned char>;
  EXPECT_STREQ(ChosenRow<ToRGB>(configured<ToRGB>(rgb, grey, fullRange), {3, 1, 4096, target}).name(), "triple");
  EXPECT_STREQ(ChosenRow<ToRGB>(configured<ToRGB>(rgb, grey, {40, 180}), {3, 1, 4096, target}).name(), "map+triple");
  EXPECT_STREQ(ChosenRow<ToRGB>(configured<ToRGB>(rgb, grey, fullRange), {4, 1, 4096, target}).name(), "plain");
  // Too few pixels for the tables: the transform keeps its plain loop.
  EXPECT_FALSE(ChosenRow<ToRGB>(configured<ToRGB>(rgb, grey, fullRange), {3, 1, 1000, target}).ready());
  const std::string name = target.name();
  const bool twoDoubleLanes = name == "SSE4" || name == "SSSE3";  // where the scalar loops are quicker
  const char* expected = name == "AVX3"                          ? "sum64Scaled"
                         : target.hasAvx2()                      ? "sum16Scaled"
                         : target.isFallback() || twoDoubleLanes ? "table"
                                                                 : "portable";
  EXPECT_STREQ(ChosenRow<ToGrey>(configured<ToGrey>(grey, rgb, fullRange), {1, 3, 4096, target}).name(), expected);
  EXPECT_STREQ(ChosenRow<ToGrey>(configured<ToGrey>(grey, rgb, fullRange), {1, 3, largeTransform, target}).name(),
               name == "AVX3" ? "sum64Streamed" : expected);
  EXPECT_STREQ(ChosenRow<ToGrey>(configured<ToGrey>(grey, rgb, fullRange), {2, 3, 4096, target}).name(), "table");
  using FloatsToGrey = RGBtoGrayscalePixelTransformer<unsigned char, float>;
  const ImageBufferInfo rgbFloats = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::Float32);
  EXPECT_STREQ(
      ChosenRow<FloatsToGrey>(configured<FloatsToGrey>(grey, rgbFloats, fullRange), {1, 3, 4096, target}).name(),
      target.isFallback() || name == "SSSE3" ? "plain" : "vectors");
}

}  // namespace
}  // namespace Vornax
