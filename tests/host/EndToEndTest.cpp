// Files through the built vxconvert, checked against values worked out independently of the
// plug-in: values worked out by hand from each conversion's arithmetic, and small reference formulas.

#include <functional>
#include <ostream>

#include "host/BandConverter.h"
#include "host/ExampleImages.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Grey of an 8-bit RGB pixel: weights summed blue first, truncated.
std::uint8_t referenceGray(int r, int g, int b) { return static_cast<std::uint8_t>(b * 0.1 + g * 0.6 + r * 0.3); }

// Seven pixels of four samples: no ink, full cyan, full black, cyan with black, two mixtures and
// full ink in all four. Kept as an initializer list because bytesImage takes it directly and Bytes
// can be built from it.
const std::initializer_list<std::uint8_t> kCmyk = {0, 0,   0,   0,   255, 0,   0, 0,   0,   0,  0,   255, 128, 0,
                                                   0, 128, 200, 100, 50,  100, 0, 128, 255, 64, 255, 255, 255, 255};
// Results of the 8-bit conversion. It differs from the float table below by one in five samples,
// such as 64 against 63 for full cyan.
const Bytes kCmykToRgb8 = {255, 255, 255, 64, 255, 255, 64, 64, 64, 95, 159, 159, 69, 124, 152, 207, 127, 48, 0, 0, 0};
// Results for the same pixels when they arrive as 16-bit or float samples. Keep the two tables
// apart: one cannot stand in for the other.
const Bytes kCmykToRgbFloat = {255, 255, 255, 63,  255, 255, 63, 63, 63, 95, 159,
                               159, 69,  124, 152, 207, 127, 47, 0,  0,  0};

// Without options it is the common source of the 8-bit, 16-bit and float CMYK cases, which
// therefore differ only in storage and sample type.
Image cmyk8() { return bytesImage(ColorModel::CMYK, 7, 4, kCmyk); }

// Every 8-bit sample times 257, as 16-bit samples.
Image widened(const Image& image) {
  // Starts from a copy so that size, model, alpha and the other flags carry over; only format,
  // depth and data change. Samples are handled one by one, so their arrangement does not matter.
  Image wide = image;
  wide.format = SampleFormat::UInt16;
  wide.bits = 16;
  wide.data.resize(image.data.size() * 2);
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    // 257 maps 0..255 exactly onto 0..65535 by repeating the byte: 128 becomes 32896, which is
    // 0x8080, and dividing by 257 gives 128 back without a remainder.
    const std::uint16_t v = static_cast<std::uint16_t>(image.data[i] * 257);
    std::memcpy(wide.data.data() + 2 * i, &v, 2);
  }
  return wide;
}

// Expects 8-bit samples, since it reads one byte for each. A factor of 1 keeps them on 0..255.
Image floats(const Image& image, float factor) {
  Image out = image;
  out.format = SampleFormat::Float32;
  out.bits = 32;
  out.data.resize(image.data.size() * 4);
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    // Multiplied in double and rounded to float once, at the end.
    const float v = static_cast<float>(image.data[i] * static_cast<double>(factor));
    std::memcpy(out.data.data() + 4 * i, &v, 4);
  }
  return out;
}

// The samples become indices and the palette is a run of RGB triples. The alpha list may be
// shorter than the palette, as in palettePngWithAlpha.
Image withPalette(Image image, Bytes palette, Bytes alpha = {}) {
  image.model = ColorModel::Palette;
  image.palette = std::move(palette);
  image.paletteAlpha = std::move(alpha);
  return image;
}

Bytes tiff(const Image& image, bool tiled = false) {
  TiffWriteOptions options;
  options.tiled = tiled;
  // With one row per strip, an image of several rows is spread over several strips, so the reader
  // must put them together.
  options.rowsPerStrip = 1;
  return writeTiff(image, options);
}

// Works from RGB that is already rounded to 8 bits, because the program's own chain passes through
// such an image. For 64, 255, 255 the sum is 25.5 + 153 + 19.2 = 197.7, truncated to 197.
Bytes chainGray(const Bytes& rgb) {
  Bytes gray;
  // The bound i + 2 keeps an incomplete triple at the end from being read.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) gray.push_back(referenceGray(rgb[i], rgb[i + 1], rgb[i + 2]));
  return gray;
}

