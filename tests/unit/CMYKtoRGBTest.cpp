#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixel/CMYKtoRGBPixelTransformer.h"

namespace Vornax {
namespace {

using namespace conversion_test;

template <typename S>
class CMYKtoRGBTest : public ::testing::Test {
 protected:
  using PT = CMYKtoRGBPixelTransformer<unsigned char, S>;

  // The fourth destination sample is padding the operator must not write.
  ImageBufferInfo rgbx = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 4, SampleType::UInt8);
  ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SourceKind<S>::sampleType);

  const std::vector<ConversionCase> workedValues = {
      {__LINE__, {0, 0, 0, 0}, {255, 255, 255}, {255, 255, 255}},
      {__LINE__, {255, 0, 0, 0}, {64, 255, 255}, {63, 255, 255}},
      {__LINE__, {0, 0, 0, 255}, {64, 64, 64}, {63, 63, 63}},
      {__LINE__, {128, 0, 0, 128}, {95, 159, 159}, {95, 159, 159}},
      {__LINE__, {200, 100, 50, 100}, {69, 124, 152}, {69, 124, 152}},
      {__LINE__, {0, 128, 255, 64}, {207, 127, 48}, {207, 127, 47}},
      {__LINE__, {255, 255, 255, 255}, {0, 0, 0}, {0, 0, 0}},
  };
};

TYPED_TEST_SUITE(CMYKtoRGBTest, SourceTypes);

TYPED_TEST(CMYKtoRGBTest, WorkedValues) {
  expectConversions<typename TestFixture::PT>(this->workedValues, this->rgbx, this->cmyk);
}

// Inks are taken on the destination's scale as they are: neither a window nor the source's
// bit count may change a result.
TYPED_TEST(CMYKtoRGBTest, SourceRangeAndWindowPlayNoPart) {
  struct Setting {
    int line;
    int sourceBits;
    Window window;
  };
  const std::vector<Setting> settings = {
      {__LINE__, 8, {100.0f, 60.0f}},
      {__LINE__, 8, {1.0f, 0.0f}},
      {__LINE__, 4, {FLT_MAX, 0.0f}},
      {__LINE__, 32, {FLT_MAX, 200.0f}},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(::testing::Message() << "setting line " << s.line);
    ImageBufferInfo source = this->cmyk;
    source.bitsPerSample = s.sourceBits;
    expectConversions<typename TestFixture::PT>(this->workedValues, this->rgbx, source, s.window);
  }
}

TYPED_TEST(CMYKtoRGBTest, SamplesAreReadAndWrittenAtTheirPositions) {
  // Black first, then cyan, magenta and yellow, and an unused fifth sample; blue, green, red out.
  const ImageBufferInfo kcmyPlus =
      describe(ColorSpaceCode::CMYK, 4, {1, 2, 3, 0}, 5, SourceKind<TypeParam>::sampleType);
  const ImageBufferInfo bgr = describe(ColorSpaceCode::RGB, 3, {2, 1, 0}, 3, SampleType::UInt8);
  const std::vector<ConversionCase> cases = {
      {__LINE__, {100, 200, 100, 50, 77}, {152, 124, 69}, {152, 124, 69}},
      {__LINE__, {64, 0, 128, 255, 255}, {48, 127, 207}, {47, 127, 207}},
      {__LINE__, {0, 255, 0, 0, 0}, {255, 255, 64}, {255, 255, 63}},
  };
  expectConversions<typename TestFixture::PT>(cases, bgr, kcmyPlus);
}

// Source samples above a 4-bit destination's maximum of 15 are not rescaled; red comes out of
// the arithmetic at -135 and is clamped.
TYPED_TEST(CMYKtoRGBTest, FourBitDestination) {
  ImageBufferInfo rgb4 = this->rgbx;
  rgb4.bitsPerSample = 4;
  const std::vector<ConversionCase> cases = {
      {__LINE__, {200, 0, 15, 0}, {0, 15, 4}, {0, 15, 3}},
      {__LINE__, {0, 0, 0, 0}, {15, 15, 15}, {15, 15, 15}},
      {__LINE__, {0, 0, 0, 15}, {4, 4, 4}, {3, 3, 3}},
      {__LINE__, {15, 15, 15, 15}, {0, 0, 0}, {0, 0, 0}},
      {__LINE__, {255, 255, 255, 255}, {15, 15, 15}, {15, 15, 15}},
      // Here red depends on A being max - (X f + K), not max - X f - K.
      {__LINE__, {27, 30, 36, 80}, {6, 12, 15}, {6, 12, 15}},
      {__LINE__, {30, 30, 0, 42}, {2, 2, 0}, {3, 3, 0}},
  };
  expectConversions<typename TestFixture::PT>(cases, rgb4, this->cmyk);
}

