#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixel/YIQtoRGBPixelTransformers.h"

namespace Vornax {
namespace {

using namespace conversion_test;

// What tells the YIQ and YIQK operators apart: the source they serve and their name.
template <typename PT>
struct Serves;

template <typename S>
struct Serves<YIQtoRGBPixelTransformer<unsigned char, S>> {
  static constexpr int code = ColorSpaceCode::YIQ;
  static constexpr int otherCode = ColorSpaceCode::YIQK;
  static constexpr int samplesPerPixel = 3;
  static constexpr const char* name = "YIQtoRGBPixelTransformer";
};

template <typename S>
struct Serves<YIQKtoRGBPixelTransformer<unsigned char, S>> {
  static constexpr int code = ColorSpaceCode::YIQK;
  static constexpr int otherCode = ColorSpaceCode::YIQ;
  static constexpr int samplesPerPixel = 4;
  static constexpr const char* name = "YIQKtoRGBPixelTransformer";
};

template <typename PT>
class InverseYIQTest : public ::testing::Test {
 protected:
  using S = typename PT::SourceSample;
  using Source = Serves<PT>;

  // The fourth destination sample is padding the operator must not write.
  ImageBufferInfo rgbx = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 4, SampleType::UInt8);
  // Positions written for Y, I, Q and K; a YIQ source takes the first three.
  static std::vector<int> positions(std::vector<int> yiqk) {
    yiqk.resize(Source::samplesPerPixel);
    return yiqk;
  }

  ImageBufferInfo source = describe(Source::code, Source::samplesPerPixel, positions({0, 1, 2, 3}),
                                    Source::samplesPerPixel, SourceKind<S>::sampleType);

  // Cases are written as (Y, I, Q); a YIQK source gets this K after them.
  std::vector<ConversionCase> withK(std::vector<ConversionCase> cases, double k = 77) const {
    if (Source::samplesPerPixel == 4)
      for (ConversionCase& c : cases) c.source.push_back(k);
    return cases;
  }