struct PixelCase {
  int line;
  const char* name;
  // A function and not the bytes themselves, so the input is encoded when its test runs and a
  // failure in a writer is charged to that case.
  std::function<Bytes()> input;
  std::vector<std::string> options;
  // The extension also selects the format to be written.
  const char* output;
  ColorModel model;
  Bytes expected;  // the output's samples, interleaved, alpha last
};

// Named in test output by its case, not by the bytes of the object.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name << " (line " << c.line << ")"; }

// ScratchTest supplies the directory and the helpers, WithParamInterface the case from the table
// below.
class PixelTest : public ScratchTest, public ::testing::WithParamInterface<PixelCase> {};

// Writes the input to disk, runs the built program on it and decodes what it wrote, so the
// expected samples are checked after a full trip through the file formats.
TEST_P(PixelTest, ConvertsToTheWorkedValues) {
  const PixelCase& c = GetParam();
  SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
  const Bytes input = c.input();
  // The name is chosen from the bytes themselves, so a case need not say whether it supplies a PNG
  // or a TIFF.
  const std::string inputName = looksLikePng(input) ? "in.png" : "in.tif";
  write(inputName, input);
  std::vector<std::string> arguments = c.options;
  arguments.push_back(path(inputName));
  arguments.push_back(path(c.output));
  const RunResult result = run(arguments);
  // Stops here on failure, as there would be no output to read.
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // Success must also be silent: a warning would fail the case.
  EXPECT_EQ(result.errors, "");
  const Image out = read(c.output);
  EXPECT_EQ(out.model, c.model);
  // Compares the decoded samples in the order the image holds them, with the alpha of each pixel
  // after its colour.
  EXPECT_EQ(out.data, c.expected);
  EXPECT_EQ(readFile(path(inputName)), input) << "the input changed";
}

const Bytes kWeb = webPalette();

