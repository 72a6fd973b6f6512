/*
 * Pins down how a pixel operator turns source samples into bytes, from double-to-integer
 * conversion up to the final rescale. configure takes the destination first and the source second,
 * derives a range for each side from its bit count and sets the scale between them. Later tests
 * narrow the source window with setWidth, followed by updateScale, then move it with setCenter,
 * which needs no new scale. A configure that throws keeps what it had stored by then, and the
 * tests hold it to that.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "contract/Exception.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;

// An input and never an expected result: NaN compares unequal even to itself, so EXPECT_EQ could
// not match it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The base alone: no colour-space test, no positions.
template <typename S>
struct BareOperator : PixelOperator<unsigned char, S> {};

ImageBufferInfo gray(int sampleType, int bits) {
  return describe(ColorSpaceCode::Grayscale, 1, 1, {0}, sampleType, bits);
}

TEST(IntegerConversion, TruncatesTowardZeroAndSaturates) {
  struct Case {
    // Holds the __LINE__ of the table row, which SCOPED_TRACE prints with a failure so that the
    // row can be found.
    int line;
    double value;
    int toInt;
    std::int64_t toInt64;
  };
  const std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  // Casting an out-of-range double to an integer is undefined in C++, so the rows sit on both
  // sides of each limit. 2147483647.9 is in range and truncates to INT_MAX, while 2147483648.0
  // must saturate for int yet pass unchanged as int64. No double equals 2^63 - 1, so the rows step
  // from 2^63 - 1024 straight to 2^63.
  const Case cases[] = {
      {__LINE__, 0.0, 0, 0},
      {__LINE__, -0.5, 0, 0},
      {__LINE__, -1.7, -1, -1},
      {__LINE__, 2.9, 2, 2},
      {__LINE__, 2147483647.9, INT_MAX, 2147483647},
      {__LINE__, 2147483648.0, INT_MAX, 2147483648LL},
      {__LINE__, -2147483648.9, INT_MIN, -2147483648LL},
      {__LINE__, -2147483649.0, INT_MIN, -2147483649LL},
      {__LINE__, 9223372036854774784.0, INT_MAX, 9223372036854774784LL},  // largest double below 2^63
      {__LINE__, 9223372036854775808.0, INT_MAX, max64},
      {__LINE__, -9223372036854775808.0, INT_MIN, min64},
      {__LINE__, 1e300, INT_MAX, max64},
      {__LINE__, -kInf, INT_MIN, min64},
      {__LINE__, kInf, INT_MAX, max64},
      {__LINE__, kNaN, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(truncateToInt(c.value), c.toInt);
    EXPECT_EQ(truncateToInt64(c.value), c.toInt64);
  }
}

TEST(PixelOperator, ConstructionValues) {
  const BareOperator<unsigned char> bytes;
  EXPECT_EQ(bytes.destinationRange.maximum, 255);
  EXPECT_EQ(bytes.destinationRange.minimum, 0);
  EXPECT_EQ(bytes.sourceRange.maximum, 255);
  EXPECT_EQ(bytes.sourceRange.minimum, 0);
  const BareOperator<float> floats;
  EXPECT_EQ(floats.sourceRange.maximum, FLT_MAX);
  EXPECT_EQ(floats.sourceRange.minimum, 0.0f);
  EXPECT_EQ(floats.destinationInfo.sampleOffsets, nullptr);
}

struct ConfigureCase {
  int line;
  int sourceBits;
  int destinationBits;
  double sourceMaximum;
  int destinationMaximum;
  float scale;
};

template <typename S>
void checkConfigure(const ConfigureCase& c) {
  SCOPED_TRACE(c.line);
  BareOperator<S> op;
  op.sourceRange = {S(3), S(2)};  // a window left by an earlier transform is reset
  op.configure(gray(SampleType::UInt8, c.destinationBits), gray(test::SourceType<S>::sampleType, c.sourceBits));
  EXPECT_EQ(op.sourceRange.maximum, static_cast<S>(c.sourceMaximum));
  EXPECT_EQ(op.sourceRange.minimum, 0);
  EXPECT_EQ(op.destinationRange.maximum, c.destinationMaximum);
  EXPECT_EQ(op.destinationRange.minimum, 0);
  EXPECT_EQ(op.scale, c.scale);
  EXPECT_EQ(op.sourceInfo.bitsPerSample, c.sourceBits);
  EXPECT_EQ(op.destinationInfo.bitsPerSample, c.destinationBits);
}

TEST(PixelOperator, ConfigureDerivesByteRangesAndScale) {
  // The scale is (destination maximum + 1) / (source maximum + 1): 4 bits to 8 gives 256 / 16 =
  // 16. At 54 bits 2^54 - 1 rounds to 2^54, whose low eight bits are 0, so the expected 255 cannot
  // come from wrapping. At -53 bits 2^-53 - 1 still fits a double just above -1 and truncates to
  // 0.
  const ConfigureCase cases[] = {
      {__LINE__, 8, 8, 255, 255, 1.0f},
      {__LINE__, 4, 8, 15, 255, 16.0f},
      {__LINE__, 8, 4, 255, 15, 0.0625f},
      {__LINE__, 1, 1, 1, 1, 1.0f},
      {__LINE__, 12, 8, 255, 255, 1.0f},  // every count from 8 up gives [0, 255]
      {__LINE__, 53, 53, 255, 255, 1.0f},
      {__LINE__, 54, 64, 255, 255, 1.0f},
      {__LINE__, INT_MAX, 1000, 255, 255, 1.0f},
      {__LINE__, 0, 8, 0, 255, 256.0f},  // below 1: one level
      {__LINE__, -1, 0, 0, 0, 1.0f},     // 2^-1 - 1 truncates to 0
      {__LINE__, -53, 8, 0, 255, 256.0f},
      {__LINE__, -54, 8, 255, 255, 1.0f},  // 2^b - 1 rounds to -1: low 8 bits 255
      {__LINE__, INT_MIN, 8, 255, 255, 1.0f},
  };
  for (const ConfigureCase& c : cases) checkConfigure<unsigned char>(c);
}

TEST(PixelOperator, ConfigureDerivesFloatRangesAndScale) {
  // A float source keeps maxima above 255, so 16 bits to 8 gives 256 / 65536 = 0.00390625. With
  // 200 bits, 256 divided by infinity gives 0.
  const ConfigureCase cases[] = {
      {__LINE__, 8, 8, 255.0, 255, 1.0f},
      {__LINE__, 16, 8, 65535.0, 255, 0.00390625f},
      {__LINE__, 32, 8, 4294967296.0, 255, 5.9604645e-8f},  // 2^32 - 1 is no float
      {__LINE__, 24, 4, 16777215.0, 15, 16.0f / 16777216.0f},
      {__LINE__, 53, 8, 9007199254740992.0, 255, static_cast<float>(256.0 / 9007199254740993.0)},
      {__LINE__, 0, 8, 0.0, 255, 256.0f},
      {__LINE__, 200, 8, kInf, 255, 0.0f},  // beyond float: an infinite top, scale 0
  };
  for (const ConfigureCase& c : cases) checkConfigure<float>(c);
}

template <typename S>
struct PixelOperatorTyped : ::testing::Test {};
TYPED_TEST_SUITE(PixelOperatorTyped, test::SourceTypes);

TYPED_TEST(PixelOperatorTyped, SampleSizeChecksAndNoRollback) {
  using S = TypeParam;
  const int own = test::SourceType<S>::sampleType;
  const int wrong = std::is_same<S, float>::value ? SampleType::UInt8 : SampleType::Float32;
  struct Case {
    int line;
    ImageBufferInfo destination;
    ImageBufferInfo source;
    const char* message;
    bool sourceStored;
  };
  const Case cases[] = {
      {__LINE__, gray(0, 8), gray(wrong, 8), "PixelOperator: source buffer properties mismatch", false},
      {__LINE__, gray(0, 8), gray(SampleType::UInt16, 8), "PixelOperator: source buffer properties mismatch", false},
      {__LINE__, gray(0, 8), gray(99, 8), "PixelOperator: source buffer properties mismatch", false},
      {__LINE__, gray(SampleType::UInt16, 8), gray(own, 4), "PixelOperator: destination buffer properties mismatch",
       true},
      {__LINE__, gray(SampleType::Float32, 8), gray(own, 4), "PixelOperator: destination buffer properties mismatch",
       true},
      // Both wrong: the source is tested first.
      {__LINE__, gray(SampleType::Float32, 8), gray(wrong, 4), "PixelOperator: source buffer properties mismatch",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BareOperator<S> op;
    // A successful configure with 2 bits on both sides sets known values first: both maxima 3 and
    // a scale of 4 / 4 = 1.
    op.configure(gray(0, 2), gray(own, 2));
    try {
      op.configure(c.destination, c.source);
      ADD_FAILURE() << "no exception";
    } catch (const InvalidArgumentException&) {
      ADD_FAILURE() << "wrong exception type";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Source-side work done before a destination failure stays done; the destination side is as before.
    EXPECT_EQ(op.sourceInfo.bitsPerSample, c.sourceStored ? 4 : 2);
    EXPECT_EQ(op.sourceRange.maximum, c.sourceStored ? 15 : 3);
    EXPECT_EQ(op.destinationInfo.bitsPerSample, 2);
    EXPECT_EQ(op.destinationRange.maximum, 3);
    // From the new source maximum of 15 and the old destination maximum of 3 the scale would be 4
    // / 16 = 0.25, so a 1 shows that it was not recomputed.
    EXPECT_EQ(op.scale, 1.0f);
  }
}

// With -1 bits the maximum would be 2^-1 - 1 = -0.5, below the minimum of 0, so setting the range
// throws. A byte source escapes this because the same value truncates to 0. The bit count is
// stored before the range, which therefore keeps its construction value.
TEST(PixelOperator, FloatSourceWithNegativeBitCountThrowsAfterStoringIt) {
  BareOperator<float> op;
  try {
    op.configure(gray(0, 8), gray(SampleType::Float32, -1));
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Attempt to set range with min > max.");
  }
  EXPECT_EQ(op.sourceInfo.bitsPerSample, -1);
  EXPECT_EQ(op.sourceRange.maximum, FLT_MAX);
}

// The driver's sequence: configure, width and scale, then centre without a new scale.
TYPED_TEST(PixelOperatorTyped, WindowSequenceAndRescale) {
  using S = TypeParam;
  BareOperator<S> op;
  op.configure(gray(0, 8), gray(test::SourceType<S>::sampleType, 8));
  op.sourceRange.setWidth(100);
  // The scale has to follow the new width: 256 / (176 - 77 + 1) = 2.56, to the nearest float.
  op.updateScale();
  EXPECT_EQ(op.scale, 2.5599999f);
  struct Case {
    int line;
    double value;
    int expect;
  };
  if (std::is_same<S, unsigned char>::value) {
    EXPECT_EQ(op.sourceRange.minimum, 77);
    EXPECT_EQ(op.sourceRange.maximum, 176);
    // Results are (value - 77) * scale, truncated and clamped: 176 gives 99 * 2.56 = 253.44, so
    // 253. Values outside a byte must not wrap: 329 would become 73, fall below the window and
    // give 0.
    const Case window[] = {
        {__LINE__, 77, 0}, {__LINE__, 176, 253},     {__LINE__, 200, 255},
        {__LINE__, 10, 0}, {__LINE__, 329, 255},  // computed values are taken at full width
        {__LINE__, -5, 0}, {__LINE__, INT_MAX, 255}, {__LINE__, INT_MIN, 0},
    };
    for (const Case& c : window) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(op.rescale(static_cast<typename BareOperator<S>::Value>(c.value)), c.expect);
    }
  } else {
    EXPECT_EQ(op.sourceRange.minimum, 77.5f);
    EXPECT_EQ(op.sourceRange.maximum, 176.5f);
  }
  // Moving the centre keeps the width, 150 - 51 + 1 = 100, so the earlier scale stays valid. Byte
  // and float windows get the same whole bounds here and share one table.
  op.sourceRange.setCenter(100);
  EXPECT_EQ(op.sourceRange.minimum, 51);
  EXPECT_EQ(op.sourceRange.maximum, 150);
  EXPECT_EQ(op.scale, 2.5599999f);
  const Case centred[] = {
      {__LINE__, 50, 0},    {__LINE__, 51, 0},    {__LINE__, 100, 125},
      {__LINE__, 150, 253}, {__LINE__, 151, 255}, {__LINE__, 152, 255},
  };
  for (const Case& c : centred) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(op.rescale(static_cast<typename BareOperator<S>::Value>(c.value)), c.expect);
  }
}

TEST(PixelOperator, FloatRescaleRoundsToFloatThenClamps) {
  BareOperator<float> op;
  op.configure(gray(0, 8), gray(SampleType::Float32, 8));
  struct Case {
    int line;
    double value;
    int expect;
  };
  // NaN must come out as the maximum although truncateToInt turns it into 0, so rescale has to
  // settle it before any such conversion. The scale is 1 and the minimum 0, which leaves just
  // rounding, clamping and truncation to see.
  const Case cases[] = {
      {__LINE__, 254.99999999, 255},  // rounds to 255.0f before truncation
      {__LINE__, 254.9, 254},        {__LINE__, -0.5, 0},  {__LINE__, 255.5, 255}, {__LINE__, kNaN, 255},
      {__LINE__, kInf, 255},         {__LINE__, -kInf, 0}, {__LINE__, 1e300, 255},  // beyond float: infinite after
                                                                                    // rounding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(op.rescale(c.value), c.expect);
  }
}

TEST(PixelOperator, EmptyFloatWindowIsAThreshold) {
  // A negative width behaves as 0: both give 126.5 - 127.5 + 1 = 0 levels, and 256 / 0 is infinity
  // in floating point. A value below the minimum then gives minus infinity, clamped to 0, and one
  // above it infinity, clamped to 255.
  for (float width : {0.0f, -3.0f}) {
    SCOPED_TRACE(width);
    BareOperator<float> op;
    op.configure(gray(0, 8), gray(SampleType::Float32, 8));
    op.sourceRange.setWidth(width);
    op.updateScale();
    EXPECT_EQ(op.sourceRange.minimum, 127.5f);
    EXPECT_EQ(op.sourceRange.maximum, 126.5f);
    EXPECT_EQ(op.scale, std::numeric_limits<float>::infinity());
    EXPECT_EQ(op.rescale(127.4), 0);
    EXPECT_EQ(op.rescale(-1e30), 0);
    EXPECT_EQ(op.rescale(127.5), 255);  // 0 x inf is NaN, which gives the maximum
    EXPECT_EQ(op.rescale(127.6), 255);
    EXPECT_EQ(op.rescale(1e30), 255);
  }
}

}  // namespace
}  // namespace Vornax
