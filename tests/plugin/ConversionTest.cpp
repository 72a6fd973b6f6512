/*
 * Converts single rows of pixels through the factories of the loaded plug-in and compares the
 * resulting bytes with a table. The test body runs twice, once with byte sources and once with
 * float sources, and each run walks the whole table. A case names its factory by registration
 * position, and its two layouts become the buffer descriptions given to both the factory and the
 * transformer. The factories come from one shared initialization, made the first time they are
 * asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "PluginLibrary.h"
#include "contract/ColorSpace.h"

namespace Vornax {
namespace {

// The code and channel count name the colour space, and offsets[i] is the position of channel i
// within a pixel. The two can differ in size only if a pixel holds samples that are not channels.
struct Layout {
  int code;
  int channels;
  std::vector<int> offsets;  // samples per pixel: as many as offsets
};

// One row of pixels through one registered factory. An empty expectation means the case has
// samples only a float source can hold.
struct ConversionCase {
  // The row's own source line, reported when the case fails, since all rows share one test body.
  int line;
  int factory;  // position in registration order; 6 is the identity factory
  Layout destination;
  Layout source;
  // Held as double so that one list can feed both source types, including fractions, out-of-range
  // values and NaN.
  std::vector<double> samples;
  // Bytes and floats have separate expectations because they round differently: full cyan gives
  // red 63.75, which is 64 from a byte source and 63 from a float source.
  std::vector<unsigned char> fromBytes;
  std::vector<unsigned char> fromFloats;
};

// These must follow the order in which Initialize() registers the factories; a changed order there
// would send cases to the wrong conversion.
constexpr int CMYKtoRGB = 0, RGBtoGrayscale = 1, YIQtoRGB = 2, YIQKtoCMYK = 3, YIQKtoRGB = 4, GrayscaleToRGB = 5,
              Identity = 6;
// As a float grey sample it is expected to come out as 255, the same as 300.0, while -3.5 becomes
// 0.
const double nan = std::numeric_limits<double>::quiet_NaN();

const Layout rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}};
// Red is the third sample of the pixel and blue the first, so the samples 10, 20, 30 mean red 30,
// green 20, blue 10.
const Layout bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}};
const Layout cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}};
const Layout grey = {ColorSpaceCode::Grayscale, 1, {0}};
const Layout yiq = {ColorSpaceCode::YIQ, 3, {0, 1, 2}};
const Layout yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}};

// Expected bytes worked out by hand from the conversion formulas, destination and source ranges 0..255.
const ConversionCase conversionCases[] = {
    {__LINE__,
     CMYKtoRGB,
     rgb,
     cmyk,
     {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 0, 0, 128, 200, 100, 50, 100, 0, 128, 255, 64, 255, 255, 255, 255},
     {255, 255, 255, 64, 255, 255, 64, 64, 64, 95, 159, 159, 69, 124, 152, 207, 127, 48, 0, 0, 0},
     {255, 255, 255, 63, 255, 255, 63, 63, 63, 95, 159, 159, 69, 124, 152, 207, 127, 47, 0, 0, 0}},
    // (3, 3, 3) sums to just below 3: truncated for an 8-bit source, rounded to the float 3 otherwise.
    {__LINE__,
     RGBtoGrayscale,
     grey,
     rgb,
     {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 3, 3, 3},
     {255, 76, 153, 25, 128, 2},
     {255, 76, 153, 25, 128, 3}},
    {__LINE__,
     YIQtoRGB,
     rgb,
     yiq,
     {100, 0, 0, 128, 128, 128, 200, 50, 10},
     {100, 100, 100, 255, 13, 206, 253, 179, 162},
     {100, 100, 100, 255, 13, 206, 253, 179, 162}},
    {__LINE__, YIQtoRGB, rgb, yiq, {76.5, 153.0, 53.55, 76.5, 153.0, 0.0}, {}, {255, 0, 0, 221, 32, 0}},
    {__LINE__,
     YIQKtoCMYK,
     cmyk,
     yiqk,
     {255, 0, 0, 0, 128, 0, 0, 50, 150, 0, 0, 100, 100, 20, 10, 30, 120, 30, 20, 40, 135, 0, 12, 200},
     {0, 0, 0, 0, 50, 50, 50, 204, 100, 100, 100, 110, 30, 104, 90, 229, 40, 163, 119, 147, 223, 253, 198, 0},
     {0, 0, 0, 0, 50, 50, 50, 204, 100, 100, 100, 110, 30, 104, 90, 229, 40, 163, 119, 147, 224, 254, 198, 0}},
    // K takes no part.
    {__LINE__,
     YIQKtoRGB,
     rgb,
     yiqk,
     {128, 128, 128, 0, 128, 128, 128, 255, 200, 50, 10, 77},
     {255, 13, 206, 255, 13, 206, 253, 179, 162},
     {255, 13, 206, 255, 13, 206, 253, 179, 162}},
    {__LINE__,
     GrayscaleToRGB,
     rgb,
     grey,
     {0, 77, 255},
     {0, 0, 0, 77, 77, 77, 255, 255, 255},
     {0, 0, 0, 77, 77, 77, 255, 255, 255}},
    {__LINE__,
     GrayscaleToRGB,
     rgb,
     grey,
     {254.9, -3.5, 300.0, nan},
     {},
     {254, 254, 254, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
    // Channels pair by index, so a blue-first source comes out red-first.
    {__LINE__, Identity, rgb, bgr, {10, 20, 30, 255, 0, 128}, {30, 20, 10, 128, 0, 255}, {30, 20, 10, 128, 0, 255}},
    {__LINE__, Identity, grey, yiq, {77, 200, 3, 254, 1, 2}, {77, 254}, {77, 254}},
};

constexpr unsigned char canary = 0xA5;
// Bytes kept on each side of the destination row, so a write that strays up to 16 bytes before or
// after it lands inside the vector and is noticed.
constexpr std::size_t guard = 16;

template <typename S>
class Conversion : public ::testing::Test {};

using SourceTypes = ::testing::Types<unsigned char, float>;
TYPED_TEST_SUITE(Conversion, SourceTypes);

TYPED_TEST(Conversion, EveryFactoryConvertsThroughTheLoadedLibrary) {
  using S = TypeParam;
  // An ordinary value, not a compile-time branch: both paths below are compiled for both source
  // types.
  const bool floats = std::is_same<S, float>::value;
  const int sourceType = floats ? SampleType::Float32 : SampleType::UInt8;
  const RegisteredFactories& factories = RegisteredFactories::get();
  for (const ConversionCase& c : conversionCases) {
    SCOPED_TRACE(c.line);
    const std::vector<unsigned char>& expected = floats ? c.fromFloats : c.fromBytes;
    // Must come before the samples are converted to S, because turning 300.0 or NaN into unsigned
    // char is undefined behaviour.
    if (expected.empty()) continue;
    const int destinationStep = static_cast<int>(c.destination.offsets.size());
    const int sourceStep = static_cast<int>(c.source.offsets.size());
    // In the first case 28 samples at 4 per pixel give a width of 7, and 7 pixels of 3 bytes need
    // the 21 expected values.
    const int width = static_cast<int>(c.samples.size()) / sourceStep;
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(width * destinationStep));

    const ImageBufferInfo destinationInfo =
        describe(c.destination.code, c.destination.channels, destinationStep, SampleType::UInt8, c.destination.offsets);
    const ImageBufferInfo sourceInfo =
        describe(c.source.code, c.source.channels, sourceStep, sourceType, c.source.offsets);
    std::vector<S> source(c.samples.begin(), c.samples.end());
    if (!floats) {
      // Conversion to a byte drops fractions, so 76.5 would silently become 76. This stops a case
      // that lists byte expectations for samples a byte cannot hold.
      for (std::size_t i = 0; i < c.samples.size(); ++i) ASSERT_EQ(source[i], c.samples[i]);
    }
    std::vector<unsigned char> destination(guard + expected.size() + guard, canary);

    std::unique_ptr<ImageTransformer> transformer(
        factories.at(c.factory)->createTransformer(destinationInfo, sourceInfo));
    ASSERT_NE(transformer, nullptr);
    // The stride is in bytes, so 28 float samples of 4 bytes make 112. The transformer is given
    // bare pointers, so both vectors have to stay alive and unresized until transform() returns.
    transformer->setSource(source.data(), {width, 1}, static_cast<int>(source.size() * sizeof(S)), sourceInfo);
    // The row starts 16 bytes into the vector, leaving the guard in front of it.
    transformer->setDestination(destination.data() + guard, {width, 1}, static_cast<int>(expected.size()),
                                destinationInfo);
    transformer->transform();

    // The row and the two guards are compared separately, so a failure shows whether the values
    // are wrong or the write went out of bounds, and on which side.
    const std::vector<unsigned char> written(destination.begin() + guard, destination.end() - guard);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(std::vector<unsigned char>(destination.begin(), destination.begin() + guard),
              std::vector<unsigned char>(guard, canary));
    EXPECT_EQ(std::vector<unsigned char>(destination.end() - guard, destination.end()),
              std::vector<unsigned char>(guard, canary));
  }
}

}  // namespace
}  // namespace Vornax
