// TIFF layouts as other programs write them, made here through libtiff: YCbCr (JPEG, and
// subsampled samples stored as they are), palettes with an alpha sample, blocks that hold more
// than their rows; and what the reader refuses, said in words, through the command line.

#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "host/ByteSource.h"
#include "host/ExampleImages.h"
#include "host/ImageReader.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that `body` writes through libtiff's own file interface.
Bytes writtenByLibtiff(const std::function<void(TIFF*)>& body) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char name[] = "/tmp/vx-layout-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // Only the unique name is needed: libtiff opens the file again by that name.
  close(fd);
  TIFF* tif = TIFFOpen(name, "w");
  EXPECT_NE(tif, nullptr);
  if (tif) {
    // A failing ASSERT inside body returns from body alone, so the file is still closed and
    // removed below.
    body(tif);
    TIFFClose(tif);
  }
  // Read after TIFFClose, which writes out the directory and whatever libtiff still holds back.
  const std::string bytes = slurp(name);
  std::remove(name);
  return Bytes(bytes.begin(), bytes.end());
}

std::unique_ptr<ImageReader> openReader(const Bytes& file) {
  return openTiff(ByteSource::fromMemory(file.data(), file.size()));
}

// Bands of `rows` rows, read on four threads at once from one reader.
SampleBuffer readInBands(ImageReader& reader, int rows) {
  const ImageHeader& h = reader.header();
  // One buffer for the whole image. Each band is written at the offset of its first row, so the
  // threads fill separate parts and need no lock.
  SampleBuffer whole(h.rowsBytes(h.height));
  // The first row not yet claimed. fetch_add hands each band to one thread: 19 rows in bands of 7
  // start at 0, 7 and 14, and the last is cut to 5 rows. It runs past the height as the threads
  // find nothing left.
  std::atomic<int> next{0};
  // One slot per thread, so that errors can be stored without a lock and checked on the test's own
  // thread.
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); ++t)
    threads.emplace_back([&, t] {
      // An exception that left the thread's function would end the whole program, so a HostError
      // is kept as text.
      try {
        for (int first; (first = next.fetch_add(rows)) < h.height;)
          reader.readRows(first, std::min(rows, h.height - first), whole.data() + h.rowsBytes(first));
      } catch (const HostError& e) {
        errors[t] = e.what();
      }
    });
  // The joins must come before the checks: until then the threads may still be writing to errors
  // and whole.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  return whole;
}

