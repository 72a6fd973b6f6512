/*
 * Sends one CMYK pixel through the whole path, from the factory to the attached buffers and the
 * transform, and checks the three bytes that come out.
 */
#include <gtest/gtest.h>

#include "plugin/SlimColorSpaceTransformerFactory.h"

namespace Vornax {
namespace {

ImageBufferInfo describe(int code, int channels, int samplesPerPixel, int sampleType, std::vector<int> offsets) {
  ImageBufferInfo info;
  info.colorSpace = {code, channels};
  info.bitsPerSample = 8;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

TEST(Smoke, CmykToRgbOnePixel) {
  SlimColorSpaceTransformerFactory<CMYKtoRGBFactoryImp> factory;
  ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, 0, {0, 1, 2});
  ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, 4, 0, {0, 1, 2, 3});
  std::unique_ptr<ImageTransformer> t(factory.createTransformer(rgb, cmyk));
  ASSERT_TRUE(t);
  // Only cyan and black carry ink. Magenta and yellow are equal, so green and blue must match at
  // 159, while cyan lowers red further, to 95.
  unsigned char source[4] = {128, 0, 0, 128};
  unsigned char destination[3] = {};
  t->setSource(source, {1, 1}, 4, cmyk);
  t->setDestination(destination, {1, 1}, 3, rgb);
  t->transform();
  EXPECT_EQ(destination[0], 95);
  EXPECT_EQ(destination[1], 159);
  EXPECT_EQ(destination[2], 159);
}

}  // namespace
}  // namespace Vornax
