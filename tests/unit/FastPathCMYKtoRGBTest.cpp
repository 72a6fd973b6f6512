#include <gtest/gtest.h>

#include <algorithm>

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