  const std::vector<ConversionCase> integerValues = {
      {__LINE__, {100, 0, 0}, {100, 100, 100}},  // I = Q = 0 gives R = G = B = Y
      {__LINE__, {0, 0, 0}, {0, 0, 0}},
      {__LINE__, {255, 0, 0}, {255, 255, 255}},
      {__LINE__, {128, 128, 128}, {255, 13, 206}},  // red 329 saturates
      {__LINE__, {200, 50, 10}, {253, 179, 162}},
      // Green lies just below 69: the 8-bit instance truncates it, the float instance rounds it
      // to single precision first. It also depends on the last bit of the coefficients.
      {__LINE__, {99, 60, 21}, {169, 68, 69}, {169, 69, 69}},
  };
};

using InverseYIQTypes = ::testing::Types<
    YIQtoRGBPixelTransformer<unsigned char, unsigned char>, YIQtoRGBPixelTransformer<unsigned char, float>,
    YIQKtoRGBPixelTransformer<unsigned char, unsigned char>, YIQKtoRGBPixelTransformer<unsigned char, float>>;
TYPED_TEST_SUITE(InverseYIQTest, InverseYIQTypes);

TYPED_TEST(InverseYIQTest, WorkedValues) {
  expectConversions<TypeParam>(this->withK(this->integerValues), this->rgbx, this->source);
}

// Channel values go through rescale: a 4-bit destination divides them by 16.
TYPED_TEST(InverseYIQTest, FourBitDestination) {
  ImageBufferInfo rgb4 = this->rgbx;
  rgb4.bitsPerSample = 4;
  const std::vector<ConversionCase> cases = {
      {__LINE__, {100, 0, 0}, {6, 6, 6}},
      {__LINE__, {255, 0, 0}, {15, 15, 15}},
      {__LINE__, {128, 128, 128}, {15, 0, 12}},
      {__LINE__, {200, 50, 10}, {15, 11, 10}},
  };
  expectConversions<TypeParam>(this->withK(cases), rgb4, this->source);
}

TYPED_TEST(InverseYIQTest, SamplesAreReadAndWrittenAtTheirPositions) {
  using Source = typename TestFixture::Source;
  // Q, Y, I in memory (and K, if any, last); blue, green, red out.
  const ImageBufferInfo qyi = describe(Source::code, Source::samplesPerPixel, TestFixture::positions({1, 2, 0, 3}),
                                       Source::samplesPerPixel, SourceKind<typename TestFixture::S>::sampleType);
  const ImageBufferInfo bgr = describe(ColorSpaceCode::RGB, 3, {2, 1, 0}, 3, SampleType::UInt8);
  const std::vector<ConversionCase> cases = {
      {__LINE__, {10, 200, 50}, {162, 179, 253}},
      {__LINE__, {128, 128, 128}, {206, 13, 255}},
  };
  expectConversions<TypeParam>(this->withK(cases), bgr, qyi);
}

TYPED_TEST(InverseYIQTest, RefusedDescriptions) {
  using Source = typename TestFixture::Source;
  const int sourceType = SourceKind<typename TestFixture::S>::sampleType;
  const std::string name = Source::name;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo served = describe(Source::code, 4, {0, 1, 2, 3}, 4, sourceType);
  const ImageBufferInfo other = describe(Source::otherCode, 4, {0, 1, 2, 3}, 4, sourceType);
  const ImageBufferInfo rgbSource = describe(ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, sourceType);
  const ImageBufferInfo yiqDestination = describe(ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3, SampleType::UInt8);
  const ImageBufferInfo cmykDestination = describe(ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4, SampleType::UInt8);
  const ImageBufferInfo yOnly = describe(Source::code, 4, {0, 1}, 4, sourceType);
  const ImageBufferInfo redGreen = describe(ColorSpaceCode::RGB, 3, {0, 1}, 3, SampleType::UInt8);
  const ImageBufferInfo wrongSize =
      describe(Source::otherCode, 4, {0}, 4, SourceKind<typename TestFixture::S>::otherSampleType);
  const ImageBufferInfo floatDestination = describe(ColorSpaceCode::YIQ, 3, {0}, 3, SampleType::Float32);
  struct Case {
    int line;
    const ImageBufferInfo& destination;
    const ImageBufferInfo& source;
    std::string message;
  };
  const std::string colorSpace = name + ": invalid colorspace provided";
  const Case cases[] = {
      {__LINE__, rgb, other, colorSpace},  // YIQK offered to the YIQ operator and the other way about
      {__LINE__, rgb, rgbSource, colorSpace},
      {__LINE__, yiqDestination, served, colorSpace},
      {__LINE__, cmykDestination, served, colorSpace},
      {__LINE__, rgb, yOnly, name + ": too few source sample positions"},
      {__LINE__, redGreen, served, name + ": too few destination sample positions"},
      {__LINE__, redGreen, yOnly, name + ": too few destination sample positions"},
      // The colour spaces are tested before the positions are counted,
      {__LINE__, redGreen, other, colorSpace},
      // and the sample sizes, source first, before the colour spaces.
      {__LINE__, floatDestination, wrongSize, "PixelOperator: source buffer properties mismatch"},
      {__LINE__, floatDestination, other, "PixelOperator: destination buffer properties mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table line " << c.line);
    EXPECT_EQ(transformFailure<TypeParam>(c.destination, c.source), c.message);
  }
}

template <typename PT>
class YIQKtoRGBTest : public InverseYIQTest<PT> {};

using YIQKTypes = ::testing::Types<YIQKtoRGBPixelTransformer<unsigned char, unsigned char>,
                                   YIQKtoRGBPixelTransformer<unsigned char, float>>;
TYPED_TEST_SUITE(YIQKtoRGBTest, YIQKTypes);

TYPED_TEST(YIQKtoRGBTest, KTakesNoPart) {
  for (double k : {0.0, 1.0, 128.0, 255.0}) {
    SCOPED_TRACE(::testing::Message() << "K " << k);
    expectConversions<TypeParam>(this->withK(this->integerValues, k), this->rgbx, this->source);
  }
}

template <typename PT>
class InverseYIQFloatTest : public InverseYIQTest<PT> {};

using FloatTypes =
    ::testing::Types<YIQtoRGBPixelTransformer<unsigned char, float>, YIQKtoRGBPixelTransformer<unsigned char, float>>;
TYPED_TEST_SUITE(InverseYIQFloatTest, FloatTypes);

// The float source is described with 8 bits, so its range is 0..255 and the scale 1.
TYPED_TEST(InverseYIQFloatTest, RealValuedSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<ConversionCase> cases = {
      // Pure red through the forward matrix: 255.0000016 rounds to 255 in single precision,
      // green of about -0.0000009 is clamped and blue of about 0.0000033 truncates.
      {__LINE__, {76.5, 153.0, 53.55}, {255, 0, 0}},
      {__LINE__, {76.5, 153.0, 0.0}, {221, 32, 0}},  // blue -91.73 stores the minimum
      {__LINE__, {100.7, 0, 0}, {100, 100, 100}},
      {__LINE__, {100, -20, -10}, {74, 111, 104}},  // I and Q carry no bias and may be negative
      {__LINE__, {100, -50, 30}, {71, 96, 206}},
      {__LINE__, {nan, 0, 0}, {255, 255, 255}},
      {__LINE__, {0, nan, 0}, {255, 255, 255}},
      {__LINE__, {0, 0, nan}, {255, 255, 255}},
      {__LINE__, {0, inf, 0}, {255, 0, 0}},
  };
  expectConversions<TypeParam>(this->withK(cases), this->rgbx, this->source);
}

}  // namespace
}  // namespace Vornax