std::uint8_t clampRound(double v) { return static_cast<std::uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// YCbCr with every luma sample its own and one chroma pair per block of across x down pixels.
struct YCbCrPicture {
  // The image size and the size of a chroma block, all in pixels. The image size need not be a
  // multiple of the block size.
  int width, height, across, down;
  std::uint8_t luma(int x, int y) const { return static_cast<std::uint8_t>(16 + (x * 37 + y * 11) % 220); }
  // Neighbouring blocks differ widely, so that chroma taken from the wrong block shows.
  std::uint8_t cb(int x, int y) const {
    // The integer divisions turn a pixel into its block's position, which gives all pixels of a
    // block one value. With blocks 2 across, x = 2 and x = 3 in the top row both give 48 + 53 =
    // 101.
    return static_cast<std::uint8_t>(48 + (x / across * 53 + y / down * 29) % 160);
  }
  // Other factors than in cb, so that exchanged chroma samples show: the block that has 101 there
  // has 48 + 31 = 79 here.
  std::uint8_t cr(int x, int y) const {
    return static_cast<std::uint8_t>(48 + (x / across * 31 + y / down * 67) % 160);
  }

  // The samples of rows [top, top + rows) and columns [left, left + columns) as TIFF stores them:
  // for each block, its luma samples row by row, then Cb and Cr. Blocks past the image's edge
  // repeat its last row and column.
  Bytes stored(int top, int rows, int left, int columns) const {
    Bytes out;
    // Steps by whole blocks, and a block that is begun is written in full. A 2x2 block gives 4
    // luma samples and 2 chroma samples, 6 bytes.
    for (int by = top; by < top + rows; by += down)
      for (int bx = left; bx < left + columns; bx += across) {
        // Pulls a position back into the image. In a picture 21 pixels wide, column 21 and those
        // after it read column 20.
        auto inside = [&](int x, int y) {
          return std::pair<int, int>{std::min(x, width - 1), std::min(y, height - 1)};
        };
        for (int y = by; y < by + down; ++y)
          for (int x = bx; x < bx + across; ++x) {
            const auto [cx, cy] = inside(x, y);
            out.push_back(luma(cx, cy));
          }
        // The block's first pixel stands for its chroma. It needs the same clamping, because a
        // tile at the edge can hold blocks that lie wholly outside the image.
        const auto [cx, cy] = inside(bx, by);
        out.push_back(cb(cx, cy));
        out.push_back(cr(cx, cy));
      }
    return out;
  }

  // RGB by the conversion TIFF defines, with its default coefficients and reference levels.
  Bytes rgb() const {
    // The weights of red, green and blue in luma. They add up to 1, which the solution for G below
    // relies on to keep greys grey.
    const double red = 0.299, green = 0.587, blue = 0.114;
    Bytes out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Chroma is stored around 128, so a pair of 128s means no colour and leaves R, G and B
        // equal to luma.
        const double l = luma(x, y), b = cb(x, y) - 128.0, r = cr(x, y) - 128.0;
        // The factors come to 1.402 for red and 1.772 for blue.
        const double R = l + r * (2 - 2 * red), B = l + b * (2 - 2 * blue);
        // Solves l = red * R + green * G + blue * B for G. It uses R and B before clamping; with
        // clamped values, G would come out wrong for colours outside the RGB range.
        const double G = (l - blue * B - red * R) / green;
        out.push_back(clampRound(R));
        out.push_back(clampRound(G));
        out.push_back(clampRound(B));
      }
    return out;
  }
};

void setYCbCrTags(TIFF* tif, const YCbCrPicture& p, std::uint16_t compression) {
  // TIFFSetField takes variable arguments and cannot convert them, so the sizes are cast to the
  // 32-bit type that libtiff reads for these tags.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, p.across, p.down);
}

Bytes ycbcrTiff(const YCbCrPicture& p, bool tiled, std::uint16_t compression) {
  return writtenByLibtiff([&](TIFF* tif) {
    setYCbCrTags(tif, p, compression);
    if (tiled) {
      // TIFF wants tile sides in multiples of 16. That also holds whole blocks of every
      // subsampling in the table below, up to 4x2.
      constexpr int kTile = 16;
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
      // Tiles are stored whole, also where they reach past the image: 21 by 19 pixels take four
      // tiles, starting at 0 and 16 in both directions.
      for (int top = 0; top < p.height; top += kTile)
        for (int left = 0; left < p.width; left += kTile) {
          Bytes tile = p.stored(top, kTile, left, kTile);
          // Checks the layout made by stored() against libtiff's own count. A 2x2 tile has 64
          // blocks of 6 bytes, 384 in all.
          ASSERT_EQ(static_cast<tmsize_t>(tile.size()), TIFFTileSize(tif));
          ASSERT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, 0), tile.data(),
                                         static_cast<tmsize_t>(tile.size())),
                    0);
        }
    } else {
      // A multiple of the block heights used with strips, 1 and 2, so that no block is split
      // between two strips.
      constexpr int kRows = 4;
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
      for (int top = 0; top < p.height; top += kRows) {
        const int rows = std::min(kRows, p.height - top);
        // Rounds the rows up to whole blocks. The last strip of 19 rows has 3; with blocks 2 down
        // it is stored as (3 + 1) / 2 * 2 = 4.
        Bytes strip = p.stored(top, (rows + p.down - 1) / p.down * p.down, 0, p.width);
        // TIFFVStripSize gives the size for this number of rows, which matters for the shorter
        // last strip.
        ASSERT_EQ(static_cast<tmsize_t>(strip.size()), TIFFVStripSize(tif, static_cast<std::uint32_t>(rows)));
        ASSERT_GE(TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(top / kRows), strip.data(),
                                        static_cast<tmsize_t>(strip.size())),
                  0);
      }
    }
  });
}

