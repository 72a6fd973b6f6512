#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pixel/kernels/CMYKtoRGBKernels.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
const Side gbr = {ColorSpaceCode::RGB, 3, {2, 0, 1}, 3};
const Side bgrx = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 4};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
const Side kcmy = {ColorSpaceCode::CMYK, 4, {1, 2, 3, 0}, 4};
const Side ykmc = {ColorSpaceCode::CMYK, 4, {3, 2, 0, 1}, 4};
// Three samples a pixel, so a 4-sample load per pixel reaches one past the last pixel's samples.
const Side cmyBlackAtCyan = {ColorSpaceCode::CMYK, 4, {1, 2, 3, 1}, 4};
const Side cmyBlackAtYellow = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 2}, 4};
const Side cmykPadded = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 5};

// Every (ink, black) pair in each of the three inks at the destination maximum 255, through the
// 8-pixel lanes (packed RGB) and the scalar integer form (a 4-sample destination), against the
// operator's double steps.
TEST(FastPathCMYKtoRGBTest, EveryInkAndBlackAtMaximum255) {
  struct Case {
    int line;
    Side to, from;
    int bits;
  };
  const Case cases[] = {
      {__LINE__, rgb, cmyk, 8},       {__LINE__, bgr, kcmy, 8},           {__LINE__, gbr, ykmc, 8},
      {__LINE__, rgb, cmyk, 12},      {__LINE__, bgrx, cmyk, 8},          {__LINE__, bgrx, kcmy, 8},
      {__LINE__, rgb, cmykPadded, 8}, {__LINE__, bgr, cmyBlackAtCyan, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Comparison<CMYKtoRGBFactoryImp, unsigned char> comparison;
    comparison.to = c.to;
    comparison.to.bits = c.bits;
    comparison.from = c.from;
    comparison.shape = {256, 256, 0, 0, 0, 0};
    const std::vector<int>& at = c.from.offsets;
    const int step = c.from.samplesPerPixel;
    comparison.run(1, [&](std::size_t index, std::mt19937&) {
      const int pixel = static_cast<int>(index / step), sample = static_cast<int>(index % step);
      const int x = pixel % 256, k = pixel / 256 % 256;
      if (sample == at[3]) return static_cast<unsigned char>(k);
      const int ink = sample == at[0] ? 0 : sample == at[1] ? 1 : 2;
      return static_cast<unsigned char>(x * (2 * ink + 1));  // odd factors: every value in each ink
    });
  }
}

template <typename S>
class FastPathCMYKtoRGBTypedTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathCMYKtoRGBTypedTest, SourceTypes);

