/*
 * Checks the two pixel operators that turn RGB into grey and grey into RGB, both with 8-bit
 * destinations. Each test describes a destination and a source buffer, lists samples with their
 * expected results in a table, and hands both to expectConversions, destination first. The typed
 * tests run once per source sample type, so a table carries a second expected list where the float
 * instance differs. The float-only tests cover NaN, infinities and bit counts that change the
 * range. Descriptions that must be refused go through transformFailure, which is compared with the
 * exact message text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixel/GrayscalePixelTransformers.h"

namespace Vornax {
namespace {

using namespace conversion_test;

// Width 100 about the full range's centre, then centre 100: the window [51, 150] with scale
// 256 / 100 stored as 2.5599999.
const Window kWindow = {100.0f, 100.0f};

// S is the source sample type and the destination stays unsigned char. The buffer descriptions are
// built afresh for each test, so a test may copy and alter one without affecting another.
template <typename S>
class GrayscaleTest : public ::testing::Test {
 protected:
  using ToGrey = RGBtoGrayscalePixelTransformer<unsigned char, S>;
  using FromGrey = GrayscaleToRGBPixelTransformer<unsigned char, S>;

  // Each destination pixel has one sample more than the operator writes.
  ImageBufferInfo greyx = describe(ColorSpaceCode::Grayscale, 1, {0}, 2, SampleType::UInt8);
  ImageBufferInfo rgbx = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 4, SampleType::UInt8);
  // The sources are packed, and their sample type must agree with S, or the operator refuses the
  // description before converting anything.
  ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SourceKind<S>::sampleType);
  ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SourceKind<S>::sampleType);
};

TYPED_TEST_SUITE(GrayscaleTest, SourceTypes);

// The weighted sum is truncated, not rounded, before an 8-bit rescale; the float instance
// rounds it to single precision instead, which lifts (3, 3, 3) from just below 3 to 3.
TYPED_TEST(GrayscaleTest, RGBtoGreyWorkedValues) {
  // Over the full range the scale is 1, so the results show the weighting alone: red 255
  // contributes 76.5 and gives 76, blue 255 contributes 25.5 and gives 25. The second list in the
  // (3, 3, 3) row is the float result.
  const std::vector<ConversionCase> cases = {
      {__LINE__, {255, 255, 255}, {255}}, {__LINE__, {255, 0, 0}, {76}},      {__LINE__, {0, 255, 0}, {153}},
      {__LINE__, {0, 0, 255}, {25}},      {__LINE__, {128, 128, 128}, {128}}, {__LINE__, {3, 3, 3}, {2}, {3}},
      {__LINE__, {1, 1, 1}, {1}},         {__LINE__, {0, 0, 0}, {0}},
  };
  // The fixture is a base that depends on the type parameter, hence this-> for its members and
  // typename TestFixture:: for its types.
  expectConversions<typename TestFixture::ToGrey>(cases, this->greyx, this->rgb);
}

TYPED_TEST(GrayscaleTest, GreyToRGBCopiesTheRescaledSample) {
  const std::vector<ConversionCase> cases = {
      {__LINE__, {0}, {0, 0, 0}},
      {__LINE__, {1}, {1, 1, 1}},
      {__LINE__, {128}, {128, 128, 128}},
      {__LINE__, {255}, {255, 255, 255}},
  };
  expectConversions<typename TestFixture::FromGrey>(cases, this->rgbx, this->grey);
}

// A 4-bit source spans 16 levels: scale 16, and values beyond the range saturate.
TYPED_TEST(GrayscaleTest, GreyToRGBFromFourBitSource) {
  ImageBufferInfo grey4 = this->grey;
  // Only the range changes; the samples keep their storage type and can still hold 200. So 15
  // gives 15 * 16 = 240, while 200 * 16 = 3200 saturates to 255.
  grey4.bitsPerSample = 4;
  const std::vector<ConversionCase> cases = {
      {__LINE__, {0}, {0, 0, 0}},
      {__LINE__, {1}, {16, 16, 16}},
      {__LINE__, {15}, {240, 240, 240}},
      {__LINE__, {200}, {255, 255, 255}},
  };
  expectConversions<typename TestFixture::FromGrey>(cases, this->rgbx, grey4);
}

// Values below the window give the destination minimum, values above it the maximum.
TYPED_TEST(GrayscaleTest, WindowedSource) {
  // The window's lower end is subtracted before scaling: 100 gives (100 - 51) * 2.56 = 125.44, so
  // 125, and 150 gives 99 * 2.56 = 253.44, so 253. The rows at 50, 51, 150 and 151 pin both edges.
  const std::vector<ConversionCase> fromGrey = {
      {__LINE__, {50}, {0, 0, 0}},        {__LINE__, {51}, {0, 0, 0}},        {__LINE__, {100}, {125, 125, 125}},
      {__LINE__, {150}, {253, 253, 253}}, {__LINE__, {151}, {255, 255, 255}}, {__LINE__, {152}, {255, 255, 255}},
  };
  expectConversions<typename TestFixture::FromGrey>(fromGrey, this->rgbx, this->grey, kWindow);

  // The window applies to the weighted sum, not to the separate channels: blue 255 sums to about
  // 25, below 51, and gives 0. For red 255 the 8-bit sum 76 gives 25 * 2.5599999, just under 64,
  // so 63; the float sum 76.5 gives 25.5 * 2.56 = 65.28, so 65.
  const std::vector<ConversionCase> toGrey = {
      {__LINE__, {0, 0, 0}, {0}},          {__LINE__, {0, 0, 255}, {0}},       {__LINE__, {100, 100, 100}, {125}},
      {__LINE__, {150, 150, 150}, {253}},  {__LINE__, {151, 151, 151}, {255}}, {__LINE__, {255, 255, 255}, {255}},
      {__LINE__, {255, 0, 0}, {63}, {65}},  // 76 or 76.5 into the window
  };
  expectConversions<typename TestFixture::ToGrey>(toGrey, this->greyx, this->rgb, kWindow);
}

// Only the positions the RGB description names are used; the grey side is always sample 0,
// whatever its description lists.
TYPED_TEST(GrayscaleTest, SamplePositions) {
  const int sourceType = SourceKind<TypeParam>::sampleType;
  const ImageBufferInfo bgra = describe(ColorSpaceCode::RGB, 3, {2, 1, 0}, 4, sourceType);
  const ImageBufferInfo greyListedSecond = describe(ColorSpaceCode::Grayscale, 1, {1}, 2, SampleType::UInt8);
  // Red is read from position 2 and blue from position 0, so {0, 0, 255, 200} is pure red and
  // gives 76. The fourth sample must not affect the sum.
  const std::vector<ConversionCase> toGrey = {
      {__LINE__, {0, 0, 255, 200}, {76}},
      {__LINE__, {255, 0, 0, 200}, {25}},
      {__LINE__, {0, 255, 0, 0}, {153}},
  };
  expectConversions<typename TestFixture::ToGrey>(toGrey, greyListedSecond, bgra);

  const ImageBufferInfo greyAlpha = describe(ColorSpaceCode::Grayscale, 1, {1}, 2, sourceType);
  const ImageBufferInfo bgrx = describe(ColorSpaceCode::RGB, 3, {2, 1, 0}, 4, SampleType::UInt8);
  // The description lists position 1, yet 7 is converted and the 200 beside it is ignored.
  const std::vector<ConversionCase> fromGrey = {
      {__LINE__, {7, 200}, {7, 7, 7}},
      {__LINE__, {255, 0}, {255, 255, 255}},
  };
  expectConversions<typename TestFixture::FromGrey>(fromGrey, bgrx, greyAlpha);
}

// Which colour spaces meet here is the factories' decision.
TYPED_TEST(GrayscaleTest, ColourSpacesAreNotTested) {
  const ImageBufferInfo yiqAsRGB = describe(ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3, SourceKind<TypeParam>::sampleType);
  const ImageBufferInfo cmykAsGrey = describe(ColorSpaceCode::CMYK, 4, {0}, 1, SampleType::UInt8);
  expectConversions<typename TestFixture::ToGrey>({{__LINE__, {255, 0, 0}, {76}}}, cmykAsGrey, yiqAsRGB);
  const ImageBufferInfo cmykAsRGB = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo yiqAsGrey = describe(ColorSpaceCode::YIQ, 3, {0}, 1, SourceKind<TypeParam>::sampleType);
  expectConversions<typename TestFixture::FromGrey>({{__LINE__, {9}, {9, 9, 9}}}, cmykAsRGB, yiqAsGrey);
}

TEST(GrayscaleFloatTest, NaNAndOutOfRangeSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::Float32);
  // One NaN channel makes the whole sum NaN, which must come out as 255. Finite sums saturate or
  // truncate: -10 in red falls below 0, and 1000 in red sums to about 300.
  const std::vector<ConversionCase> toGrey = {
      {__LINE__, {nan, 0, 0}, {255}}, {__LINE__, {0, nan, 0}, {255}},   {__LINE__, {0, 0, nan}, {255}},
      {__LINE__, {-10, 0, 0}, {0}},   {__LINE__, {1000, 0, 0}, {255}},  {__LINE__, {inf, 0, 0}, {255}},
      {__LINE__, {-inf, 0, 0}, {0}},  {__LINE__, {2.9, 2.9, 2.9}, {2}},
  };
  expectConversions<RGBtoGrayscalePixelTransformer<unsigned char, float>>(toGrey, grey, rgb);

  const ImageBufferInfo rgbOut = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo greyIn = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::Float32);
  const std::vector<ConversionCase> fromGrey = {
      {__LINE__, {nan}, {255, 255, 255}},
      {__LINE__, {-0.5}, {0, 0, 0}},
      {__LINE__, {254.9}, {254, 254, 254}},
      {__LINE__, {-inf}, {0, 0, 0}},
  };
  expectConversions<GrayscaleToRGBPixelTransformer<unsigned char, float>>(fromGrey, rgbOut, greyIn);
}

// A float source described with 32 bits spans [0, 2^32]: the scale is 256 / (2^32 + 1),
// stored as 2^-24.
TEST(GrayscaleFloatTest, ThirtyTwoBitSourceRange) {
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::Float32, 32);
  // Multiples of 2^24 make the steps visible: 50331648 is 3 * 2^24 and gives 3, and 2^31 gives
  // 128. 4294967040 is the largest float below 2^32; it scales to just under 256 and truncates to
  // 255.
  const std::vector<ConversionCase> cases = {
      {__LINE__, {1e6}, {0, 0, 0}},
      {__LINE__, {50331648.0}, {3, 3, 3}},
      {__LINE__, {2147483648.0}, {128, 128, 128}},
      {__LINE__, {4294967040.0}, {255, 255, 255}},
  };
  expectConversions<GrayscaleToRGBPixelTransformer<unsigned char, float>>(cases, rgb, grey);
}

TYPED_TEST(GrayscaleTest, RefusedDescriptions) {
  const int sourceType = SourceKind<TypeParam>::sampleType;
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  const ImageBufferInfo redGreen = describe(ColorSpaceCode::RGB, 3, {0, 1}, 3, SampleType::UInt8);
  const ImageBufferInfo floatGrey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::Float32);
  const ImageBufferInfo rgbSource = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, sourceType);
  const ImageBufferInfo redGreenSource = describe(ColorSpaceCode::RGB, 3, {0, 1}, 3, sourceType);
  const ImageBufferInfo redGreenWrongSize =
      describe(ColorSpaceCode::RGB, 3, {0, 1}, 3, SourceKind<TypeParam>::otherSampleType);
  const ImageBufferInfo greySource = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, sourceType);
  const ImageBufferInfo greyWrongSize =
      describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SourceKind<TypeParam>::otherSampleType);
  // The descriptions are held by reference, so they must be named locals that outlive the tables.
  struct Case {
    int line;
    const ImageBufferInfo& destination;
    const ImageBufferInfo& source;
    const char* message;
  };
  // Rows with several faults fix the order of the checks, since only the first fault is reported.
  // The second row is wrong in source size, destination size and position count, and must name the
  // source.
  const Case toGrey[] = {
      {__LINE__, grey, redGreenSource, "RGBtoGrayscalePixelTransformer: too few source sample positions"},
      // The sample sizes, source first, are tested before the positions are counted.
      {__LINE__, floatGrey, redGreenWrongSize, "PixelOperator: source buffer properties mismatch"},
      {__LINE__, floatGrey, redGreenSource, "PixelOperator: destination buffer properties mismatch"},
      {__LINE__, floatGrey, rgbSource, "PixelOperator: destination buffer properties mismatch"},
  };
  for (const Case& c : toGrey) {
    SCOPED_TRACE(::testing::Message() << "table line " << c.line);
    EXPECT_EQ(transformFailure<typename TestFixture::ToGrey>(c.destination, c.source), c.message);
  }
  const Case fromGrey[] = {
      {__LINE__, redGreen, greySource, "GrayscaleToRGBPixelTransformer: too few destination sample positions"},
      {__LINE__, redGreen, greyWrongSize, "PixelOperator: source buffer properties mismatch"},
      {__LINE__, floatGrey, greySource, "PixelOperator: destination buffer properties mismatch"},
  };
  for (const Case& c : fromGrey) {
    SCOPED_TRACE(::testing::Message() << "table line " << c.line);
    EXPECT_EQ(transformFailure<typename TestFixture::FromGrey>(c.destination, c.source), c.message);
  }
}

// A float source whose bit count gives a maximum below 0 cannot hold a range.
TEST(GrayscaleFloatTest, NegativeBitCountIsRefused) {
  const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, {0}, 1, SampleType::UInt8);
  // With a maximum of 2^bits - 1, a count of -1 gives -0.5, below the minimum of 0.
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::Float32, -1);
  using ToGrey = RGBtoGrayscalePixelTransformer<unsigned char, float>;
  EXPECT_EQ(transformFailure<ToGrey>(grey, rgb), "Attempt to set range with min > max.");
}

}  // namespace
}  // namespace Vornax
