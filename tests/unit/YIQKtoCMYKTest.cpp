#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixel/YIQKtoCMYKPixelTransformer.h"

namespace Vornax {
namespace {

using namespace conversion_test;

template <typename S>
class YIQKtoCMYKTest : public ::testing::Test {
 protected:
  using PT = YIQKtoCMYKPixelTransformer<unsigned char, S>;

  // The fifth destination sample is padding the operator must not write.
  ImageBufferInfo cmykx = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 5, SampleType::UInt8);
  ImageBufferInfo yiqk = describe(ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4, SourceKind<S>::sampleType);

  const std::vector<ConversionCase> workedValues = {
      {__LINE__, {255, 0, 0, 0}, {0, 0, 0, 0}},
      {__LINE__, {128, 0, 0, 50}, {50, 50, 50, 204}},  // grey in, equal inks out
      {__LINE__, {150, 0, 0, 100}, {100, 100, 100, 110}},
      {__LINE__, {100, 20, 10, 30}, {30, 104, 90, 229}},
      {__LINE__, {120, 30, 20, 40}, {40, 163, 119, 147}},
      // K at least twice the smallest ink: the 8-bit instance keeps the fraction of 2n as black.
      {__LINE__, {135, 0, 12, 200}, {223, 253, 198, 0}, {224, 254, 198, 0}},
      {__LINE__, {135, 0, 12, 255}, {223, 253, 198, 0}, {224, 254, 198, 0}},
  };
};

TYPED_TEST_SUITE(YIQKtoCMYKTest, SourceTypes);

TYPED_TEST(YIQKtoCMYKTest, WorkedValues) {
  expectConversions<typename TestFixture::PT>(this->workedValues, this->cmykx, this->yiqk);
}

// Results above 255 saturate instead of wrapping into 8 bits.
TYPED_TEST(YIQKtoCMYKTest, ResultsAbove255AreStoredAs255) {
  const std::vector<ConversionCase> cases = {
      {__LINE__, {0, 0, 0, 0}, {0, 0, 0, 255}},        // black 510
      {__LINE__, {30, 40, 0, 0}, {0, 98, 135, 255}},   // black 374.38
      {__LINE__, {0, 0, 100, 0}, {216, 255, 0, 167}},  // magenta 342.59
      {__LINE__, {0, 0, 255, 0}, {187, 255, 0, 0}},    // magenta 510
  };
  expectConversions<typename TestFixture::PT>(cases, this->cmykx, this->yiqk);
}

// The operator works on a fixed 0..255 scale: ranges, scale and window play no part.
// Ink values that lie within a float's rounding of a half level: these results depend on the
// single-precision rounding of the inks and on the last bit of the coefficients.
TYPED_TEST(YIQKtoCMYKTest, RoundingSensitiveValues) {
  const std::vector<ConversionCase> cases = {
      {__LINE__, {159, 44, 37, 0}, {0, 200, 100, 62}},
      {__LINE__, {228, 200, 70, 0}, {0, 254, 253, 0}},
  };
  expectConversions<typename TestFixture::PT>(cases, this->cmykx, this->yiqk);
}

TYPED_TEST(YIQKtoCMYKTest, RangesAndWindowPlayNoPart) {
  struct Setting {
    int line;
    int destinationBits;
    int sourceBits;
    Window window;
  };
  const std::vector<Setting> settings = {
      {__LINE__, 4, 8, {FLT_MAX, 0.0f}}, {__LINE__, 1, 8, {FLT_MAX, 0.0f}}, {__LINE__, 8, 4, {FLT_MAX, 0.0f}},
      {__LINE__, 8, 8, {100.0f, 60.0f}}, {__LINE__, 8, 8, {3.0f, 250.0f}},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(::testing::Message() << "setting line " << s.line);
    ImageBufferInfo destination = this->cmykx;
    destination.bitsPerSample = s.destinationBits;
    ImageBufferInfo source = this->yiqk;
    source.bitsPerSample = s.sourceBits;
    expectConversions<typename TestFixture::PT>(this->workedValues, destination, source, s.window);
  }
}

TYPED_TEST(YIQKtoCMYKTest, SamplesAreReadAndWrittenAtTheirPositions) {
  // Source in K, Q, I, Y order; destination in K, Y, M, C order.
  const ImageBufferInfo kqiy = describe(ColorSpaceCode::YIQK, 4, {3, 2, 1, 0}, 4, SourceKind<TypeParam>::sampleType);
  const ImageBufferInfo kymc = describe(ColorSpaceCode::CMYK, 4, {3, 2, 1, 0}, 4, SampleType::UInt8);
  const std::vector<ConversionCase> cases = {
      {__LINE__, {30, 10, 20, 100}, {229, 90, 104, 30}},
      {__LINE__, {200, 12, 0, 135}, {0, 198, 253, 223}, {0, 198, 254, 224}},
  };
  expectConversions<typename TestFixture::PT>(cases, kymc, kqiy);
}

TEST(YIQKtoCMYKFloatTest, NaNAndOutOfRangeSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::UInt8);
  const ImageBufferInfo yiqk = describe(ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4, SampleType::Float32);
  const std::vector<ConversionCase> cases = {
      // A NaN in Y, I or Q makes the inks it reaches 0.
      {__LINE__, {nan, 0, 0, 50}, {0, 0, 0, 0}},
      {__LINE__, {100, nan, 10, 30}, {0, 0, 0, 0}},
      {__LINE__, {100, 20, nan, 30}, {0, 0, 0, 0}},
      {__LINE__, {0, inf, inf, 0}, {0, 255, 0, 0}},  // only yellow's ink is inf - inf
      // A NaN or negative K counts as 0; an infinite one leaves no black.
      {__LINE__, {100, 20, 10, nan}, {0, 74, 60, 255}},
      {__LINE__, {100, 20, 10, -5}, {0, 74, 60, 255}},
      {__LINE__, {100, 20, 10, inf}, {255, 255, 255, 0}},
      // Inks are limited to 0..255; negative chrominance is taken as it is.
      {__LINE__, {-100, 0, 0, 0}, {0, 0, 0, 255}},
      {__LINE__, {300, 0, 0, 0}, {0, 0, 0, 0}},
      {__LINE__, {100, -20, -10, 30}, {104, 30, 43, 255}},
      {__LINE__, {100.5, 20.25, 10, 30.75}, {30, 105, 91, 227}},
  };
  expectConversions<YIQKtoCMYKPixelTransformer<unsigned char, float>>(cases, cmyk, yiqk);
}

