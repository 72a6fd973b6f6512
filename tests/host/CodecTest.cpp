// The readers and writers on memory buffers: every layout written is read back as it was.

#include "host/ExampleImages.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Samples that differ in every position, within the depth's range.
Image patterned(ColorModel model, int samples, SampleFormat format, int bits, bool planar, bool alpha) {
  Image image;
  image.width = 19;  // not a multiple of 8 or of the 16-pixel tiles
  image.height = 18;
  image.model = model;
  image.samples = samples;
  image.alpha = alpha;
  image.format = format;
  image.bits = bits;
  image.planar = planar;
  // Taken after the fields above are set: data is still empty, so the count can come only from
  // them.
  const std::size_t count = image.elementCount();
  image.data.resize(count * image.elementSize());
  for (std::size_t i = 0; i < count; ++i) {
    // The product wraps modulo 2^32. The multiplier is odd and ends in hexadecimal 1, so the low
    // four bits of v simply count with i, while its top bits jump about: i = 1 gives 0x9E3779B1, i
    // = 2 gives 0x3C6EF362.
    const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u);
    if (format == SampleFormat::UInt8) {
      // Depths below 8 take the low bits, so a 4-bit image runs 0..15 and repeats; samples still
      // occupy one byte each in memory. At 8 bits the top byte is used: 158 for i = 1, 60 for i =
      // 2.
      image.data[i] = static_cast<std::uint8_t>(bits < 8 ? v % (1u << bits) : v >> 24);
    } else if (format == SampleFormat::UInt16) {
      const auto s = static_cast<std::uint16_t>(v >> 16);
      std::memcpy(image.data.data() + 2 * i, &s, 2);
    } else {
      // Read as signed and divided by a million, the value lies within about -2148..2148, so
      // negative and fractional samples are covered and none is NaN or infinite.
      const float f = static_cast<float>(static_cast<std::int32_t>(v)) / 1e6f;
      std::memcpy(image.data.data() + 4 * i, &f, 4);
    }
  }
  if (model == ColorModel::Palette) {
    // One RGB triple per possible index, with a different rule for each channel so that swapped
    // channels show. The third wraps at 256: entry 37 holds 259 - 256 = 3.
    for (int e = 0; e < (1 << bits); ++e)
      image.palette.insert(image.palette.end(), {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e),
                                                 static_cast<std::uint8_t>(e * 7)});
  }
  return image;
}

// Where the 16-bit entries of a little-endian TIFF's colour map start.
std::size_t colorMapOffset(const Bytes& file) {
  // Assembled byte by byte in little-endian order, so a file written with bigEndian set cannot be
  // searched here.
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t ifd = u32(4);
  // Entries of 12 bytes follow a two-byte count, with the tag first and the value or offset 8
  // bytes in. For a directory at 8, entry 3 starts at 8 + 2 + 36 = 46 and its offset field at 54.
  for (std::size_t i = 0; i < u16(ifd); ++i)
    if (u16(ifd + 2 + 12 * i) == 320) return u32(ifd + 2 + 12 * i + 8);
  // ADD_FAILURE marks the test failed and carries on; FAIL would not compile here, because it
  // returns without a value.
  ADD_FAILURE() << "no colour map";
  return 0;
}

// Uses EXPECT throughout, so one run reports each field that differs. paletteAlpha and layout are
// not compared; the PNG test checks them itself.
void expectSameImage(const Image& read, const Image& written) {
  EXPECT_EQ(read.width, written.width);
  EXPECT_EQ(read.height, written.height);
  EXPECT_EQ(read.model, written.model);
  EXPECT_EQ(read.samples, written.samples);
  EXPECT_EQ(read.alpha, written.alpha);
  EXPECT_EQ(read.format, written.format);
  EXPECT_EQ(read.bits, written.bits);
  EXPECT_EQ(read.planar, written.planar);
  EXPECT_EQ(read.minIsWhite, written.minIsWhite);
  EXPECT_EQ(read.palette, written.palette);
  // Compares samples as held in memory, so bit packing, tiling, compression and byte order must
  // all have been undone by the reader.
  EXPECT_EQ(read.data, written.data);
}

struct TiffCase {
  int line;
  ColorModel model;
  int samples;
  SampleFormat format;
  int bits;
  bool planar;
  bool alpha;
  bool tiled;
  bool deflate;
  // The default lets a row of the case table stop after deflate and still mean little-endian.
  bool bigEndian = false;
};