// Planar, tiled and interlaced variants share their expected values with the plain case, since
// storage must not affect the result. In window8Bit, 100 becomes (100 - 51) * 2.56 = 125.44, cut
// to 125, and 150 becomes 253.44, cut to 253; values outside the window go to 0 or 255.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PixelTest,
    ::testing::Values(
        PixelCase{__LINE__, "cmyk8", [] { return tiff(cmyk8()); }, {}, "out.png", ColorModel::RGB, kCmykToRgb8},
        PixelCase{__LINE__, "cmyk8PlanarTiles", [] { return tiff(planarOf(cmyk8()), true); }, {}, "out.png",
                  ColorModel::RGB, kCmykToRgb8},
        // 16-bit CMYK is divided by 257 back onto 0..255 and converted by the float instance.
        PixelCase{__LINE__, "cmyk16", [] { return tiff(widened(cmyk8())); }, {}, "out.png", ColorModel::RGB,
                  kCmykToRgbFloat},
        PixelCase{__LINE__, "cmyk16PlanarTiles", [] { return tiff(planarOf(widened(cmyk8())), true); }, {}, "out.tif",
                  ColorModel::RGB, kCmykToRgbFloat},
        PixelCase{__LINE__, "cmykFloat", [] { return tiff(floats(cmyk8(), 1)); }, {}, "out.png", ColorModel::RGB,
                  kCmykToRgbFloat},
        PixelCase{__LINE__, "cmykToGrayChained", [] { return tiff(cmyk8()); }, {"--to", "gray"}, "out.png",
                  ColorModel::Gray, chainGray(kCmykToRgb8)},
        PixelCase{__LINE__, "cmykCopied", [] { return tiff(cmyk8()); }, {"--to", "cmyk"}, "out.tif", ColorModel::CMYK,
                  Bytes(kCmyk)},
        PixelCase{__LINE__, "rgbToGray",
                  [] {
                    // White sums to exactly 255, while 3, 3, 3 gives 2: in binary floating point
                    // 0.3 + 1.8 + 0.9 lands just below 3 and is truncated. The order of the sum
                    // therefore matters.
                    return writePng(
                        bytesImage(ColorModel::RGB, 3, 3, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 3, 3, 3}));
                  },
                  {"--to", "gray"}, "out.png", ColorModel::Gray, Bytes{255, 76, 153, 25, 128, 2}},
        PixelCase{__LINE__, "rgbInterlaced",
                  [] {
                    // Six pixels, with no side longer than 3, leave interlace passes 2 and 3
                    // empty, because they start at column 4 and row 4. The reader must skip them.
                    return writePng(
                        bytesImage(ColorModel::RGB, 3, 3, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 3, 3, 3}),
                        true);
                  },
                  {"--to", "gray"}, "out.tif", ColorModel::Gray, Bytes{255, 76, 153, 25, 128, 2}},
        // 16 bits reach the plug-in as floats on 0..65535: the grey sum times 256/65536, truncated.
        PixelCase{__LINE__, "rgb16ToGray",
                  [] { return writePng(widened(bytesImage(ColorModel::RGB, 3, 3, {255, 0, 0, 0, 0, 255, 3, 3, 3}))); },
                  {"--to", "gray"}, "out.png", ColorModel::Gray,
                  Bytes{static_cast<std::uint8_t>(static_cast<float>(65535 * 0.3 * 0.00390625)),
                        static_cast<std::uint8_t>(static_cast<float>(65535 * 0.1 * 0.00390625)),
                        static_cast<std::uint8_t>(static_cast<float>((771 * 0.1 + 771 * 0.6 + 771 * 0.3) * 0.00390625))}},
        PixelCase{__LINE__, "rgbPlanarTilesToGray",
                  [] { return tiff(planarOf(bytesImage(ColorModel::RGB, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 3, 3, 3})), true); },
                  {"--to", "gray"}, "out.png", ColorModel::Gray, Bytes{76, 153, 25, 2}},
        PixelCase{__LINE__, "grayToRgb", [] { return tiff(bytesImage(ColorModel::Gray, 3, 1, {0, 77, 255})); },
                  {"--to", "rgb"}, "out.png", ColorModel::RGB, Bytes{0, 0, 0, 77, 77, 77, 255, 255, 255}},
        PixelCase{__LINE__, "grayMinIsWhite",
                  [] {
                    Image image = bytesImage(ColorModel::Gray, 3, 1, {0, 77, 255});
                    // The samples stay as they are and only their meaning turns round, so 77 must
                    // come out as 255 - 77 = 178.
                    image.minIsWhite = true;
                    return tiff(image);
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{255, 178, 0}},
        PixelCase{__LINE__, "gray1BitMinIsWhite",
                  [] {
                    // Nine 1-bit samples are one more than a byte holds, so the last one sits
                    // alone in a second byte. Were it lost, the final 0 of the result would be
                    // wrong.
                    Image image = imageOf<std::uint8_t>(ColorModel::Gray, 9, 1, 1, SampleFormat::UInt8, 1,
                                                        {0, 1, 1, 0, 0, 0, 0, 0, 1});
                    image.minIsWhite = true;
                    return tiff(image);
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{255, 0, 0, 255, 255, 255, 255, 255, 0}},
        PixelCase{__LINE__, "gray1Bit",
                  [] { return writePng(imageOf<std::uint8_t>(ColorModel::Gray, 3, 1, 1, SampleFormat::UInt8, 1, {1, 0, 1})); },
                  {}, "out.png", ColorModel::Gray, Bytes{255, 0, 255}},
        PixelCase{__LINE__, "gray2Bit",
                  [] { return writePng(imageOf<std::uint8_t>(ColorModel::Gray, 4, 1, 1, SampleFormat::UInt8, 2, {0, 1, 2, 3})); },
                  {}, "out.png", ColorModel::Gray, Bytes{0, 85, 170, 255}},
        PixelCase{__LINE__, "gray4BitTiles",
                  [] { return tiff(imageOf<std::uint8_t>(ColorModel::Gray, 3, 1, 1, SampleFormat::UInt8, 4, {1, 8, 15}), true); },
                  {}, "out.png", ColorModel::Gray, Bytes{17, 136, 255}},
        PixelCase{__LINE__, "gray16",
                  [] {
                    // The scale is 256/65536 with truncation: 255 / 256 is below 1 and gives 0,
                    // 256 gives 1, 40000 gives 156.25 and so 156, and 65535 gives 255.
                    return tiff(imageOf<std::uint16_t>(ColorModel::Gray, 4, 1, 1, SampleFormat::UInt16, 16,
                                                       {255, 256, 40000, 65535}));
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{0, 1, 156, 255}},
        PixelCase{__LINE__, "grayAlpha16",
                  [] {
                    // Two pixels of gray and alpha. Alpha is narrowed as well: 32768 comes out as
                    // 128, and 128 as 0.
                    Image image = imageOf<std::uint16_t>(ColorModel::Gray, 2, 1, 2, SampleFormat::UInt16, 16,
                                                         {65535, 32768, 0, 128});
                    // The flag is what makes the second sample alpha; imageOf is told only that
                    // there are two.
                    image.alpha = true;
                    return writePng(image);
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{255, 128, 0, 0}},
        PixelCase{__LINE__, "rgbaKeepsAlpha",
                  [] {
                    // The alphas 10 and 200 must pass the gray conversion untouched and stay with
                    // their own pixels, giving 76, 10, 25, 200.
                    Image image = bytesImage(ColorModel::RGB, 2, 4, {255, 0, 0, 10, 0, 0, 255, 200});
                    image.alpha = true;
                    return writePng(image);
                  },
                  {"--to", "gray"}, "out.tif", ColorModel::Gray, Bytes{76, 10, 25, 200}},
        PixelCase{__LINE__, "palettePngWithAlpha",
                  [] {
                    // Indices out of order, so a result that merely copied the palette from its
                    // start would not match.
                    Image image = imageOf<std::uint8_t>(ColorModel::Palette, 3, 1, 1, SampleFormat::UInt8, 2, {2, 0, 1});
                    // Only entries 0 and 1 have an alpha. Index 2 has none and must come out
                    // opaque, hence the 255 after 70, 80, 90.
                    return writePng(withPalette(image, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 128}));
                  },
                  {}, "out.png", ColorModel::RGB, Bytes{70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128}},
        PixelCase{__LINE__, "paletteExpandedAndMatched",
                  [] {
                    // The pixels are looked up in their own palette first and then matched against
                    // the web palette, whose channels step by 51. For 70, 80, 90 the nearest steps
                    // are 1, 2 and 2, which is index 36 + 12 + 2 = 50.
                    Image image = imageOf<std::uint8_t>(ColorModel::Palette, 3, 1, 1, SampleFormat::UInt8, 8, {2, 0, 1});
                    return writePng(withPalette(image, {10, 20, 30, 40, 50, 60, 70, 80, 90}));
                  },
                  {"--palette", "web"}, "out.png", ColorModel::Palette, Bytes{50, 1, 43}},
        PixelCase{__LINE__, "paletteTiffToGray",
                  [] {
                    // Index 1 is blue and index 0 red, so the grays are 25, 76 and 25. The palette
                    // passes through the 16-bit colour map of a TIFF on the way.
                    Image image = imageOf<std::uint8_t>(ColorModel::Palette, 3, 1, 1, SampleFormat::UInt8, 1, {1, 0, 1});
                    return tiff(withPalette(image, {255, 0, 0, 0, 0, 255}));
                  },
                  {"--to", "gray"}, "out.png", ColorModel::Gray, Bytes{25, 76, 25}},
        PixelCase{__LINE__, "yiq", [] { return tiff(bytesImage(ColorModel::RGB, 3, 3, {100, 0, 0, 128, 128, 128, 200, 50, 10})); },
                  {"--from", "yiq"}, "out.png", ColorModel::RGB, Bytes{100, 100, 100, 255, 13, 206, 253, 179, 162}},
        PixelCase{__LINE__, "yiqToGrayCopiesY",
                  [] { return tiff(bytesImage(ColorModel::RGB, 3, 3, {100, 0, 0, 128, 128, 128, 200, 50, 10})); },
                  {"--from", "yiq", "--to", "gray"}, "out.png", ColorModel::Gray, Bytes{100, 128, 200}},
        PixelCase{__LINE__, "yiqkToRgbIgnoresK",
                  [] { return tiff(bytesImage(ColorModel::CMYK, 2, 4, {128, 128, 128, 0, 128, 128, 128, 255})); },
                  {"--from", "yiqk"}, "out.png", ColorModel::RGB, Bytes{255, 13, 206, 255, 13, 206}},
        PixelCase{__LINE__, "yiqkToCmyk",
                  [] {
                    // The second and the last pixel appear again in yiqk16ToCmyk. There the last
                    // one gives 224, 254 where the 8-bit path gives 223, 253, so the two lists
                    // must not be merged.
                    return tiff(bytesImage(ColorModel::CMYK, 6, 4,
                                           {255, 0, 0, 0, 128, 0, 0, 50, 150, 0, 0, 100, 100, 20, 10, 30, 120, 30, 20, 40, 135, 0, 12, 200}));
                  },
                  {"--from", "yiqk", "--to", "cmyk"}, "out.tif", ColorModel::CMYK,
                  Bytes{0, 0, 0, 0, 50, 50, 50, 204, 100, 100, 100, 110, 30, 104, 90, 229, 40, 163, 119, 147, 223, 253, 198, 0}},
        PixelCase{__LINE__, "yiqk16ToCmyk",
                  [] { return tiff(widened(bytesImage(ColorModel::CMYK, 2, 4, {128, 0, 0, 50, 135, 0, 12, 200}))); },
                  {"--from", "yiqk", "--to", "cmyk"}, "out.tif", ColorModel::CMYK,
                  Bytes{50, 50, 50, 204, 224, 254, 198, 0}},
        PixelCase{__LINE__, "yiqkToGrayCopiesY",
                  [] { return tiff(bytesImage(ColorModel::CMYK, 2, 4, {128, 1, 2, 3, 40, 5, 6, 7})); },
                  {"--from", "yiqk", "--to", "gray"}, "out.png", ColorModel::Gray, Bytes{128, 40}},
        // Width 100 and centre 100 on 8 bits: the window [51, 150] with scale 2.56.
        PixelCase{__LINE__, "window8Bit", [] { return tiff(bytesImage(ColorModel::Gray, 6, 1, {50, 51, 100, 150, 151, 152})); },
                  {"--window-width", "100", "--window-center", "100"}, "out.png", ColorModel::Gray,
                  Bytes{0, 0, 125, 253, 255, 255}},
        // No window given and data beyond 0..255: the window is the data's own range, -100..411.
        PixelCase{__LINE__, "floatOutsideRangeStretched",
                  [] {
                    // From -100 to 411 inclusive is 512 steps, so each counts for 256/512 = 0.5: 0
                    // becomes (0 + 100) * 0.5 = 50, and 411 becomes 255.5, cut to 255.
                    return tiff(imageOf<float>(ColorModel::Gray, 6, 1, 1, SampleFormat::Float32, 32,
                                               {-100.0f, 0.0f, 100.0f, 200.0f, 300.0f, 411.0f}));
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{0, 50, 100, 150, 200, 255}},
        PixelCase{__LINE__, "floatWithinRangeKeepsScale",
                  [] {
                    // The data lie within 0..255 but go beyond 1, so they are neither stretched
                    // nor multiplied; 100.7 is just truncated to 100.
                    return tiff(imageOf<float>(ColorModel::Gray, 4, 1, 1, SampleFormat::Float32, 32,
                                               {2.0f, 100.7f, 200.0f, 255.0f}));
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{2, 100, 200, 255}},
        PixelCase{__LINE__, "floatNormalised",
                  [] {
                    // Data within 0..1 are taken as normalised and multiplied by 255, so 0.5 gives
                    // 127.5 and is truncated to 127.
                    return tiff(imageOf<float>(ColorModel::Gray, 3, 1, 1, SampleFormat::Float32, 32, {0.0f, 0.5f, 1.0f}));
                  },
                  {}, "out.png", ColorModel::Gray, Bytes{0, 127, 255}},
        PixelCase{__LINE__, "webPalette",
                  [] {
                    // The index is 36 * red + 6 * green + blue in steps of 51. The colour 51, 102,
                    // 153 is steps 1, 2, 3 and so 51; the inexact 50, 100, 160 must find the same
                    // entry.
                    return writePng(bytesImage(ColorModel::RGB, 6, 3,
                                               {0, 0, 0, 255, 255, 255, 255, 0, 0, 51, 102, 153, 0, 0, 255, 50, 100, 160}));
                  },
                  {"--palette", "web"}, "out.png", ColorModel::Palette, Bytes{0, 215, 180, 51, 5, 51}},
        PixelCase{__LINE__, "webPaletteFromCmykTiff", [] { return tiff(cmyk8()); }, {"--palette", "web"}, "out.tif",
                  ColorModel::Palette, Bytes{215, 71, 43, 93, 51, 157, 0}}));

using EndToEndTest = ScratchTest;

TEST_F(EndToEndTest, PaletteFileSuppliesTheOutputPalette) {
  // This image serves only to carry a palette of three entries; its single pixel has no part in
  // the result.
  Image indexed = imageOf<std::uint8_t>(ColorModel::Palette, 1, 1, 1, SampleFormat::UInt8, 8, {0});
  write("palette.png", writePng(withPalette(indexed, {10, 10, 10, 200, 0, 0, 0, 0, 200})));
  // None of the three colours is in the palette, so each must find its nearest entry: black goes
  // to 10, 10, 10, the red to 200, 0, 0 and the blue to 0, 0, 200.
  write("in.png", writePng(bytesImage(ColorModel::RGB, 3, 3, {0, 0, 0, 250, 10, 10, 0, 0, 255})));
  const RunResult result = run({"--palette", path("palette.png"), path("in.png"), path("out.png")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const Image out = read("out.png");
  // The palette must be written in its own order and length, because the indices refer to it.
  EXPECT_EQ(out.palette, (Bytes{10, 10, 10, 200, 0, 0, 0, 0, 200}));
  EXPECT_EQ(out.data, (Bytes{0, 1, 2}));
}

// Bands must not change a byte: the window and the sample scale are decided for the whole image.
TEST_F(EndToEndTest, EveryThreadCountGivesTheSameBytes) {
  // The examples bring their own arguments and output names; the two tall images below join the
  // same list.
  std::vector<ExampleFile> examples = writeExamples(dir);
  // 61 rows divide evenly among neither 3 nor 8 threads. The conversion to gray also runs through
  // the intermediate RGB image, so both steps are split into bands.
  write("tall-cmyk16.tif", tiff(planarOf(widened(makeCmykChart(40, 61))), true));
  examples.push_back({"tall-cmyk16.tif", {"--to", "gray"}, "tall-cmyk16-gray.png"});
  // Negative samples with no window option take their window from the data. If a band worked out a
  // range of its own, its rows would differ from the single-threaded ones.
  write("tall-float.tif", writeTiff(makeFloatGradient(5, 67, -3000.0f, 90.5f)));
  examples.push_back({"tall-float.tif", {}, "tall-float.png"});
  for (const ExampleFile& example : examples) {
    // The first argument is added to tell apart runs of the same input; the check for an empty
    // list guards the index.
    SCOPED_TRACE(example.name + " " + (example.arguments.empty() ? "" : example.arguments[0]));
    std::vector<Bytes> outputs;
    // The single-threaded run comes first and is the reference for the other two.
    for (const char* threads : {"1", "8", "3"}) {
      std::vector<std::string> arguments = example.arguments;
      arguments.insert(arguments.end(), {"--threads", threads, path(example.name), path(example.output)});
      const RunResult result = run(arguments);
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      // Read at once, because the next run writes to the same path. Whole files are kept, so the
      // encoding must agree as well as the pixels.
      outputs.push_back(readFile(path(example.output)));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