TYPED_TEST(YIQKtoCMYKTest, RefusedDescriptions) {
  using PT = typename TestFixture::PT;
  const int sourceType = SourceKind<TypeParam>::sampleType;
  const ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::UInt8);
  const ImageBufferInfo yiqk = describe(ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4, sourceType);
  const ImageBufferInfo yiq = describe(ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3, sourceType);
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo yiqkWithoutK = describe(ColorSpaceCode::YIQK, 4, {0, 1, 2}, 4, sourceType);
  const ImageBufferInfo cmykWithoutK = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2}, 4, SampleType::UInt8);
  const ImageBufferInfo wrongSize =
      describe(ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3, SourceKind<TypeParam>::otherSampleType);
  const ImageBufferInfo floatDestination = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::Float32);
  struct Case {
    int line;
    const ImageBufferInfo& destination;
    const ImageBufferInfo& source;
    const char* message;
  };
  const char* colorSpace = "YIQKtoCMYKPixelTransformer: invalid colorspace provided";
  const Case cases[] = {
      {__LINE__, cmyk, yiq, colorSpace},
      {__LINE__, rgb, yiqk, colorSpace},
      {__LINE__, cmyk, yiqkWithoutK, "YIQKtoCMYKPixelTransformer: too few source sample positions"},
      {__LINE__, cmykWithoutK, yiqk, "YIQKtoCMYKPixelTransformer: too few destination sample positions"},
      {__LINE__, cmykWithoutK, yiqkWithoutK, "YIQKtoCMYKPixelTransformer: too few source sample positions"},
      // The colour spaces are tested before the positions are counted,
      {__LINE__, cmykWithoutK, yiq, colorSpace},
      // and the sample sizes, source first, before the colour spaces.
      {__LINE__, floatDestination, wrongSize, "PixelOperator: source buffer properties mismatch"},
      {__LINE__, floatDestination, yiq, "PixelOperator: destination buffer properties mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table line " << c.line);
    EXPECT_EQ(transformFailure<PT>(c.destination, c.source), c.message);
  }
}

}  // namespace
}  // namespace Vornax