// Subsampled YCbCr is upsampled by repeating each block's chroma and converted by libtiff's
// fixed-point tables, which land within 1 of the exact conversion.
TEST(TiffLayoutTest, YCbCrReadsAsRgb) {
  struct Case {
    int line;
    int across, down;
    bool tiled;
    std::uint16_t compression;
    const char* layout;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, 1, 1, false, COMPRESSION_NONE,
            "YCbCr 1x1 converted to RGB, contiguous, strips of 4 rows, uncompressed"},
           {__LINE__, 2, 1, false, COMPRESSION_LZW, "YCbCr 2x1 converted to RGB, contiguous, strips of 4 rows, lzw"},
           {__LINE__, 2, 2, false, COMPRESSION_NONE,
            "YCbCr 2x2 converted to RGB, contiguous, strips of 4 rows, uncompressed"},
           {__LINE__, 2, 2, false, COMPRESSION_LZW, "YCbCr 2x2 converted to RGB, contiguous, strips of 4 rows, lzw"},
           {__LINE__, 1, 1, true, COMPRESSION_LZW, "YCbCr 1x1 converted to RGB, contiguous, tiles of 16x16, lzw"},
           {__LINE__, 2, 1, true, COMPRESSION_NONE,
            "YCbCr 2x1 converted to RGB, contiguous, tiles of 16x16, uncompressed"},
           {__LINE__, 2, 2, true, COMPRESSION_LZW, "YCbCr 2x2 converted to RGB, contiguous, tiles of 16x16, lzw"},
           {__LINE__, 4, 2, true, COMPRESSION_NONE,
            "YCbCr 4x2 converted to RGB, contiguous, tiles of 16x16, uncompressed"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // Neither 21 nor 19 is a multiple of 2, 4 or 16, so every subsampled case has blocks cut by
    // the right edge, and strips and tiles end partly filled.
    const YCbCrPicture picture{21, 19, c.across, c.down};
    const Bytes file = ycbcrTiff(picture, c.tiled, c.compression);
    std::unique_ptr<ImageReader> reader = openReader(file);
    const ImageHeader& h = reader->header();
    EXPECT_EQ(h.model, ColorModel::RGB);
    EXPECT_EQ(h.samples, 3);
    EXPECT_FALSE(h.planar);
    EXPECT_EQ(h.layout, c.layout);
    EXPECT_EQ(reader->rowsPerBlock(), c.tiled ? 16 : 4);
    const Bytes expected = picture.rgb();
    const SampleBuffer whole = readWholeImage(*reader).data;
    // Stops the test here on a mismatch, because the loop below indexes both buffers by the same
    // count.
    ASSERT_EQ(whole.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(whole[i] - expected[i]));
    EXPECT_LE(worst, 1);
    // Bands that start inside a strip or a tile row, on several threads.
    for (const int rows : {1, 3, 7}) EXPECT_EQ(readInBands(*reader, rows), whole) << "bands of " << rows;
  }
}

// An RGB picture of smooth ramps, which JPEG keeps close.
Bytes rampsRgb(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At the 40 by 37 pixels used below, red runs from 40 to 196, green from 30 to 246 and blue
      // from 50 to 200. A larger picture could wrap around in the casts and put hard edges into
      // the ramps.
      rgb.push_back(static_cast<std::uint8_t>(40 + x * 4));
      rgb.push_back(static_cast<std::uint8_t>(30 + y * 6));
      rgb.push_back(static_cast<std::uint8_t>(200 - x * 2 - y * 2));
    }
  return rgb;
}

