/*
 * Runs the pixel copier from end to end over small buffers, for 8-bit and float sources. Table
 * rows go through runCopy, which converts the listed doubles to the source type, attaches both
 * buffers to a fresh transformer, transforms, and compares the whole destination, including bytes
 * that must stay untouched. Pairings that must be refused go through expectConfigureError, which
 * checks the message and that nothing was written. Together the tables fix the layout rules, the
 * scaling between bit depths, and the order in which a pairing is validated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contract/Exception.h"
#include "pixel/PixelCopier.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;
using test::expectBytes;
using test::GuardedBytes;
using test::Layout;

// kType is the sample type code matching S. The typed tests put it in source descriptions;
// destinations keep one-byte samples, apart from cases that expect a refusal.
template <typename S>
struct CopierTransformer : ::testing::Test {
  static constexpr int kType = test::SourceType<S>::sampleType;
};
TYPED_TEST_SUITE(CopierTransformer, test::SourceTypes);

// Samples are written as doubles so that one table serves both source types. The destination size
// has to include row gaps: two rows at stride 8 take 16 bytes, while three 2-byte rows at stride
// -3 from start 6 take 6 + 2 = 8.
struct CopyCase {
  int line;
  Layout to;
  std::size_t destinationBytes;
  Layout from;
  std::vector<double> source;
  std::vector<int> expected;  // destination body; -1: canary left alone
};

template <typename S>
void runCopy(const CopyCase& c) {
  SCOPED_TRACE(c.line);
  auto transformer = test::makeCopier<S>();
  GuardedBytes destination(c.destinationBytes);
  const std::vector<S> source = test::samplesOf<S>(c.source);
  test::attach(*transformer, destination, c.to, source, c.from);
  transformer->transform();
  // The pads catch writes outside the body; the body comparison catches writes into row gaps and
  // padding samples, through the -1 entries.
  EXPECT_TRUE(destination.padsIntact());
  EXPECT_EQ(destination.body(), expectBytes(c.expected));
}

// The destination's channel count says how many channels move, and channel i goes from the
// source's position i to the destination's position i. With destination positions {1, 0} and YIQ
// samples 90, 8, 9, the 90 lands at position 1 and the 8 at position 0, giving 8, 90. Rows and
// columns stop at the smaller of the two sizes.
TYPED_TEST(CopierTransformer, CopiesEveryLayout) {
  const int t = TestFixture::kType;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2});
  const ImageBufferInfo srcRgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, t);
  const ImageBufferInfo srcBgr = describe(ColorSpaceCode::RGB, 3, 3, {2, 1, 0}, t);
  const ImageBufferInfo gray = describe(ColorSpaceCode::Grayscale, 1, 1, {0});
  const ImageBufferInfo srcGray = describe(ColorSpaceCode::Grayscale, 1, 1, {0}, t);
  // In a planar layout the next pixel is one sample further on, and the positions jump between
  // planes. For {0, 4, 8} with planes of four, pixel 1 reads samples 1, 5 and 9, which hold 2, 12
  // and 22. A negative stride walks backwards from its start: start 4 with stride -2 visits 4, 2
  // and 0, so the row 5, 6 comes out first.
  const CopyCase cases[] = {
      // 2x2 RGB; the destination rows are 8 bytes apart, so 2 canaries follow each row.
      {__LINE__,
       {rgb, {2, 2}, 8, 0},
       16,
       {srcRgb, {2, 2}, 6, 0},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {1, 2, 3, 4, 5, 6, -1, -1, 7, 8, 9, 10, 11, 12, -1, -1}},
      // Channels pair by index: a source stored blue, green, red lands reversed.
      {__LINE__, {rgb, {2, 1}, 6, 0}, 6, {srcBgr, {2, 1}, 6, 0}, {30, 20, 10, 60, 50, 40}, {10, 20, 30, 40, 50, 60}},
      // Planar source (planes of 4 samples) into an interleaved destination with a padding byte.
      {__LINE__,
       {describe(ColorSpaceCode::RGB, 3, 4, {0, 1, 2}), {2, 2}, 8, 0},
       16,
       {describe(ColorSpaceCode::RGB, 3, 3, {0, 4, 8}, t, 8, 1), {2, 2}, 2, 0},
       {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24},
       {1, 11, 21, -1, 2, 12, 22, -1, 3, 13, 23, -1, 4, 14, 24, -1}},
      // Interleaved source into a planar destination.
      {__LINE__,
       {describe(ColorSpaceCode::RGB, 3, 3, {0, 2, 4}, 0, 8, 1), {2, 1}, 6, 0},
       6,
       {srcRgb, {2, 1}, 6, 0},
       {1, 2, 3, 4, 5, 6},
       {1, 4, 2, 5, 3, 6}},
      // Grayscale from YIQ and YIQK: Y only. A 2-channel grayscale destination takes Y and I.
      {__LINE__,
       {gray, {2, 1}, 2, 0},
       2,
       {describe(ColorSpaceCode::YIQ, 3, 3, {0, 1, 2}, t), {2, 1}, 6, 0},
       {90, 1, 2, 91, 3, 4},
       {90, 91}},
      {__LINE__,
       {gray, {1, 1}, 1, 0},
       1,
       {describe(ColorSpaceCode::YIQK, 4, 4, {3, 0, 1, 2}, t), {1, 1}, 4, 0},
       {1, 2, 3, 77},
       {77}},
      {__LINE__,
       {describe(ColorSpaceCode::Grayscale, 2, 2, {1, 0}), {1, 1}, 2, 0},
       2,
       {describe(ColorSpaceCode::YIQ, 3, 3, {0, 1, 2}, t), {1, 1}, 3, 0},
       {90, 8, 9},
       {8, 90}},
      {__LINE__, {gray, {3, 1}, 3, 0}, 3, {srcGray, {3, 1}, 3, 0}, {0, 128, 255}, {0, 128, 255}},
      // A colour space of 0 channels gets no samples written.
      {__LINE__,
       {describe(7, 0, 2, {}), {2, 1}, 4, 0},
       4,
       {describe(7, 0, 2, {}, t), {2, 1}, 4, 0},
       {1, 2, 3, 4},
       {-1, -1, -1, -1}},
      // Destination rows shorter and longer than the source's.
      {__LINE__, {gray, {1, 2}, 2, 0}, 4, {srcGray, {3, 2}, 3, 0}, {1, 2, 3, 4, 5, 6}, {1, -1, 4, -1}},
      {__LINE__, {gray, {3, 2}, 3, 0}, 6, {srcGray, {2, 2}, 2, 0}, {1, 2, 3, 4}, {1, 2, -1, 3, 4, -1}},
      // Rasters shorter and longer: the shorter one bounds the rows.
      {__LINE__, {gray, {2, 3}, 2, 0}, 6, {srcGray, {2, 2}, 2, 0}, {1, 2, 3, 4}, {1, 2, 3, 4, -1, -1}},
      {__LINE__, {gray, {2, 2}, 2, 0}, 4, {srcGray, {2, 3}, 2, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
      // Negative strides: bottom-up source, bottom-up destination, or both.
      {__LINE__, {gray, {2, 3}, 2, 0}, 6, {srcGray, {2, 3}, -2, 4}, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
      {__LINE__, {gray, {2, 3}, -3, 6}, 8, {srcGray, {2, 3}, 2, 0}, {1, 2, 3, 4, 5, 6}, {5, 6, -1, 3, 4, -1, 1, 2}},
      {__LINE__, {gray, {2, 2}, -2, 2}, 4, {srcGray, {2, 2}, -2, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // Negative sizes are empty.
      {__LINE__, {gray, {-2, 2}, 2, 0}, 4, {srcGray, {2, 2}, 2, 0}, {1, 2, 3, 4}, {-1, -1, -1, -1}},
      {__LINE__, {gray, {2, 2}, 2, 0}, 4, {srcGray, {2, -2}, 2, 0}, {1, 2, 3, 4}, {-1, -1, -1, -1}},
      // A zero stride has no rows.
      {__LINE__, {gray, {2, 2}, 0, 0}, 4, {srcGray, {2, 2}, 2, 0}, {1, 2, 3, 4}, {-1, -1, -1, -1}},
  };
  for (const CopyCase& c : cases) runCopy<TypeParam>(c);
}

// A value is multiplied by destination levels over source levels, cut to a whole number and held
// to the output range. From 8 bits to 4, 255 * 16 / 256 = 15.94 gives 15, and 15 becomes 0.94,
// hence 0. From 4 bits to 8, 15 * 16 = 240, while 16 lies above the 4-bit range and its 256 is
// held at 255.
TYPED_TEST(CopierTransformer, MapsSourceLevelsOntoDestinationLevels) {
  const int t = TestFixture::kType;
  const CopyCase cases[] = {
      // 8-bit source, 4-bit destination: scale 16 / 256.
      {__LINE__,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}, 0, 4), {5, 1}, 5, 0},
       5,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}, t, 8), {5, 1}, 5, 0},
       {255, 16, 15, 0, 128},
       {15, 1, 0, 0, 8}},
      // 1-bit destination.
      {__LINE__,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}, 0, 1), {3, 1}, 3, 0},
       3,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}, t, 8), {3, 1}, 3, 0},
       {127, 128, 255},
       {0, 1, 1}},
      // 4-bit source levels widen by 16.
      {__LINE__,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}), {4, 1}, 4, 0},
       4,
       {describe(ColorSpaceCode::Grayscale, 1, 1, {0}, t, 4), {4, 1}, 4, 0},
       {0, 1, 15, 16},
       {0, 16, 240, 255}},
  };
  for (const CopyCase& c : cases) runCopy<TypeParam>(c);
}

// Source and destination share one description, so the level ratio is 1 at each depth and every
// byte must come back unchanged. The 16 by 16 raster holds each of the 256 values once.
TEST(CopierTransformer, FullRangeByteCopyKeepsEveryValue) {
  std::vector<double> values(256);
  std::vector<int> expected(256);
  for (int v = 0; v < 256; ++v) values[v] = expected[v] = v;
  for (int bits : {8, 9, 53}) {  // counts above 8 still give [0, 255] for an 8-bit source
    SCOPED_TRACE(bits);
    const ImageBufferInfo gray = describe(ColorSpaceCode::Grayscale, 1, 1, {0}, 0, bits);
    runCopy<unsigned char>({__LINE__, {gray, {16, 16}, 16, 0}, 256, {gray, {16, 16}, 16, 0}, values, expected});
  }
}

// Fractions are dropped after scaling, not rounded: at 16 bits, 255.9 / 256 is just under 1 and
// gives 0. At 32 bits the ratio is 1 / 2^24; 4294967295 rounds to 2^32 as a float, scales to 256
// and is held at 255, while 16777215 fits a float exactly and stays below 1. At 1 bit, 1.9 * 128 =
// 243.2 gives 243.
TEST(CopierTransformer, FloatSourceDepths) {
  // NaN fails every ordered comparison, so its result depends on how the clamp's tests are
  // arranged. The table expects 255; reordering the clamp could change that.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto gray = [](int bits, int type = SampleType::Float32) {
    return describe(ColorSpaceCode::Grayscale, 1, 1, {0}, type, bits);
  };
  const CopyCase cases[] = {
      {__LINE__,
       {gray(8, 0), {6, 1}, 6, 0},
       6,
       {gray(8), {6, 1}, 6, 0},
       {254.9, -0.5, 300, -1, nan, 1e30},
       {254, 0, 255, 0, 255, 255}},
      {__LINE__, {gray(8, 0), {4, 1}, 4, 0}, 4, {gray(16), {4, 1}, 4, 0}, {65535, 256, 255.9, 32768}, {255, 1, 0, 128}},
      {__LINE__,
       {gray(8, 0), {3, 1}, 3, 0},
       3,
       {gray(32), {3, 1}, 3, 0},
       {4294967295.0, 16777216, 16777215},
       {255, 1, 0}},
      {__LINE__, {gray(8, 0), {3, 1}, 3, 0}, 3, {gray(1), {3, 1}, 3, 0}, {1.0, 0.5, 1.9}, {128, 64, 243}},
      // A 32-bit integer description has 4-byte samples too: it is read as floats.
      {__LINE__, {gray(8, 0), {2, 1}, 2, 0}, 2, {gray(8, SampleType::UInt32), {2, 1}, 2, 0}, {7.5, 200}, {7, 200}},
  };
  for (const CopyCase& c : cases) runCopy<float>(c);
}

// The destination must not be touched when configure fails.
template <typename S>
void expectConfigureError(const ImageBufferInfo& destination, const ImageBufferInfo& source, const std::string& message,
                          int line) {
  SCOPED_TRACE(line);
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(8);
  const std::vector<S> in(8, S(1));
  test::attach(*transformer, out, {destination, {1, 1}, 8, 0}, in, {source, {1, 1}, 8, 0});
  // InvalidArgumentException derives from Exception, so its handler has to come first; otherwise
  // the general one would accept it. The error expected here must not be of the derived type.
  try {
    transformer->transform();
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgumentException& e) {
    ADD_FAILURE() << "unexpected " << e.what();
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), message);
  }
  EXPECT_TRUE(out.padsIntact());
  EXPECT_EQ(out.body(), std::vector<unsigned char>(8, GuardedBytes::kCanary));
}

// Equal code and channel count are accepted. A Grayscale destination also takes Grayscale, YIQ and
// YIQK without comparing counts, but the reverse, YIQ from Grayscale, is refused.
TYPED_TEST(CopierTransformer, ColourSpacePairs) {
  const int t = TestFixture::kType;
  // Both sides get four samples and four positions, so a missing position can never be the cause
  // of a refusal.
  const auto info = [](int code, int channels, int type) { return describe(code, channels, 4, {0, 1, 2, 3}, type); };
  struct Pair {
    int line;
    int destinationCode, destinationChannels;
    int sourceCode, sourceChannels;
    bool accepted;
  };
  const Pair pairs[] = {
      {__LINE__, ColorSpaceCode::Grayscale, 1, ColorSpaceCode::Grayscale, 1, true},
      {__LINE__, ColorSpaceCode::Grayscale, 1, ColorSpaceCode::YIQ, 3, true},
      {__LINE__, ColorSpaceCode::Grayscale, 1, ColorSpaceCode::YIQK, 4, true},
      {__LINE__, ColorSpaceCode::Grayscale, 2, ColorSpaceCode::Grayscale, 1, true},  // no counts compared
      {__LINE__, ColorSpaceCode::RGB, 3, ColorSpaceCode::RGB, 3, true},
      {__LINE__, ColorSpaceCode::CMYK, 4, ColorSpaceCode::CMYK, 4, true},
      {__LINE__, ColorSpaceCode::YIQ, 3, ColorSpaceCode::YIQ, 3, true},
      {__LINE__, ColorSpaceCode::AnyColorSpace, 2, ColorSpaceCode::AnyColorSpace, 2, true},
      {__LINE__, ColorSpaceCode::Grayscale, 1, ColorSpaceCode::RGB, 3, false},
      {__LINE__, ColorSpaceCode::Grayscale, 1, ColorSpaceCode::CMYK, 4, false},
      {__LINE__, ColorSpaceCode::RGB, 3, ColorSpaceCode::Grayscale, 1, false},
      {__LINE__, ColorSpaceCode::YIQ, 3, ColorSpaceCode::Grayscale, 1, false},
      {__LINE__, ColorSpaceCode::RGB, 3, ColorSpaceCode::RGB, 4, false},  // same code, other count
      {__LINE__, ColorSpaceCode::RGB, 3, ColorSpaceCode::YIQ, 3, false},
      {__LINE__, ColorSpaceCode::CMYK, 4, ColorSpaceCode::YIQK, 4, false},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.line);
    const ImageBufferInfo destination = info(p.destinationCode, p.destinationChannels, 0);
    const ImageBufferInfo source = info(p.sourceCode, p.sourceChannels, t);
    if (p.accepted) {
      auto transformer = test::makeCopier<TypeParam>();
      GuardedBytes out(4);
      const std::vector<TypeParam> in = {10, 20, 30, 40};
      test::attach(*transformer, out, {destination, {1, 1}, 4, 0}, in, {source, {1, 1}, 4, 0});
      EXPECT_NO_THROW(transformer->transform());
      // Only the first byte is compared because the pairs write different numbers of channels.
      // Channel 0 sits at position 0 on both sides, and equal bit depths keep the 10 as it is.
      EXPECT_EQ(out.body()[0], 10);
    } else {
      expectConfigureError<TypeParam>(destination, source,
                                      "PixelCopier: incompatible source and destination colorspace", p.line);
      // The colour-space test comes before the sample sizes.
      expectConfigureError<TypeParam>(info(p.destinationCode, p.destinationChannels, SampleType::UInt16),
                                      info(p.sourceCode, p.sourceChannels, 99),
                                      "PixelCopier: incompatible source and destination colorspace", p.line);
    }
  }
}

// Each case passes the colour-space test, so a later check is the one that reports. The last case
// is accepted there as Grayscale from Grayscale, but a two-channel destination reads two source
// positions and the source names one.
TYPED_TEST(CopierTransformer, ConfigureErrors) {
  const int t = TestFixture::kType;
  // The sample size decides, not the type code: the float instance accepts 4-byte integers, so the
  // wrong type has to differ in size, 1 byte against 4.
  const int wrong = t == SampleType::UInt8 ? SampleType::Float32 : SampleType::UInt8;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2});
  const ImageBufferInfo srcRgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, t);
  struct Case {
    int line;
    ImageBufferInfo destination;
    ImageBufferInfo source;
    const char* message;
  };
  const Case cases[] = {
      {__LINE__, rgb, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, wrong),
       "PixelOperator: source buffer properties mismatch"},
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, SampleType::UInt16), srcRgb,
       "PixelOperator: destination buffer properties mismatch"},
      // Fewer positions than the destination's channels, on either side.
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1}), srcRgb,
       "PixelCopier: too few destination sample positions"},
      {__LINE__, rgb, describe(ColorSpaceCode::RGB, 3, 3, {0, 1}, t), "PixelCopier: too few source sample positions"},
      {__LINE__, describe(ColorSpaceCode::Grayscale, 2, 2, {0, 1}), describe(ColorSpaceCode::Grayscale, 1, 1, {0}, t),
       "PixelCopier: too few source sample positions"},
  };
  for (const Case& c : cases) expectConfigureError<TypeParam>(c.destination, c.source, c.message, c.line);
}

}  // namespace
}  // namespace Vornax
