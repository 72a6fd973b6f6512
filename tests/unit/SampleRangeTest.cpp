/*
 * Checks the window arithmetic of SampleRange on byte and float samples: storing two ends,
 * resizing about the middle, moving the centre and clamping a value. A range counts its levels
 * inclusively, so its width is maximum - minimum + 1 and a single level has width 1. The
 * table-driven tests build a fresh range for each row, apply one operation and compare the
 * outcome. Byte windows have to stay within 0..255 and keep their width by sliding, while float
 * windows keep fractions and may reach below zero.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "contract/Exception.h"
#include "pixel/SampleRange.h"

namespace Vornax {
namespace {

using ByteRange = SampleRange<unsigned char>;
using FloatRange = SampleRange<float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <typename T>
struct SampleRangeSet : ::testing::Test {};
using RangeTypes = ::testing::Types<unsigned char, float>;
TYPED_TEST_SUITE(SampleRangeSet, RangeTypes);

TYPED_TEST(SampleRangeSet, StoresOrRejectsWithoutChange) {
  // The braces give maximum first, then minimum, whereas set takes minimum first; swapping either
  // order turns a legal range into an inverted one.
  SampleRange<TypeParam> range{9, 1};
  range.set(4, 5);
  EXPECT_EQ(range.maximum, 5);
  EXPECT_EQ(range.minimum, 4);
  // Equal ends are legal: they describe a window of one level, so the check has to be min > max
  // and not min >= max.
  range.set(5, 5);
  EXPECT_EQ(range.maximum, 5);
  EXPECT_EQ(range.minimum, 5);
  try {
    // The check has to come before either end is stored. Had the minimum been written first, the
    // range would read 6..5 after the exception instead of the 5..5 expected below.
    range.set(6, 5);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Attempt to set range with min > max.");
  }
  EXPECT_EQ(range.maximum, 5);
  EXPECT_EQ(range.minimum, 5);
}

TEST(SampleRange, FloatSetLetsNaNPass) {
  FloatRange range{1.0f, 0.0f};
  // A comparison with NaN is false, so min > max does not reject this call and both arguments are
  // stored as given.
  range.set(kNaN, 3.0f);
  EXPECT_TRUE(std::isnan(range.minimum));
  EXPECT_EQ(range.maximum, 3.0f);
}

// The new minimum is the truncated middle less half the width, truncated again, and the maximum
// follows from it. For 0..255 and width 100: 127 - 50 = 77, then 77 + 99 = 176. Width 101 gives
// 127 - 50.5 = 76.5, hence 76 and again 176.
TEST(SampleRange, ByteSetWidth) {
  struct Case {
    int line;
    // Ints rather than bytes, so that widths such as 256, INT_MIN and INT_MAX reach setWidth
    // unreduced.
    int maximum, minimum, width;
    int expectMaximum, expectMinimum;
  };
  // The present width needs its own treatment: recomputing 51..150 at width 100 would give 100 -
  // 50 = 50, and the window would creep down by one level at each repeated call.
  const Case cases[] = {
      // Inside the domain: exactly the truncating arithmetic.
      {__LINE__, 255, 0, 256, 255, 0},
      {__LINE__, 255, 0, 100, 176, 77},
      {__LINE__, 255, 0, 101, 176, 76},
      {__LINE__, 255, 0, 252, 252, 1},
      {__LINE__, 255, 0, 255, 254, 0},  // 127 - 127.5 = -0.5 truncates to 0
      {__LINE__, 255, 0, 1, 126, 126},
      {__LINE__, 176, 77, 10, 130, 121},
      {__LINE__, 15, 0, 4, 8, 5},
      {__LINE__, 150, 51, 100, 150, 51},  // the present width changes nothing
      // Widths saturate into 1..256.
      {__LINE__, 255, 0, 0, 126, 126},
      {__LINE__, 255, 0, INT_MIN, 126, 126},
      {__LINE__, 255, 0, 300, 255, 0},
      {__LINE__, 100, 100, INT_MAX, 255, 0},
      // Windows that would leave 0..255 slide back inside with their width.
      {__LINE__, 15, 0, 100, 99, 0},       // 7 - 50 < 0
      {__LINE__, 255, 250, 20, 255, 236},  // 252 - 10 + 19 > 255
      {__LINE__, 255, 254, 256, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ByteRange range{static_cast<unsigned char>(c.maximum), static_cast<unsigned char>(c.minimum)};
    range.setWidth(c.width);
    EXPECT_EQ(range.maximum, c.expectMaximum);
    EXPECT_EQ(range.minimum, c.expectMinimum);
  }
}

// Here half is (W - 1) / 2 in integers, so an even window reaches one level further above its
// centre than below. For 77..176, W = 100 and half = 49: centre 100 gives 51..150. Centre 250
// would give 201..300 and slides down to 156..255.
TEST(SampleRange, ByteSetCenter) {
  struct Case {
    int line;
    int maximum, minimum, center;
    int expectMaximum, expectMinimum;
  };
  const Case cases[] = {
      {__LINE__, 176, 77, 100, 150, 51},
      {__LINE__, 176, 77, 60, 110, 11},
      {__LINE__, 255, 0, 127, 255, 0},
      {__LINE__, 8, 5, 6, 8, 5},        // W = 4, half = 1
      {__LINE__, 0, 0, 200, 200, 200},  // W = 1, half = 0
      // Centres saturate into 0..255 and the window slides back inside.
      {__LINE__, 255, 0, 0, 255, 0},
      {__LINE__, 255, 0, 200, 255, 0},
      {__LINE__, 176, 77, 20, 99, 0},
      {__LINE__, 176, 77, 250, 255, 156},
      {__LINE__, 176, 77, -5, 99, 0},
      {__LINE__, 176, 77, INT_MIN, 99, 0},
      {__LINE__, 176, 77, INT_MAX, 255, 156},
      {__LINE__, 110, 11, 300, 255, 156},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ByteRange range{static_cast<unsigned char>(c.maximum), static_cast<unsigned char>(c.minimum)};
    range.setCenter(c.center);
    EXPECT_EQ(range.maximum, c.expectMaximum);
    EXPECT_EQ(range.minimum, c.expectMinimum);
  }
}

// No step truncates: 0..255 has its middle at 127.5, so width 100 gives 77.5 and 77.5 + 99 =
// 176.5. Width 0 puts the maximum one below the minimum, which is how an empty window is
// represented.
TEST(SampleRange, FloatSetWidth) {
  struct Case {
    int line;
    float maximum, minimum, width;
    float expectMaximum, expectMinimum;
  };
  // In the last row the exact ends are 2147483148 and 2147484147. Floats are 128 apart just below
  // 2^31 and 256 apart just above it, which gives the two expected values.
  const Case cases[] = {
      {__LINE__, 255.0f, 0.0f, 100.0f, 176.5f, 77.5f},
      {__LINE__, 255.0f, 0.0f, 101.0f, 177.0f, 77.0f},
      {__LINE__, 255.0f, 0.0f, 256.0f, 255.0f, 0.0f},    // the present width
      {__LINE__, 255.0f, 0.0f, -3.0f, 126.5f, 127.5f},   // acts as 0
      {__LINE__, 255.0f, 0.0f, 0.0f, 126.5f, 127.5f},    //
      {__LINE__, 255.0f, 0.0f, kNaN, 255.0f, 0.0f},      // no request
      {__LINE__, 255.0f, 0.0f, 2.5f, 127.75f, 126.25f},  // no truncation anywhere
      {__LINE__, 9.0f, 0.0f, 300.0f, 153.5f, -145.5f},   // may reach below zero
      // Single-precision rounding of the stored ends: 2^32 + 1 levels about 2^31.
      {__LINE__, 4294967296.0f, 0.0f, 1000.0f, 2147484160.0f, 2147483136.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FloatRange range{c.maximum, c.minimum};
    range.setWidth(c.width);
    EXPECT_EQ(range.maximum, c.expectMaximum);
    EXPECT_EQ(range.minimum, c.expectMinimum);
  }
}

// Centre and width are truncated to whole numbers before the integer arithmetic of the byte case.
// For 0..9 and centre 5.9: W = 10, half = 4, so 5 - 4 = 1 and 1 + 9 = 10. Nothing slides, since a
// float window has no domain to stay in.
TEST(SampleRange, FloatSetCenter) {
  struct Case {
    int line;
    float maximum, minimum, center;
    float expectMaximum, expectMinimum;
  };
  const Case cases[] = {
      {__LINE__, 9.0f, 0.0f, 5.9f, 10.0f, 1.0f},  // the fraction is dropped
      {__LINE__, 176.5f, 77.5f, 100.7f, 150.0f, 51.0f},
      {__LINE__, 255.0f, 0.0f, 127.0f, 255.0f, 0.0f},
      {__LINE__, 9.0f, 0.0f, -5.9f, 0.0f, -9.0f},        // below zero, no wrap
      {__LINE__, 255.0f, 0.0f, 10.0f, 138.0f, -117.0f},  //
      // 2^32 + 1 levels: W and half exceed 32 bits without wrapping.
      {__LINE__, 4294967296.0f, 0.0f, 2147483648.0f, 4294967296.0f, 0.0f},
      {__LINE__, 4294967296.0f, 0.0f, 1.0f, 2147483648.0f, -2147483648.0f},
      // An empty window keeps its width of 0.
      {__LINE__, 126.5f, 127.5f, 50.0f, 49.0f, 50.0f},
      // Centres beyond 64 bits saturate instead of overflowing.
      {__LINE__, 9.0f, 0.0f, kInf, 9223372036854775808.0f, 9223372036854775808.0f},
      {__LINE__, 9.0f, 0.0f, -kInf, -9223372036854775808.0f, -9223372036854775808.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FloatRange range{c.maximum, c.minimum};
    range.setCenter(c.center);
    EXPECT_EQ(range.maximum, c.expectMaximum);
    EXPECT_EQ(range.minimum, c.expectMinimum);
  }
}

TEST(SampleRange, FloatSetCenterOfNaNOrInfiniteWidthIsDefined) {
  FloatRange range{kNaN, 0.0f};
  // With W = 0 the minimum lands on the centre and the maximum one below it, the same empty window
  // that a width of 0 leaves.
  range.setCenter(100.0f);  // the width truncates to 0
  EXPECT_EQ(range.minimum, 100.0f);
  EXPECT_EQ(range.maximum, 99.0f);
}

TEST(SampleRange, Clamp) {
  const ByteRange range{200, 10};
  struct IntCase {
    int line;
    int value, expect;
  };
  const IntCase ints[] = {
      {__LINE__, 100, 100}, {__LINE__, 10, 10},       {__LINE__, 200, 200},    {__LINE__, 201, 200},
      {__LINE__, 9, 10},    {__LINE__, 266, 200},  // compared at full width, not as 266 & 0xFF
      {__LINE__, -246, 10}, {__LINE__, INT_MAX, 200}, {__LINE__, INT_MIN, 10},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(range.clamp(c.value), c.expect);
  }
  struct FloatCase {
    int line;
    ByteRange range;
    float value;
    int expect;
  };
  // Limits have to be applied before the conversion to a byte, because converting a float whose
  // truncated value does not fit is undefined in C++. NaN is neither above nor below an end and is
  // expected to give the maximum.
  const FloatCase floats[] = {
      {__LINE__, {255, 0}, -0.5f, 0},      {__LINE__, {255, 0}, 254.9f, 254}, {__LINE__, {255, 0}, kNaN, 255},
      {__LINE__, {255, 0}, 255.5f, 255},   {__LINE__, {255, 0}, -kInf, 0},    {__LINE__, {255, 0}, kInf, 255},
      {__LINE__, {200, 10}, 9.99f, 10},    {__LINE__, {200, 10}, 10.5f, 10},  {__LINE__, {200, 10}, 200.5f, 200},
      {__LINE__, {200, 10}, 199.99f, 199}, {__LINE__, {200, 10}, -1e30f, 10}, {__LINE__, {200, 10}, 1e30f, 200},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.range.clamp(c.value), c.expect);
  }
}

}  // namespace
}  // namespace Vornax