// JPEG-compressed YCbCr as libtiff writes it from RGB, the way most JPEG TIFFs are made.
Bytes jpegTiff(const Bytes& rgb, int width, int height, int subsampling, bool tiled) {
  return writtenByLibtiff([&](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Has to come before the quality and colour mode tags: those belong to the JPEG codec, and
    // libtiff knows them only once this compression is set.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 92);
    // Lets libtiff take RGB samples and do the conversion and subsampling itself. Without it the
    // data would have to be handed over as YCbCr.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (tiled) {
      constexpr int kTile = 16;
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
      // Used again for each tile. The loops below overwrite all of it, so nothing of the previous
      // tile remains.
      Bytes tile(static_cast<std::size_t>(kTile) * kTile * 3);
      for (int top = 0; top < height; top += kTile)
        for (int left = 0; left < width; left += kTile) {
          // Fills the part of a tile outside the image with the last row and column: for 40
          // columns, the tile starting at 32 takes columns 40 to 47 from column 39. Repeating the
          // edge avoids a sharp step that JPEG would smear into the picture.
          for (int r = 0; r < kTile; ++r)
            for (int x = 0; x < kTile; ++x)
              for (int k = 0; k < 3; ++k)
                tile[(r * kTile + x) * 3 + k] = rgb[std::min(top + r, height - 1) * rowBytes +
                                                    3 * static_cast<std::size_t>(std::min(left + x, width - 1)) + k];
          ASSERT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, 0), tile.data(),
                                         static_cast<tmsize_t>(tile.size())),
                    0);
        }
    } else {
      // JPEG strips must hold whole rows of coding units, 8 rows times the vertical subsampling,
      // so 2x2 needs a multiple of 16. Only the last strip may be shorter, here 5 of 37 rows.
      constexpr int kRows = 16;
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
      for (int top = 0; top < height; top += kRows) {
        const int rows = std::min(kRows, height - top);
        // The cast is there because libtiff's write functions take a pointer to non-const data.
        ASSERT_GE(TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(top / kRows),
                                        const_cast<std::uint8_t*>(rgb.data()) + top * rowBytes,
                                        static_cast<tmsize_t>(rows * rowBytes)),
                  0);
      }
    }
  });
}