// Random samples over the layouts the vector loops take and two they leave to the scalar loop,
// at depths 8 and 6, in images large enough for the fast rows.
TYPED_TEST(FastPathCMYKtoRGBTypedTest, RandomLayouts) {
  const Side destinations[] = {rgb, bgr, gbr, bgrx};
  const Side sources[] = {cmyk, kcmy, ykmc, cmyBlackAtCyan, cmyBlackAtYellow, cmykPadded};
  const std::int64_t pixels = scaled(10000000);
  std::int64_t done = 0;
  int i = 0;
  for (Shape shape : randomShapes(pixels, 7, sizeof(TypeParam))) {
    if (done >= pixels) return;
    shape.height = std::max(shape.height, (i % 8 == 0 ? 1 << 18 : 1024) / shape.width + 1);
    done += static_cast<std::int64_t>(shape.width) * shape.height;
    Comparison<CMYKtoRGBFactoryImp, TypeParam> comparison;
    comparison.to = destinations[i % 4];
    comparison.to.bits = i % 5 == 2 ? 6 : 8;
    comparison.from = sources[i % 6];
    comparison.shape = shape;
    comparison.run(100 + i);
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}

// Every variant the kernel lists, not only the one a layout picks, on every runnable target, against
// the operator's apply: all (ink, black) pairs in each ink, then random samples (floats with NaN,
// infinities and huge values), in rows of odd lengths, each row's source shifted off alignment and
// ending where its last named sample does and its destination exactly as long as its pixels.
TYPED_TEST(FastPathCMYKtoRGBTypedTest, EveryVariantOnEveryTarget) {
  using PT = CMYKtoRGBPixelTransformer<unsigned char, TypeParam>;
  using Row = ChosenRow<PT>;
  constexpr bool bytes = std::is_same<TypeParam, unsigned char>::value;
  struct Case {
    int line;
    Side to, from;
    int bits;
    unsigned char low;        // the destination minimum
    const char* chosen;       // the variant taken on a target with vectors, for 8-bit samples
    const char* chosenFloat;  // and for float ones
  };
  const Case cases[] = {
      {__LINE__, rgb, cmyk, 8, 0, "levels.rgb", "floats.rgb"},
      {__LINE__, bgr, cmyk, 8, 0, "levels.bgr", "floats.bgr"},
      {__LINE__, gbr, ykmc, 8, 0, "levels.picked", "floats.picked"},
      {__LINE__, bgr, kcmy, 8, 0, "levels.picked", "floats.picked"},
      {__LINE__, rgb, cmyBlackAtCyan, 8, 0, "levels.picked", "floats.picked"},
      {__LINE__, rgb, cmyBlackAtYellow, 8, 0, "levels.picked", "floats.picked"},
      {__LINE__, bgrx, kcmy, 8, 0, "levels", "floats.strided"},
      {__LINE__, rgb, cmykPadded, 8, 0, "levels", "floats.strided"},
      {__LINE__, rgb, cmyk, 8, 10, "table.gather", "floats.rgb"},
      {__LINE__, gbr, kcmy, 6, 0, "table.gather", "floats.picked"},
      {__LINE__, bgrx, cmykPadded, 5, 0, "table", "floats.strided"},
      {__LINE__, rgb, cmyBlackAtYellow, 6, 0, "bytes", "floats.picked"},
  };
  const int widths[] = {1, 2, 3, 7, 15, 16, 17, 31, 33, 61, 64, 67, 127, 257};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Side to = c.to;
    to.bits = c.bits;
    PT op;
    op.configure(describe(to, SampleType::UInt8, 0), describe(c.from, sampleTypeOf<TypeParam>(), 0));
    op.destinationRange.minimum = c.low;
    const int dStep = to.samplesPerPixel, sStep = c.from.samplesPerPixel;
    const std::vector<int>& at = c.from.offsets;
    const int lowest = *std::min_element(at.begin(), at.end()), highest = *std::max_element(at.begin(), at.end());

    // Pixels of every (ink, black) pair, odd factors giving every ink value in each ink, then random ones.
    const int pairs = 65536, pixels = pairs + 20000;
    std::vector<TypeParam> samples(static_cast<std::size_t>(pixels) * sStep);
    for (int p = 0; p < pixels; ++p) {
      TypeParam* s = samples.data() + static_cast<std::ptrdiff_t>(p) * sStep;
      for (int j = 0; j < sStep; ++j) s[j] = randomSample<TypeParam>(random);
      if (p >= pairs) continue;
      const int x = p % 256;
      for (int ink = 0; ink < 3; ++ink) s[at[ink]] = static_cast<TypeParam>(x * (2 * ink + 1) % 256);
      s[at[3]] = static_cast<TypeParam>(p / 256);
    }

    for (const SimdTarget target : SimdTarget::runnable()) {
      SCOPED_TRACE(target.name());
      const RowLayout forTarget = {dStep, sStep, largeTablePixels, target};
      std::string expected = target.isFallback() ? "" : bytes ? c.chosen : c.chosenFloat;
      if (expected == "table.gather" && !target.hasAvx2()) expected = "table";  // gathers only where they pay
      if (!expected.empty()) {
        EXPECT_EQ(Row(op, forTarget).name(), expected);
      }
      for (int i = 0; i < Row::variantCount(); ++i) {
        const Row row(op, forTarget, i);
        if (!row.ready()) continue;
        SCOPED_TRACE(row.name());
        int w = 0;
        for (int p = 0; p < pixels && !::testing::Test::HasFailure(); w = (w + 1) % std::size(widths)) {
          const int count = std::min(widths[w], pixels - p);
          const std::size_t span = static_cast<std::size_t>(count - 1) * sStep + highest - lowest + 1;
          std::unique_ptr<TypeParam[]> block(new TypeParam[span + 1]);
          std::memcpy(block.get() + 1, samples.data() + static_cast<std::ptrdiff_t>(p) * sStep + lowest,
                      span * sizeof(TypeParam));
          const TypeParam* s = block.get() + 1 - lowest;
          const std::size_t out = static_cast<std::size_t>(count) * dStep;
          std::unique_ptr<unsigned char[]> fast(new unsigned char[out]), plain(new unsigned char[out]);
          std::memset(fast.get(), 0xA5, out);
          std::memset(plain.get(), 0xA5, out);
          row.run(fast.get(), dStep, s, sStep, count);
          for (int n = 0; n < count; ++n) op.apply(plain.get() + n * dStep, s + n * sStep);
          if (std::memcmp(fast.get(), plain.get(), out) != 0) {
            int n = 0;
            while (std::memcmp(fast.get() + n * dStep, plain.get() + n * dStep, dStep) == 0) ++n;
            ADD_FAILURE() << "pixel " << p + n << " of a row of " << count << ": fast " << int(fast[n * dStep]) << " "
                          << int(fast[n * dStep + 1]) << " " << int(fast[n * dStep + 2]) << ", plain "
                          << int(plain[n * dStep]) << " " << int(plain[n * dStep + 1]) << " "
                          << int(plain[n * dStep + 2]);
          }
          p += count;
        }
      }
    }
  }
}

// The kernel also fills the scratch row that palette matching reads.
TYPED_TEST(FastPathCMYKtoRGBTypedTest, IntoPaletteMatch) {
  std::mt19937 random(3);
  std::vector<unsigned char> entries(64 * 3);
  for (unsigned char& e : entries) e = static_cast<unsigned char>(random());
  int i = 0;
  for (const Shape& shape : randomShapes(scaled(300000), 11, sizeof(TypeParam))) {
    Comparison<CMYKtoRGBFactoryImp, TypeParam> comparison;
    comparison.to = rgb;
    comparison.from = i % 2 ? kcmy : cmyk;
    comparison.palette = Palette::match;
    comparison.destinationTable = Clut(describe(rgb, SampleType::UInt8, 0), entries);
    comparison.shape = shape;
    comparison.shape.height = std::max(shape.height, 5000 / shape.width + 1);
    comparison.run(300 + i++);
    if (::testing::Test::HasFailure()) return;
  }
}

// A source whose storage is exactly the span its pixels name: loads past the last named sample
// are overruns the sanitizer build reports.
TYPED_TEST(FastPathCMYKtoRGBTypedTest, LoadsStayInsideTheNamedSamples) {
  for (const Side& from : {cmyk, kcmy, cmyBlackAtCyan, cmyBlackAtYellow}) {
    for (const int width : {64, 61}) {
      const int lowest = *std::min_element(from.offsets.begin(), from.offsets.end());
      const int highest = *std::max_element(from.offsets.begin(), from.offsets.end());
      SCOPED_TRACE(::testing::Message() << "width " << width << ", lowest " << lowest << ", highest " << highest);
      compareTightSource<CMYKtoRGBFactoryImp, TypeParam>(rgb, from, width, 40,
                                                         static_cast<unsigned>(width + lowest + highest));
    }
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