TEST(TiffCodecTest, EveryLayoutReadsBackAsWritten) {
  using F = SampleFormat;
  using M = ColorModel;
  // The flags at the end of each row are, in order, planar, alpha, tiled, deflate and, where
  // present, bigEndian.
  for (const TiffCase& c : std::vector<TiffCase>{
           {__LINE__, M::Gray, 1, F::UInt8, 1, false, false, false, false},
           {__LINE__, M::Gray, 1, F::UInt8, 2, false, false, true, false},
           {__LINE__, M::Gray, 1, F::UInt8, 4, false, false, false, true},
           {__LINE__, M::Gray, 2, F::UInt8, 8, true, true, true, false},
           {__LINE__, M::Gray, 1, F::UInt16, 16, false, false, false, true},
           {__LINE__, M::Gray, 1, F::UInt16, 16, false, false, true, false, true},
           {__LINE__, M::RGB, 3, F::Float32, 32, false, false, false, true, true},
           {__LINE__, M::Gray, 1, F::Float32, 32, false, false, true, true},
           {__LINE__, M::RGB, 3, F::UInt8, 8, false, false, false, false},
           {__LINE__, M::RGB, 4, F::UInt8, 8, false, true, true, true},
           {__LINE__, M::RGB, 3, F::UInt16, 16, true, false, false, false},
           {__LINE__, M::RGB, 3, F::Float32, 32, true, false, true, false},
           {__LINE__, M::RGB, 3, F::UInt8, 4, true, false, true, false},
           {__LINE__, M::CMYK, 4, F::UInt8, 8, true, false, false, true},
           {__LINE__, M::CMYK, 5, F::UInt16, 16, false, true, true, false},
           {__LINE__, M::CMYK, 4, F::Float32, 32, false, false, false, false},
           {__LINE__, M::Palette, 1, F::UInt8, 1, false, false, false, false},
           {__LINE__, M::Palette, 1, F::UInt8, 4, false, false, true, false},
           {__LINE__, M::Palette, 1, F::UInt8, 8, false, false, false, true},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const Image image = patterned(c.model, c.samples, c.format, c.bits, c.planar, c.alpha);
    TiffWriteOptions options;
    options.tiled = c.tiled;
    options.deflate = c.deflate;
    options.bigEndian = c.bigEndian;
    // 18 rows in strips of 5 leave a last strip of only 3 rows, which exercises the short strip at
    // the end.
    options.rowsPerStrip = 5;
    expectSameImage(readTiff(writeTiff(image, options)), image);
  }
}

TEST(TiffCodecTest, MinIsWhiteAndColourMapRounding) {
  Image gray = patterned(ColorModel::Gray, 1, SampleFormat::UInt8, 8, false, false);
  // The flag must come back together with unchanged samples: the reader reports the inverted
  // meaning and does not invert the data.
  gray.minIsWhite = true;
  expectSameImage(readTiff(writeTiff(gray)), gray);
  // Colour map entries become round(v / 257): red, then green, then blue, each for indices 0..3.
  Bytes file = writeTiff(patterned(ColorModel::Palette, 1, SampleFormat::UInt8, 2, false, false));
  // The values sit on both sides of the rounding points: 128 / 257 = 0.498 gives 0, 129 / 257 =
  // 0.502 gives 1, and 65406 / 257 = 254.498 gives 254.
  const std::vector<std::uint16_t> map = {0, 128, 129, 65535, 385, 386, 1000, 65406, 65408, 1, 2, 300};
  // Overwrites the map exactly: 3 channels of 4 entries at 2 bytes are 24 bytes. The copy uses the
  // host's byte order, so the test expects a little-endian host to match the file.
  std::memcpy(file.data() + colorMapOffset(file), map.data(), map.size() * 2);
  // The file keeps the channels apart, but the image's palette is interleaved: index 1 takes 128,
  // 386 and 1, which become 0, 2 and 0.
  EXPECT_EQ(readTiff(file).palette, (Bytes{0, 1, 255, 0, 2, 0, 1, 4, 0, 255, 254, 1}));
}

struct PngCase {
  int line;
  ColorModel model;
  int samples;
  int bits;
  bool alpha;
  bool interlaced;
};

// At 19 by 18 pixels each of the seven interlace passes holds some pixels, so the interlaced cases
// cover them all.
TEST(PngCodecTest, EveryLayoutReadsBackAsWritten) {
  using M = ColorModel;
  for (const PngCase& c : std::vector<PngCase>{
           {__LINE__, M::Gray, 1, 1, false, false},
           {__LINE__, M::Gray, 1, 2, false, true},
           {__LINE__, M::Gray, 1, 4, false, false},
           {__LINE__, M::Gray, 1, 8, false, true},
           {__LINE__, M::Gray, 1, 16, false, false},
           {__LINE__, M::Gray, 2, 8, true, false},
           {__LINE__, M::Gray, 2, 16, true, true},
           {__LINE__, M::RGB, 3, 8, false, false},
           {__LINE__, M::RGB, 3, 16, false, true},
           {__LINE__, M::RGB, 4, 8, true, true},
           {__LINE__, M::RGB, 4, 16, true, false},
           {__LINE__, M::Palette, 1, 1, false, false},
           {__LINE__, M::Palette, 1, 2, false, true},
           {__LINE__, M::Palette, 1, 4, false, false},
           {__LINE__, M::Palette, 1, 8, false, true},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    Image image = patterned(c.model, c.samples, c.bits == 16 ? SampleFormat::UInt16 : SampleFormat::UInt8, c.bits,
                            false, c.alpha);
    // Two entries fit even the 1-bit palette. For larger palettes the list is shorter than the
    // palette, and it must come back at that length, not padded.
    if (c.model == M::Palette) image.paletteAlpha = {0, 100};
    const Image read = readPng(writePng(image, c.interlaced));
    expectSameImage(read, image);
    EXPECT_EQ(read.paletteAlpha, image.paletteAlpha);
    EXPECT_EQ(read.layout, c.interlaced ? "interlaced" : "not interlaced");
  }
}

TEST(PngCodecTest, RefusesWhatPngCannotHold) {
  EXPECT_THROW(writePng(blankImage(2, 2, ColorModel::CMYK)), HostError);
  // Three-sample RGB is accepted elsewhere in this file, so here it is the float format that must
  // be refused.
  EXPECT_THROW(writePng(patterned(ColorModel::RGB, 3, SampleFormat::Float32, 32, false, false)), HostError);
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
