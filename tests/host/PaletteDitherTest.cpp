// Palette output with and without a dither, in this process: the host's nearest entries against
// the plug-in's match, the mix a flat colour dithers into, and indices that stay on the palette.

#include <map>
#include <set>

#include "host/BandConverter.h"
#include "host/ExampleImages.h"
#include "host/PaletteDither.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An RGB image of `colours` (RGB triples) in rows of `width`, the last row padded with the first colour.
Image rgbImage(const Bytes& colours, int width) {
  const int pixels = static_cast<int>(colours.size() / 3);
  Image image = blankImage(width, (pixels + width - 1) / width, ColorModel::RGB);
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = i < colours.size() ? colours[i] : colours[i % 3];
  return image;
}

Image flatImage(int width, int height, const Bytes& colour) {
  Image image = blankImage(width, height, ColorModel::RGB);
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = colour[i % 3];
  return image;
}

Image matched(const Image& image, const Bytes& palette, Dither dither) {
  ConversionRequest request;
  request.palette = palette;
  request.dither = dither;
  return runConversion(image, planConversion(image, request), request);
}

Bytes lcgBytes(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

Bytes grey(std::initializer_list<int> levels) {
  Bytes palette;
  for (int v : levels) palette.insert(palette.end(), 3, static_cast<std::uint8_t>(v));
  return palette;
}

TEST(PaletteDitherTest, NearestEntriesAreThePluginsMatch) {
  loadPluginOnce();
  // Ties between equal entries and between entries equally far, beside the web cube and a full table.
  const Bytes ties = {10, 10, 10, 30, 10, 10, 30, 10, 10, 10, 30, 10, 20, 20, 20, 0, 0, 0, 255, 255, 255};
  for (const Bytes& palette : {webPalette(), ties, lcgBytes(std::size_t{256} * 3, 7)}) {
    const std::size_t entries = palette.size() / 3;
    SCOPED_TRACE(::testing::Message() << entries << " entries");
    // Every entry, its neighbours a level away, the midpoint of every pair, and colours at random:
    // more than enough for the plug-in's grid to be built.
    Bytes colours;
    for (std::size_t e = 0; e < entries; ++e)
      for (int k = -1; k < 3; ++k)
        for (int delta : {-1, 1}) {
          Bytes c(palette.data() + 3 * e, palette.data() + 3 * e + 3);
          if (k >= 0) c[k] = static_cast<std::uint8_t>(std::clamp(c[k] + delta, 0, 255));
          colours.insert(colours.end(), c.begin(), c.end());
        }
    for (std::size_t a = 0; a < entries; ++a)
      for (std::size_t b = a + 1; b < entries; ++b)
        for (int k = 0; k < 3; ++k)
          colours.push_back(static_cast<std::uint8_t>((palette[3 * a + k] + palette[3 * b + k]) / 2));
    const Bytes random = lcgBytes(std::size_t{3} * 5000, 11);
    colours.insert(colours.end(), random.begin(), random.end());
    const Image image = rgbImage(colours, 64);
    ASSERT_GT(static_cast<std::size_t>(image.width) * image.height, 4096u);
    const Image plugin = matched(image, palette, Dither::None);
    const NearestEntries nearest(palette);
    for (std::size_t p = 0; p < plugin.data.size(); ++p)
      ASSERT_EQ(nearest.index(image.data.data() + 3 * p), plugin.data[p])
          << "colour " << int(image.data[3 * p]) << "," << int(image.data[3 * p + 1]) << ","
          << int(image.data[3 * p + 2]);
  }
}

TEST(PaletteDitherTest, SpacingIsTheTypicalGapBetweenEntries) {
  struct Case {
    int line;
    Bytes palette;
    int spacing;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, webPalette(), 51},
           {__LINE__, grey({0, 100, 200}), 100},  // a grey ramp's step, not its diagonal
           {__LINE__, grey({0, 0, 60}), 60},      // a repeated colour is no gap
           {__LINE__, grey({0, 10, 20, 30, 250}), 10},
           {__LINE__, grey({90, 90}), 0},
           {__LINE__, {}, 0},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(paletteSpacing(c.palette), c.spacing);
  }
}

// A flat colour between two entries mixes them in the proportion of its distances to them.
TEST(PaletteDitherTest, AFlatColourMixesItsTwoNearestEntries) {
  loadPluginOnce();
  struct Case {
    int line;
    Bytes palette;
    Bytes colour;
    int low, high;  // entries
    double lowShare;
  };
  const Bytes web = webPalette();
  const Bytes ramp = grey({0, 100, 200});
  for (const Case& c : std::vector<Case>{
           {__LINE__, web, {64, 64, 64}, 43, 86, (102 - 64) / 51.0},
           {__LINE__, web, {200, 200, 200}, 129, 172, (204 - 200) / 51.0},
           {__LINE__, web, {0, 0, 30}, 0, 1, (51 - 30) / 51.0},
           {__LINE__, web, {51, 120, 204}, 52, 58, (153 - 120) / 51.0},
           {__LINE__, ramp, {50, 50, 50}, 0, 1, 0.5},
           {__LINE__, ramp, {180, 180, 180}, 1, 2, 0.2},
       })
    for (Dither dither : {Dither::Ordered, Dither::Diffusion}) {
      SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ", dither " << static_cast<int>(dither));
      const Image out = matched(flatImage(64, 64, c.colour), c.palette, dither);
      std::map<int, int> counts;
      for (std::uint8_t index : out.data) ++counts[index];
      EXPECT_EQ(counts.size(), 2u);
      EXPECT_EQ(counts[c.low] + counts[c.high], 64 * 64);
      // The matrix has 64 thresholds, its offsets truncated to whole levels; diffusion loses only
      // what leaves the image's edges.
      EXPECT_NEAR(counts[c.low] / 4096.0, c.lowShare, dither == Dither::Ordered ? 0.025 : 0.01);
    }
}

// Colours on the palette stay on their entries, and every index a dither writes is on the palette.
TEST(PaletteDitherTest, IndicesStayOnThePalette) {
  loadPluginOnce();
  const Bytes web = webPalette();
  Bytes shuffled;
  for (int i = 0; i < 216; ++i) {
    const auto e = static_cast<std::ptrdiff_t>(i * 97 % 216);
    shuffled.insert(shuffled.end(), web.begin() + 3 * e, web.begin() + 3 * e + 3);
  }
  const Image entries = rgbImage(shuffled, 24);
  const Image pattern = makeRgbPattern(97, 41);
  const Bytes five = {0, 0, 0, 255, 255, 255, 200, 30, 30, 30, 160, 60, 40, 60, 200};
  const Image none = matched(entries, web, Dither::None);
  for (int i = 0; i < 216; ++i) ASSERT_EQ(none.data[i], (i * 97) % 216);
  for (Dither dither : {Dither::Ordered, Dither::Diffusion}) {
    SCOPED_TRACE(::testing::Message() << "dither " << static_cast<int>(dither));
    EXPECT_EQ(matched(entries, web, dither).data, none.data);
    const Image out = matched(pattern, five, dither);
    EXPECT_EQ(out.model, ColorModel::Palette);
    EXPECT_EQ(out.palette, five);
    std::set<int> used(out.data.begin(), out.data.end());
    EXPECT_LT(*used.rbegin(), 5);
    EXPECT_GE(used.size(), 4u);
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