// A destination described with 0 bits has maximum 0, so K / max is 0 / 0 or infinite.
TYPED_TEST(CMYKtoRGBTest, ZeroBitDestinationStoresZero) {
  ImageBufferInfo rgb0 = this->rgbx;
  rgb0.bitsPerSample = 0;
  const std::vector<ConversionCase> cases = {
      {__LINE__, {0, 0, 0, 0}, {0, 0, 0}},      {__LINE__, {255, 0, 0, 0}, {0, 0, 0}},
      {__LINE__, {0, 0, 0, 255}, {0, 0, 0}},    {__LINE__, {1, 0, 0, 1}, {0, 0, 0}},
      {__LINE__, {0, 128, 255, 64}, {0, 0, 0}}, {__LINE__, {255, 255, 255, 255}, {0, 0, 0}},
  };
  expectConversions<typename TestFixture::PT>(cases, rgb0, this->cmyk);
}

TEST(CMYKtoRGBFloatTest, OutOfRangeAndNaNSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::Float32);
  const std::vector<ConversionCase> cases = {
      {__LINE__, {300, 0, 0, 0}, {30, 255, 255}},  // real arithmetic, no wrap-around
      {__LINE__, {-100, 0, 0, 0}, {255, 255, 255}},
      {__LINE__, {inf, 0, 0, 0}, {0, 255, 255}},
      {__LINE__, {nan, 0, 0, 0}, {255, 255, 255}},
      {__LINE__, {0, nan, 0, 100}, {180, 255, 180}},  // only the NaN ink's channel saturates
      {__LINE__, {0, 0, 0, nan}, {255, 255, 255}},
      {__LINE__, {200, 100, 50, nan}, {255, 255, 255}},
  };
  expectConversions<CMYKtoRGBPixelTransformer<unsigned char, float>>(cases, rgb, cmyk);
}

// Entries of a source table are converted, and the result is matched against a destination
// table; the float instance's (63, 255, 255) finds the entry that only it produces.
TYPED_TEST(CMYKtoRGBTest, ThroughLookupTables) {
  using S = TypeParam;
  const Clut inks(this->cmyk, samplesOf<S>({0, 0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 128}));
  const ImageBufferInfo colours = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const Clut palette(colours, std::vector<unsigned char>{255, 255, 255, 64, 255, 255, 95, 159, 159, 63, 255, 255});

  ImageBufferInfo indexedSource = describe(ColorSpaceCode::CMYK, 4, {0}, 1, SampleType::UInt8);
  ImageBufferInfo indexedDestination = describe(ColorSpaceCode::RGB, 3, {0}, 1, SampleType::UInt8);
  const std::vector<unsigned char> indices = convertRow<typename TestFixture::PT>(
      indexedDestination, indexedSource, samplesOf<S>({2, 0, 1}), {}, {&inks, &palette});
  const std::vector<unsigned char> expected = forSource<S>(std::vector<unsigned char>{2, 0, 1}, {2, 0, 3});
  EXPECT_EQ(indices, expected);
}

TYPED_TEST(CMYKtoRGBTest, RefusedDescriptions) {
  using PT = typename TestFixture::PT;
  const int sourceType = SourceKind<TypeParam>::sampleType;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, sourceType);
  const ImageBufferInfo rgbAsSource = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, sourceType);
  const ImageBufferInfo cmykAsDestination = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::UInt8);
  const ImageBufferInfo threeInks = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2}, 4, sourceType);
  const ImageBufferInfo twoColours = describe(ColorSpaceCode::RGB, 3, {0, 1}, 3, SampleType::UInt8);
  const ImageBufferInfo wrongSize =
      describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SourceKind<TypeParam>::otherSampleType);
  const ImageBufferInfo floatDestination = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::Float32);
  struct Case {
    int line;
    const ImageBufferInfo& destination;
    const ImageBufferInfo& source;
    const char* message;
  };
  const char* colorSpace = "CMYKtoRGBPixelTransformer: invalid colorspace provided";
  const Case cases[] = {
      {__LINE__, rgb, rgbAsSource, colorSpace},
      {__LINE__, cmykAsDestination, cmyk, colorSpace},
      {__LINE__, rgb, threeInks, "CMYKtoRGBPixelTransformer: too few source sample positions"},
      {__LINE__, twoColours, cmyk, "CMYKtoRGBPixelTransformer: too few destination sample positions"},
      {__LINE__, twoColours, threeInks, "CMYKtoRGBPixelTransformer: too few destination sample positions"},
      // The colour spaces are tested before the positions are counted,
      {__LINE__, twoColours, rgbAsSource, colorSpace},
      // and the sample sizes, source first, before the colour spaces.
      {__LINE__, floatDestination, wrongSize, "PixelOperator: source buffer properties mismatch"},
      {__LINE__, floatDestination, rgbAsSource, "PixelOperator: destination buffer properties mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table line " << c.line);
    EXPECT_EQ(transformFailure<PT>(c.destination, c.source), c.message);
  }
}

}  // namespace
}  // namespace Vornax
