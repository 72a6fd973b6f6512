// runConversion in bands of rows, in this process: every band prepares its own source rows and first
// writes its own output rows, so any band count must give the bytes of one band. Under memcheck the
// comparison also fails on an output byte, or a prepared source sample, that no band wrote.

#include <unistd.h>

#include "host/BandConverter.h"
#include "host/Plugin.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

// Every element differs from its neighbours, so a sample prepared or written for the wrong row shows.
Image patterned(ColorModel model, int samples, SampleFormat format, int bits, bool planar, int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = model;
  image.samples = samples;
  image.alpha = samples > image.colorChannels();
  image.format = format;
  image.bits = bits;
  image.planar = planar;
  const std::size_t elements = image.elementCount();
  image.data.assign(elements * static_cast<std::size_t>(image.elementSize()), 0);
  for (std::size_t e = 0; e < elements; ++e) {
    const unsigned v = static_cast<unsigned>(e * 37 + 11);
    if (format == SampleFormat::UInt8) {
      image.data[e] = static_cast<std::uint8_t>(v % (1u << bits));
    } else if (format == SampleFormat::UInt16) {
      const std::uint16_t sample = static_cast<std::uint16_t>(v * 263);
      std::memcpy(image.data.data() + 2 * e, &sample, 2);
    } else {
      const float sample = static_cast<float>(v % 97) / 96.0f;  // within 0..1: multiplied by 255
      std::memcpy(image.data.data() + 4 * e, &sample, 4);
    }
  }
  return image;
}

// Float samples times `factor`: beyond 0..255 they are copied as they are and get a window from the data.
Image scaled(Image image, float factor) {
  for (std::size_t e = 0; e < image.elementCount(); ++e) {
    float v;
    std::memcpy(&v, image.data.data() + 4 * e, 4);
    v *= factor;
    std::memcpy(image.data.data() + 4 * e, &v, 4);
  }
  return image;
}

struct BandCase {
  const char* name;
  Image image;
  ConversionRequest request;
};

ConversionRequest to(Space space) {
  ConversionRequest request;
  request.to = space;
  return request;
}

std::vector<BandCase> bandCases() {
  // 9 rows: 8 bands of 2 rows leave the last bands empty, 2 bands split 5 and 4; an odd width.
  const int w = 7, h = 9;
  Image indexed = patterned(ColorModel::Palette, 1, SampleFormat::UInt8, 4, false, w, h);
  for (int i = 0; i < 16; ++i)
    indexed.palette.insert(indexed.palette.end(), {std::uint8_t(i * 16), 40, std::uint8_t(255 - i)});
  indexed.paletteAlpha = {0, 50, 100, 150, 200};
  Image minIsWhite = patterned(ColorModel::Gray, 2, SampleFormat::UInt8, 8, false, w, h);
  minIsWhite.minIsWhite = true;
  Image minIsWhite16 = patterned(ColorModel::Gray, 2, SampleFormat::UInt16, 16, true, w, h);
  minIsWhite16.minIsWhite = true;
  ConversionRequest web;
  web.palette = webPalette();
  // A dither depends on the pixel's place in the image; diffusion carries its error across bands.
  ConversionRequest ordered = web, diffused = web;
  ordered.dither = Dither::Ordered;
  diffused.dither = Dither::Diffusion;
  return {
      {"cmyk8", patterned(ColorModel::CMYK, 4, SampleFormat::UInt8, 8, false, w, h), {}},
      {"cmyk8PlanarToGrayChained", patterned(ColorModel::CMYK, 4, SampleFormat::UInt8, 8, true, w, h), to(Space::Gray)},
      {"grayMinIsWhiteAlpha", minIsWhite, {}},
      {"gray2BitPlanarAlpha", patterned(ColorModel::Gray, 2, SampleFormat::UInt8, 2, true, w, h), to(Space::RGB)},
      {"gray16MinIsWhitePlanarAlpha", minIsWhite16, {}},
      {"cmyk16PlanarDividedBy257", patterned(ColorModel::CMYK, 4, SampleFormat::UInt16, 16, true, w, h), {}},
      {"rgb16AlphaToGray", patterned(ColorModel::RGB, 4, SampleFormat::UInt16, 16, false, w, h), to(Space::Gray)},
      {"floatNormalisedPlanarAlpha", patterned(ColorModel::RGB, 4, SampleFormat::Float32, 32, true, w, h),
       to(Space::Gray)},
      {"floatBeyond255PlanarAlpha",
       scaled(patterned(ColorModel::RGB, 4, SampleFormat::Float32, 32, true, w, h), 300.0f),
       {}},
      {"cmykFloatToGrayChained", patterned(ColorModel::CMYK, 4, SampleFormat::Float32, 32, false, w, h),
       to(Space::Gray)},
      {"paletteWithAlpha", indexed, {}},
      {"rgbToWebPalette", patterned(ColorModel::RGB, 3, SampleFormat::UInt8, 8, false, w, h), web},
      {"rgbToWebPaletteOrdered", patterned(ColorModel::RGB, 3, SampleFormat::UInt8, 8, false, w, h), ordered},
      {"rgbToWebPaletteDiffused", patterned(ColorModel::RGB, 3, SampleFormat::UInt8, 8, false, w, h), diffused},
      {"cmyk16PlanarToWebPaletteDiffused", patterned(ColorModel::CMYK, 4, SampleFormat::UInt16, 16, true, w, h),
       diffused},
      {"paletteToWebPaletteOrdered", indexed, ordered},
  };
}

TEST(ConversionBandsTest, EveryBandCountGivesTheBytesOfOneBand) {
  loadPluginOnce();
  for (const BandCase& c : bandCases()) {
    SCOPED_TRACE(c.name);
    ConversionRequest request = c.request;
    const ConversionPlan plan = planConversion(c.image, request);
    request.threads = 1;
    const Image whole = runConversion(c.image, plan, request);
    ASSERT_EQ(whole.data.size(), whole.elementCount());
    for (int threads : {2, 3, 8, 300}) {
      request.threads = threads;
      EXPECT_EQ(runConversion(c.image, plan, request).data, whole.data) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