// libtiff's own RGB decode of a file, through its RGBA image interface.
Bytes libtiffRgb(const Bytes& file) {
  char name[] = "/tmp/vx-layout-XXXXXX";
  const int fd = mkstemp(name);
  // Written through the descriptor and closed before libtiff opens the file by name.
  EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  TIFF* tif = TIFFOpen(name, "r");
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // Asks for the top row first, because libtiff's default for this raster is bottom row first. The
  // last argument makes a decoding error fail the call rather than leave a partly filled picture.
  EXPECT_EQ(TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
  TIFFClose(tif);
  std::remove(name);
  Bytes rgb;
  // Each 32-bit word holds one pixel. Its alpha is dropped, which leaves three bytes a pixel as in
  // the reader's RGB output.
  for (const std::uint32_t p : raster) {
    rgb.push_back(static_cast<std::uint8_t>(TIFFGetR(p)));
    rgb.push_back(static_cast<std::uint8_t>(TIFFGetG(p)));
    rgb.push_back(static_cast<std::uint8_t>(TIFFGetB(p)));
  }
  return rgb;
}

TEST(TiffLayoutTest, JpegYCbCrReadsAsLibjpegDecodesIt) {
  struct Case {
    int line;
    int subsampling;
    bool tiled;
    const char* layout;
  };
  // Neither side is a multiple of 16, so the last strip has 5 rows, and the tiles at the right and
  // bottom edges are partly filler.
  constexpr int kWidth = 40, kHeight = 37;
  const Bytes rgb = rampsRgb(kWidth, kHeight);
  for (const Case& c : std::vector<Case>{
           {__LINE__, 2, false, "JPEG YCbCr 2x2 decoded to RGB, contiguous, strips of 16 rows, jpeg"},
           {__LINE__, 1, false, "JPEG YCbCr 1x1 decoded to RGB, contiguous, strips of 16 rows, jpeg"},
           {__LINE__, 2, true, "JPEG YCbCr 2x2 decoded to RGB, contiguous, tiles of 16x16, jpeg"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const Bytes file = jpegTiff(rgb, kWidth, kHeight, c.subsampling, c.tiled);
    std::unique_ptr<ImageReader> reader = openReader(file);
    EXPECT_EQ(reader->header().model, ColorModel::RGB);
    EXPECT_EQ(reader->header().layout, c.layout);
    const SampleBuffer whole = readWholeImage(*reader).data;
    // Compared byte for byte, since both sides decode the same compressed data. The loss from
    // compression counts only against the samples written, below.
    EXPECT_EQ(whole, libtiffRgb(file));
    // Lossy, but the picture is where it was: every sample close to the one written.
    ASSERT_EQ(whole.size(), rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(whole[i] - rgb[i]));
    EXPECT_LE(worst, 12);
    // Every handle decodes as RGB, not only the first.
    for (const int rows : {1, 5, 16}) EXPECT_EQ(readInBands(*reader, rows), whole) << "bands of " << rows;
  }
}

class TiffLayoutCommandTest : public ScratchTest {};

// A palette image's alpha sample is each pixel's own alpha, whatever its index.
TEST_F(TiffLayoutCommandTest, PaletteWithAnAlphaSampleKeepsItsAlpha) {
  struct Case {
    int line;
    int bits;
    bool planar;
    bool tiled;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, 8, false, false},
           {__LINE__, 8, true, false},
           {__LINE__, 8, false, true},
           {__LINE__, 4, false, false},
           {__LINE__, 2, true, true},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // Every index the depth can hold has an entry; at 4 bits there are 16, and top, the highest
    // index, is also full alpha, 15.
    const int width = 19, height = 5, entries = 1 << c.bits, top = entries - 1;
    Image image = blankImage(width, height, ColorModel::Palette);
    image.samples = 2;
    image.alpha = true;
    image.bits = c.bits;
    image.planar = c.planar;
    image.palette.clear();
    // The first entries are (0, 101, 202) and (67, 168, 13). As 67 is odd, no two of up to 256
    // entries share a red value, so a colour leads back to one index. The check of the indexed
    // output depends on this.
    for (int i = 0; i < entries; ++i)
      for (int k = 0; k < 3; ++k) image.palette.push_back(static_cast<std::uint8_t>((i * 67 + k * 101) % 256));
    image.data.resize(static_cast<std::size_t>(width) * height * 2);
    Bytes expected;
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    for (std::size_t p = 0; p < plane; ++p) {
      // Index and alpha step through the range at different rates. At 4 bits, pixel 3 has index 21
      // % 16 = 5 and alpha 15.
      const int index = static_cast<int>(p * 7 % entries), alpha = static_cast<int>(p * 5 % (top + 1));
      // Planar data holds all indices and then all alphas; otherwise the two alternate pixel by
      // pixel.
      image.data[c.planar ? p : 2 * p] = static_cast<std::uint8_t>(index);
      image.data[c.planar ? plane + p : 2 * p + 1] = static_cast<std::uint8_t>(alpha);
      // The colour comes from the palette and the alpha from the pixel, scaled to 8 bits. The
      // scaling is exact, as 255 divides by 3, 15 and 255: alpha 5 of 15 becomes 85.
      for (int k = 0; k < 3; ++k) expected.push_back(image.palette[3 * index + k]);
      // NOLINTNEXTLINE(clang-analyzer-core.DivideZero): the table's depths are 2 to 8 bits, so top is at least 3
      expected.push_back(static_cast<std::uint8_t>(alpha * 255 / top));
    }
    TiffWriteOptions options;
    options.tiled = c.tiled;
    write("in.tif", writeTiff(image, options));
    const RunResult result = run({path("in.tif"), path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const Image out = read("out.png");
    EXPECT_EQ(out.model, ColorModel::RGB);
    EXPECT_TRUE(out.alpha);
    EXPECT_EQ(out.data, expected);
    // Indexed output has no alpha: the indices are matched on colour alone.
    ASSERT_EQ(run({"--palette", path("in.tif"), path("in.tif"), path("indexed.png")}).exitCode, 0);
    // The input served as its own palette, so each pixel must come back with the index it started
    // with.
    const Image indexed = read("indexed.png");
    for (std::size_t p = 0; p < plane; ++p)
      EXPECT_EQ(indexed.data[p], c.planar ? image.data[p] : image.data[2 * p]) << "pixel " << p;
  }
}

// Blocks that hold more bytes than their rows need (padding some writers add) read as usual. The
// padding of one block may be the next one's samples: none of it is read.
TEST(TiffLayoutTest, PaddingAfterTheRowsIsAllowed) {
  struct Case {
    int line;
    bool tiled;
    int rowsPerStrip;
    // The sizes to declare for the strips or tiles, in file order, in place of those writeTiff
    // gave them.
    std::vector<std::uint32_t> byteCounts;
  };
  Image image = blankImage(6, 5, ColorModel::Gray);
  // The 30 values all differ, even after the last one wraps from 261 to 5, so a sample taken from
  // padding or from another strip shows.
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 9);
  // Strips of 2 rows by 6 pixels need 12, 12 and 6 bytes, and each is declared 2 longer. The
  // single strip needs 30 and is declared as 33.
  for (const Case& c : std::vector<Case>{
           {__LINE__, false, 2, {14, 14, 8}},
           {__LINE__, false, 5, {33}},
           {__LINE__, true, 0, {260}},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    TiffWriteOptions options;
    options.tiled = c.tiled;
    options.rowsPerStrip = c.rowsPerStrip;
    Bytes file = writeTiff(image, options);
    // Tag 325 is TileByteCounts and 279 StripByteCounts. Only the declared sizes change; the
    // samples stay where they are.
    for (std::size_t i = 0; i < c.byteCounts.size(); ++i) patchTiffArray(file, c.tiled ? 325 : 279, i, c.byteCounts[i]);
    std::vector<std::string> warnings;
    EXPECT_EQ(readTiff(file, &warnings).data, image.data);
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }
}

TEST_F(TiffLayoutCommandTest, RefusalsNameWhatTheyRefuse) {
  const Bytes gray = writeTiff(blankImage(4, 4, ColorModel::Gray));
  const Bytes rgb = writeTiff(blankImage(4, 4, ColorModel::RGB));
  Image deep = blankImage(4, 4, ColorModel::RGB);
  deep.format = SampleFormat::UInt16;
  deep.bits = 16;
  // Two bytes for each of 4 * 4 * 3 samples, 96 in all, to match the format and depth set above.
  deep.data.assign(std::size_t{4} * 4 * 3 * 2, 0);
  const Bytes rgb16 = writeTiff(deep);
  struct Case {
    int line;
    Bytes file;
    std::uint16_t tag;
    std::uint32_t value;
    std::string reason;
  };
  // Tags 262, 259 and 339 are PhotometricInterpretation, Compression and SampleFormat. Each case
  // changes one of them in a finished file, so that the refusal has a single cause. The 2x2 in the
  // YCbCr message is TIFF's default subsampling, as the case sets none.
  const std::vector<Case> cases = {
      {__LINE__, rgb, 262, PHOTOMETRIC_CIELAB, "TIFF colour space CIE L*a*b* is not supported"},
      {__LINE__, rgb, 262, PHOTOMETRIC_ICCLAB, "TIFF colour space ICC L*a*b* is not supported"},
      {__LINE__, rgb, 262, PHOTOMETRIC_ITULAB, "TIFF colour space ITU L*a*b* is not supported"},
      {__LINE__, rgb, 262, PHOTOMETRIC_LOGLUV, "TIFF colour space LogLuv is not supported"},
      {__LINE__, gray, 262, PHOTOMETRIC_LOGL, "TIFF colour space LogL is not supported"},
      {__LINE__, gray, 262, PHOTOMETRIC_MASK, "TIFF colour space transparency mask is not supported"},
      {__LINE__, gray, 262, 40000,
       "TIFF colour space of unknown kind (photometric interpretation 40000) is not supported"},
      {__LINE__, rgb16, 262, PHOTOMETRIC_YCBCR,
       "TIFF YCbCr with 2x2 subsampling is read in 8-bit unsigned samples only, not 16-bit"},
      {__LINE__, gray, 259, COMPRESSION_OJPEG, "TIFF with old-style JPEG compression is not supported"},
      {__LINE__, gray, 259, COMPRESSION_SGILOG, "TIFF with LogLuv compression is not supported"},
      {__LINE__, gray, 259, 40000, "TIFF compression of unknown kind (scheme 40000) is not supported"},
      {__LINE__, gray, 339, SAMPLEFORMAT_COMPLEXINT, "TIFF with complex integer samples is not supported"},
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) {
    Bytes file = c.file;
    patchTiffTag(file, c.tag, c.value);
    // Each case starts on a line of its own, so the line number keeps the file names apart.
    inputs.push_back("in" + std::to_string(c.line) + ".tif");
    write(inputs.back(), file);
  }
  std::vector<std::string> batch = {"--output-dir", path("out")}, info = {"--info"};
  for (const std::string& input : inputs) {
    batch.push_back(path(input));
    info.push_back(path(input));
  }
  // A batch and --info say the same of each file, on one line each: libtiff's warnings, if any,
  // follow the reason on it.
  for (const std::vector<std::string>& arguments : {batch, info}) {
    // All the files go into one run, so a refusal must not keep the later files from being tried
    // and reported.
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    std::vector<std::string> lines;
    // Takes the text up to each newline as a line. Anything after the last newline would be left
    // out.
    for (std::size_t at = 0, end; (end = result.errors.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(result.errors.substr(at, end - at));
    ASSERT_EQ(lines.size(), cases.size()) << result.errors;
    // rfind with position 0 matches only at the start, so this tests a prefix and lets warnings
    // follow. The lines must come in the order of the inputs.
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(lines[i].rfind("vxconvert: " + path(inputs[i]) + ": " + cases[i].reason, 0), 0u)
          << "case at line " << cases[i].line << ": " << lines[i];
  }
  // No refused file may leave an output behind, not even a partial one. The call throws if the
  // directory does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(path("out")));
}

// libtiff's and libpng's warnings about files that convert: a line each, none with --quiet.
TEST_F(TiffLayoutCommandTest, WarningsOfFilesThatConvertHaveTheirOwnLines) {
  // An unknown tag in place of SampleFormat, the directory's last entry.
  Bytes tiff = writeTiff(blankImage(3, 2, ColorModel::Gray));
  // Bytes 4 to 7 of a TIFF header hold the directory's offset, read here with the low byte first.
  // The cast keeps a high top byte from being shifted into the sign of an int.
  const std::size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<std::size_t>(tiff[7]) << 24;
  // A directory is a 2-byte count followed by 12-byte entries, so with 10 entries the last starts
  // 2 + 12 * 9 = 110 bytes in.
  const std::size_t last = ifd + 2 + 12 * static_cast<std::size_t>((tiff[ifd] | tiff[ifd + 1] << 8) - 1);
  // Makes sure the entry is SampleFormat. The file still converts without it, because TIFF's
  // default is unsigned samples. A higher tag number in the last entry also keeps the directory in
  // ascending order.
  ASSERT_EQ(tiff[last] | tiff[last + 1] << 8, 339);
  tiff[last] = 0xE8;
  tiff[last + 1] = 0xFD;  // 65000
  write("in.tif", tiff);
  Bytes png = writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2}));
  // A PNG chunk: the length of its data, 1, with the high byte first, then the type, the data "x"
  // and four CRC bytes. A text chunk is optional, so the image can be read without it.
  const Bytes text = {0, 0, 0, 1, 't', 'E', 'X', 't', 'x', 0, 0, 0, 0};  // wrong CRC
  // Byte 33 is just after the header chunk: 8 bytes of signature and 25 of IHDR, made of length,
  // type, 13 data bytes and CRC.
  png.insert(png.begin() + 33, text.begin(), text.end());
  write("in.png", png);
  struct Case {
    std::string input;
    std::string warning;
  };
  for (const Case& c : std::vector<Case>{
           {path("in.tif"), "TIFFReadDirectory: Unknown field with tag 65000 (0xfde8) encountered"},
           {path("in.png"), "PNG: tEXt: CRC error"},
       }) {
    SCOPED_TRACE(c.input);
    // Compared with the whole error output, newline included, so a second warning or any other
    // message would fail the test.
    const std::string line = "vxconvert: " + c.input + ": warning: " + c.warning + "\n";
    const RunResult converted = run({c.input, path("out.png")});
    EXPECT_EQ(converted.exitCode, 0);
    EXPECT_EQ(converted.errors, line);
    const RunResult quiet = run({"--quiet", c.input, path("quiet.png")});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.errors, "");
    const RunResult info = run({"--info", c.input});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.errors, line);
    // The description goes to standard output while the warning stays in the error output, even
    // when both concern one file.
    EXPECT_NE(info.output.find("size: "), std::string::npos) << info.output;
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
