/*
 * Holds the fast colour conversions to the plain conversion's bytes: CMYK, YIQ and YIQK to RGB or
 * CMYK, and RGB to grayscale. Two tests compute each sample from its index, so they walk a known
 * set of colours. The typed tests hand compareRandom one destination and three source layouts, and
 * it rotates through them under fixed seeds. Another test uses sources whose pixels start with an
 * unnamed sample. The layouts and windows at the top are constants that the tests share.
 */
#include <gtest/gtest.h>

#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

// The inner list gives each channel's position within a pixel, and the number after it the samples
// from one pixel to the next. So kcmy has black at position 0 and cyan, magenta and yellow at 1 to
// 3, while bgrx has no channel at position 3.
const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
const Side bgrx = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 4};
const Side rgbPlanar = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, true};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
const Side kcmy = {ColorSpaceCode::CMYK, 4, {1, 2, 3, 0}, 4};
const Side cmykPlanar = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, true};
const Side yiq = {ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3};
const Side qiy = {ColorSpaceCode::YIQ, 3, {2, 1, 0}, 3};
const Side yiqPadded = {ColorSpaceCode::YIQ, 3, {0, 1, 2}, 5};
const Side yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4};
const Side kqiy = {ColorSpaceCode::YIQK, 4, {3, 2, 1, 0}, 4};
const Side yiqkPlanar = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4, true};

const Window windows[] = {{}, {128, 128}, {23, 77}, {700, 100}};

// Every (ink, black) pair in each of the three inks, at three destination depths.
TEST(FastPathColourTest, CMYKtoRGBEveryInkAndBlack) {
  for (const int bits : {8, 4, 1}) {
    SCOPED_TRACE(bits);
    for (const Side& layout : {cmyk, kcmy}) {
      Comparison<CMYKtoRGBFactoryImp, unsigned char> comparison;
      comparison.to = rgb;
      comparison.to.bits = bits;
      comparison.from = layout;
      comparison.shape = {256, 1024, 0, 0, 0, 0};
      comparison.run(1, [&](std::size_t index, std::mt19937&) {
        const int pixel = static_cast<int>(index / 4), row = pixel / 256, x = pixel % 256;
        const int channel = static_cast<int>(index % 4);
        if (channel == layout.offsets[3]) return static_cast<unsigned char>(row);
        const int ink = channel == layout.offsets[0] ? 0 : channel == layout.offsets[1] ? 1 : 2;
        // An odd factor is invertible modulo 256, so the 256 columns give 256 different inks; each
        // further block of 256 rows raises the factors by 2 and pairs the inks differently. In row
        // 300, column 100, black is 300 - 256 = 44 and yellow is 100 * 7 = 700, stored as 188.
        return static_cast<unsigned char>(x * (2 * ((row >> 8) + ink) + 1));  // odd factors: every value
      });
    }
  }
}

// Every 8-bit (Y, I, Q): the integer part of each channel's sum depends on nothing else.
TEST(FastPathColourTest, YIQtoRGBEveryTriple) {
  const std::int64_t triples = 1 << 24;
  // A smaller budget from scaled thins the triples evenly: 1 << 20 of them gives a stride of 16
  // and, at width 4096, 256 rows.
  const std::int64_t every = triples / scaled(triples);
  for (const Window& window : {Window{}, Window{300, 100}}) {
    Comparison<YIQtoRGBFactoryImp, unsigned char> comparison;
    comparison.to = rgb;
    comparison.from = yiq;
    comparison.window = window;
    comparison.shape = {4096, static_cast<int>(triples / every / 4096), 0, 0, 0, 0};
    comparison.run(1, [&](std::size_t index, std::mt19937&) {
      return static_cast<unsigned char>((static_cast<std::int64_t>(index / 3) * every) >> (8 * (index % 3)));
    });
  }
}

