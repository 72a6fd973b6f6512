/*
 * Compares RGB to gray and gray to RGB conversions with the plain row loop, byte for byte.
 * Comparison and compareTightSource configure one transformer, run transform(), then run the plain
 * loop into a second buffer. Some tests enumerate sample values so that rounding is met at every
 * level, while others vary layout, alignment, window and bit depth at random. The typed tests
 * repeat their cases for 8-bit and float sources.
 */
#include <gtest/gtest.h>

#include "tests/unit/FastPathSupport.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
const Side rgbx = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 4};
const Side xbgr = {ColorSpaceCode::RGB, 3, {3, 2, 1}, 4};
const Side rgbPlanar = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, true};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
const Side grayPadded = {ColorSpaceCode::Grayscale, 1, {0}, 2};

struct Config {
  int line;
  Window window;
  int destinationBits;
};

// Every 8-bit triple, in RGB and in padded reversed pixels; a sanitizer build keeps every 16th.
// Full-range rows go through the 16-pixel blocks, windowed and narrow ones through the 8-pixel loop.
TEST(FastPathGrayscaleTest, RGBtoGrayEveryTriple) {
  const Config configs[] = {{__LINE__, {}, 8}, {__LINE__, {100, 80}, 8}, {__LINE__, {}, 5}};
  const std::int64_t triples = 1 << 24;
  // A divisor of 16 gives every = 16 and 256 rows instead of 4096; blue then takes only multiples
  // of 16, while red and green still take all values.
  const std::int64_t every = triples / scaled(triples);
  const int width = 4096, height = static_cast<int>(triples / every / width);
  for (const Config& c : configs) {
    SCOPED_TRACE(c.line);
    for (const Side& layout : {rgb, xbgr}) {
      Comparison<RGBtoGrayscaleFactoryImp, unsigned char> comparison;
      comparison.to = gray;
      comparison.to.bits = c.destinationBits;
      comparison.from = layout;
      comparison.window = c.window;
      // Padding and shifts must stay zero, because the fill below derives the pixel number from
      // the storage index.
      comparison.shape = {width, height, 0, 0, 0, 0};
      const int step = layout.samplesPerPixel;
      comparison.run(1, [&](std::size_t index, std::mt19937&) {
        const std::int64_t triple = static_cast<std::int64_t>(index / step) * every;
        const int channel = static_cast<int>(index % step);
        // The first channel takes the triple's high byte. Triple 0x010203 in xbgr is stored as 3,
        // 3, 2, 1: the padding sample falls through to k = 0 and repeats the low byte.
        const int k = channel == layout.offsets[0] ? 2 : channel == layout.offsets[1] ? 1 : 0;
        return static_cast<unsigned char>(triple >> (8 * k));
      });
    }
  }
}

// Rows whose last named sample ends the buffer, in widths of whole 16- and 8-pixel groups: no
// vector load may reach past it, nor before the first pixel's lowest sample.
TEST(FastPathGrayscaleTest, RGBtoGrayLoadsStayInsideTheNamedSamples) {
  // Like rgbx, this ends in an unnamed sample. For 16 by 3 pixels the source block then holds 191
  // elements instead of 192, so loading the whole last pixel would overrun it.
  const Side rgbLow = {ColorSpaceCode::RGB, 3, {0, 2, 1}, 4};
  unsigned seed = 10;
  for (const Side& layout : {rgb, bgr, rgbx, xbgr, rgbLow})
    for (int width : {16, 64, 72}) compareTightSource<RGBtoGrayscaleFactoryImp>(gray, layout, width, 3, ++seed);
}

#if defined(__x86_64__)
// A host may run with denormals-are-zero set; the 8-bit rows must still match the plain loop.
TEST(FastPathGrayscaleTest, RGBtoGrayUnderDenormalsAreZero) {
  // Restoring in the destructor covers the early return below as well, so later tests on this
  // thread get their old mode back. The OR leaves the other control bits as they were.
  struct Mode {
    unsigned saved = _mm_getcsr();
    Mode() { _mm_setcsr(saved | 0x40); }
    ~Mode() { _mm_setcsr(saved); }
  } denormalsAreZero;
  const Side colours[] = {rgb, bgr, rgbx, xbgr};
  int i = 0;
  for (const Shape& shape : randomShapes(scaled(1000000), 5, 1)) {
    Comparison<RGBtoGrayscaleFactoryImp, unsigned char> comparison;
    comparison.to = gray;
    comparison.from = colours[i % 4];
    comparison.shape = shape;
    comparison.run(500 + i);
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}
#endif

// Bytes cycle through all 256 values. Floats go from -25 to 299.75 in quarter steps over 1300
// indices, then take 100 random samples, which may be NaN or infinite.
template <typename S>
S level(std::size_t index, std::mt19937& random) {
  if constexpr (std::is_same<S, unsigned char>::value)
    return static_cast<S>(index & 0xFF);
  else
    return index % 1400 < 1300 ? static_cast<float>(static_cast<int>(index % 1400) - 100) / 4.0f
                               : randomSample<float>(random);
}

template <typename S>
class FastPathGrayscaleTypedTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathGrayscaleTypedTest, SourceTypes);

TYPED_TEST(FastPathGrayscaleTypedTest, GrayToRGBEveryLevelUnderWindowsAndDepths) {
  using S = TypeParam;
  // Each window is a width, then a center; the list includes a width below one level and a
  // negative one.
  const Config configs[] = {{__LINE__, {}, 8},        {__LINE__, {}, 3},      {__LINE__, {128, 128}, 8},
                            {__LINE__, {37, 200}, 8}, {__LINE__, {1, 9}, 8},  {__LINE__, {300, -5}, 6},
                            {__LINE__, {0.5f, 3}, 8}, {__LINE__, {-4, 50}, 8}};
  for (const Config& c : configs) {
    SCOPED_TRACE(c.line);
    for (const Side& layout : {rgb, bgr, rgbx}) {
      Comparison<GrayscaleToRGBFactoryImp, S> comparison;
      comparison.to = layout;
      comparison.to.bits = c.destinationBits;
      comparison.from = gray;
      comparison.window = c.window;
      // A row of 1403 pixels is longer than the 1400-step cycle of level(), so each row meets
      // every quarter step.
      comparison.shape = {1403, 2, 3, 1, 1, 7};
      comparison.run(1, level<S>);
    }
  }
}

TYPED_TEST(FastPathGrayscaleTypedTest, RandomLayoutsAndWindows) {
  using S = TypeParam;
  const Side colours[] = {rgb, bgr, rgbx, xbgr, rgbPlanar};
  const Window windows[] = {{}, {128, 128}, {23, 77}, {700, 100}};
  int i = 0;
  for (const Shape& shape : randomShapes(scaled(10000000), 3, sizeof(S))) {
    Comparison<RGBtoGrayscaleFactoryImp, S> toGray;
    toGray.to = gray;
    toGray.to.bits = i % 7 == 3 ? 4 : 8;
    // The cycle lengths 5 and 4 share no factor, so any twenty consecutive shapes pair every
    // layout with every window.
    toGray.from = colours[i % 5];
    toGray.window = windows[i % 4];
    toGray.shape = shape;
    toGray.run(300 + i);
    Comparison<GrayscaleToRGBFactoryImp, S> toRGB;
    toRGB.to = colours[(i + 2) % 5];
    toRGB.from = i % 3 == 0 ? grayPadded : gray;
    toRGB.window = windows[(i + 1) % 4];
    toRGB.shape = shape;
    toRGB.run(400 + i);
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