// Samples named from position 1 up, or all at one position: the vector loads must not touch the
// unnamed byte in front of the first pixel.
TEST(FastPathColourTest, VectorLoadsStayInsideTheNamedSamples) {
  const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
  const Side rgbHigh = {ColorSpaceCode::RGB, 3, {1, 2, 3}, 4};
  const Side rgbOne = {ColorSpaceCode::RGB, 3, {2, 2, 2}, 4};
  const Side yiqkHigh = {ColorSpaceCode::YIQK, 4, {1, 2, 3, 3}, 4};
  const Side cmykHigh = {ColorSpaceCode::CMYK, 4, {1, 2, 3, 1}, 4};
  compareTightSource<RGBtoGrayscaleFactoryImp>(gray, rgbHigh, 64, 32, 1);
  compareTightSource<RGBtoGrayscaleFactoryImp>(gray, rgbOne, 64, 32, 2);
  compareTightSource<YIQKtoRGBFactoryImp>(rgb, yiqkHigh, 64, 64, 3);
  // 512 x 513 is 262656 pixels, just above the 1 << 18 that compareRandom also aims for to get the
  // large-image tables.
  compareTightSource<CMYKtoRGBFactoryImp>(rgb, cmykHigh, 512, 513, 4);
  compareTightSource<YIQKtoCMYKFactoryImp>(cmyk, yiqkHigh, 64, 64, 5);
}

template <typename S>
class FastPathColourTypedTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathColourTypedTest, SourceTypes);

// Half of the pixels of each call in images large enough for the tables only those get.
template <typename Imp, typename S>
void compareRandom(const Side& to, const Side (&sources)[3], unsigned seed) {
  const std::int64_t pixels = scaled(5000000);
  std::int64_t done = 0;
  int i = 0;
  for (Shape shape : randomShapes(pixels, seed, sizeof(S))) {
    if (done >= pixels) return;
    // The + 1 makes up for the division rounding down: width 300 gives 873 + 1 rows, 262200
    // pixels. This comes before done is updated, so that enlarged images are charged to the budget
    // at their real size.
    if (i % 16 == 0) shape.height = std::max(shape.height, (1 << 18) / shape.width + 1);
    done += static_cast<std::int64_t>(shape.width) * shape.height;
    Comparison<Imp, S> comparison;
    comparison.to = to;
    // The periods 5, 3 and 4 share no factor, so 60 shapes bring each depth together with every
    // source and window.
    comparison.to.bits = i % 5 == 2 ? 6 : 8;
    comparison.from = sources[i % 3];
    comparison.window = windows[i % 4];
    comparison.shape = shape;
    comparison.run(seed + i);
    // HasFailure covers the whole test, so after a failure a later compareRandom call in the same
    // test runs one shape and then stops.
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}

TYPED_TEST(FastPathColourTypedTest, CMYKtoRGBRandom) {
  const Side sources[] = {cmyk, kcmy, cmykPlanar};
  compareRandom<CMYKtoRGBFactoryImp, TypeParam>(rgb, sources, 1000);
  compareRandom<CMYKtoRGBFactoryImp, TypeParam>(bgrx, sources, 2000);
}

TYPED_TEST(FastPathColourTypedTest, YIQtoRGBRandom) {
  const Side sources[] = {yiq, qiy, yiqPadded};
  compareRandom<YIQtoRGBFactoryImp, TypeParam>(rgb, sources, 3000);
  const Side withBlack[] = {yiqk, kqiy, yiqkPlanar};
  compareRandom<YIQKtoRGBFactoryImp, TypeParam>(bgr, withBlack, 4000);
  compareRandom<YIQKtoRGBFactoryImp, TypeParam>(rgbPlanar, withBlack, 4500);
}

TYPED_TEST(FastPathColourTypedTest, YIQKtoCMYKRandom) {
  const Side sources[] = {yiqk, kqiy, yiqkPlanar};
  compareRandom<YIQKtoCMYKFactoryImp, TypeParam>(cmyk, sources, 5000);
  compareRandom<YIQKtoCMYKFactoryImp, TypeParam>(kcmy, sources, 6000);
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
