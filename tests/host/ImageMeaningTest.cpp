// What files mean beyond their samples, through the readers and the built vxconvert: orientation,
// associated alpha, colour keys, resolution and ICC profiles. Expected pixels are computed here
// from the formats' own definitions, not by the code under test.

#include <png.h>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "host/AssociatedAlpha.h"
#include "host/ImageReader.h"
#include "host/OrientedReader.h"
#include "host/SampleUnpacking.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where TIFF's Orientation puts the stored row 0 and column 0 when the image is seen.
enum class Side { Top, Bottom, Left, Right };
// row0 and column0 name the sides of the seen picture on which the first stored row and column
// lie. Value 6 has row 0 at the right and column 0 at the top.
struct Orientation {
  int value;
  Side row0;
  Side column0;
};
// Kept in order of value from 1 to 8, because tests below index it with value - 1.
const Orientation kOrientations[] = {
    {1, Side::Top, Side::Left},     {2, Side::Top, Side::Right},   {3, Side::Bottom, Side::Right},
    {4, Side::Bottom, Side::Left},  {5, Side::Left, Side::Top},    {6, Side::Right, Side::Top},
    {7, Side::Right, Side::Bottom}, {8, Side::Left, Side::Bottom},
};

// True for 5 to 8, where stored rows run down the seen picture, so that width and height (and the
// two resolutions) change places.
bool sideways(const Orientation& o) { return o.row0 == Side::Left || o.row0 == Side::Right; }

// The stored image of `seen` (interleaved, any element size) under orientation `o`: stored row
// sy lies sy pixels in from the row-0 side, stored column sx sx pixels in from the column-0 side.
Image storedAs(const Image& seen, const Orientation& o) {
  // The copy brings format, bits, alpha and a data buffer of the right size: swapping width and
  // height leaves the number of pixels alone.
  Image stored = seen;
  const int w = seen.width, h = seen.height;
  stored.width = sideways(o) ? h : w;
  stored.height = sideways(o) ? w : h;
  stored.orientation = o.value;
  // Whole pixels are moved, which is why seen must be interleaved; planar input is made afterwards
  // with planarOf.
  const std::size_t pixel = static_cast<std::size_t>(seen.samples) * seen.elementSize();
  for (int sy = 0; sy < stored.height; ++sy)
    for (int sx = 0; sx < stored.width; ++sx) {
      int x = 0, y = 0;
      // Turns a distance from one side into a coordinate of the seen picture. In the table row0
      // and column0 lie on different axes, so the two calls below set x once and y once.
      auto place = [&](Side side, int in) {
        switch (side) {
          case Side::Top:
            y = in;
            break;
          case Side::Bottom:
            y = h - 1 - in;
            break;
          case Side::Left:
            x = in;
            break;
          case Side::Right:
            x = w - 1 - in;
            break;
        }
      };
      // For a 5x3 picture under orientation 6, stored pixel (0, 0) gives x = 5 - 1 - 0 = 4 and y =
      // 0: the top right corner.
      place(o.row0, sy);
      place(o.column0, sx);
      std::memcpy(stored.data.data() + pixel * (static_cast<std::size_t>(sy) * stored.width + sx),
                  seen.data.data() + pixel * (static_cast<std::size_t>(y) * w + x), pixel);
    }
  return stored;
}

// Declared without a body and used only inside decltype, to get the element type T back from a
// SampleElement<T> tag.
template <typename T>
T elementOf(SampleElement<T>);

// The stored image's resolution for one seen as seenX by seenY: a file's X runs along its stored rows.
Image withStoredResolution(Image stored, const Orientation& o, double seenX, double seenY) {
  // A picture seen at 72 by 144 and stored under orientation 6 gets 144 by 72 in the file.
  stored.resolution = {sideways(o) ? seenY : seenX, sideways(o) ? seenX : seenY, ImageHeader::ResolutionUnit::Inch};
  return stored;
}

// Every pixel different: R from x, G from y, B a checksum of both.
Image distinctRgb(int width, int height, int samples = 3) {
  // samples must be 3 or 4, since three colours are written without a check. In a 5x3 picture R
  // runs 3, 10, 17, 24, 31 along a row and G runs 5, 16, 27 down a column, so a flip or a swap of
  // axes changes the bytes.
  Image image;
  image.width = width;
  image.height = height;
  image.samples = samples;
  image.alpha = samples == 4;
  image.data.resize(static_cast<std::size_t>(width) * height * samples);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.data.data() + (static_cast<std::size_t>(y) * width + x) * samples;
      p[0] = static_cast<std::uint8_t>(x * 7 + 3);
      p[1] = static_cast<std::uint8_t>(y * 11 + 5);
      p[2] = static_cast<std::uint8_t>(x * 13 + y * 29);
      // The value wraps at 256, so larger pictures contain fully transparent pixels too: x = 85, y
      // = 0 gives 256, stored as 0.
      if (samples == 4) p[3] = static_cast<std::uint8_t>(x * 3 + y * 5 + 1);
    }
  return image;
}

// An in-memory reader, random-access or strictly in order, for OrientedReader's every path.
class MemoryReader final : public ImageReader {
 public:
  MemoryReader(const Image& image, bool randomAccess) : image_(image), randomAccess_(randomAccess) {
    // Only the header part of the image is taken here; the samples stay in image_.
    header_ = image;
    // A warning raised during construction lets the tests see whether OrientedReader hands on its
    // inner reader's warnings.
    warn("opened");
  }
  bool randomAccess() const override { return randomAccess_; }
  void readRows(int firstRow, int rows, std::uint8_t* samples) override {
    // An in-order reader accepts just the row after the last one read, so a wrapper that skips,
    // repeats or goes back is caught at once.
    if (!randomAccess_ && firstRow != next_) throw HostError("out of order");
    // The error names the bad row, not the band, so it reads the same however the rows are
    // grouped. With failAt at -1 the first comparison is false for valid rows and nothing fails.
    if (firstRow <= failAt && failAt < firstRow + rows) throw HostError("row " + std::to_string(failAt) + " is bad");
    next_ = firstRow + rows;
    rowsRead += rows;
    // rowsBytes(1) counts the samples of a row across all planes, so planar data is divided by
    // their number. A 5x3 RGB image at 8 bits has 15 bytes per row but 5 per plane row.
    const std::size_t rowBytes = image_.rowsBytes(1) / (image_.planar ? image_.samples : 1);
    const std::size_t planeBytes = rowBytes * image_.height;
    // The two sides have different strides: planes lie a full image height apart in the source but
    // only rows apart in the caller's buffer. Row 1 of plane 2 in that 5x3 image starts at 2 * 15
    // + 5 = 35.
    for (int k = 0; k < (image_.planar ? image_.samples : 1); ++k)
      std::memcpy(samples + k * rowBytes * rows, image_.data.data() + k * planeBytes + rowBytes * firstRow,
                  rowBytes * rows);
  }

  // Atomic, because the reader may be called from the tests' threads while they run. It adds up
  // over calls, so decoding a picture twice doubles it.
  std::atomic<int> rowsRead{0};
  // The stored row whose reading throws; -1 for none. It is set before the reader is handed over.
  int failAt = -1;

 private:
  Image image_;
  bool randomAccess_;
  int next_ = 0;
};

// Reads `reader` in bands of `bandRows`, from the last band to the first when it allows.
Bytes readInBands(ImageReader& reader, int bandRows) {
  // The sizes come from the reader's own header, so for an OrientedReader they are those of the
  // upright picture.
  const ImageHeader& h = reader.header();
  std::vector<std::pair<int, int>> bands;
  // The last band may be shorter: 3 rows in bands of 2 give (0, 2) and (2, 1).
  for (int row = 0; row < h.height; row += bandRows) bands.push_back({row, std::min(bandRows, h.height - row)});
  // Backward order shows that a reader claiming random access does not depend on earlier calls.
  // One without it must be read from the top.
  if (reader.randomAccess()) std::reverse(bands.begin(), bands.end());
  Bytes all(h.rowsBytes(h.height));
  const std::size_t planes = h.planar ? h.samples : 1;
  const std::size_t rowBytes = h.rowsBytes(1) / planes;
  for (const auto& [first, rows] : bands) {
    // Sized for this band alone, because the planes in a band are packed by its own row count,
    // which the shorter last band changes.
    Bytes band(h.rowsBytes(rows));
    reader.readRows(first, rows, band.data());
    // Puts each plane's rows at their place in the full-height plane. Interleaved data counts as
    // one plane and takes the same path.
    for (std::size_t k = 0; k < planes; ++k)
      std::memcpy(all.data() + k * rowBytes * h.height + rowBytes * first, band.data() + k * rowBytes * rows,
                  rowBytes * rows);
  }
  return all;
}

TEST(OrientedReaderTest, EveryOrientationReadsUprightOnEveryPath) {
  // 5 wide, 3 tall as seen; 16-bit and planar too; random-access and in-order inner readers.
  Image seen8 = distinctRgb(5, 3);
  // The 16-bit picture starts as a copy so that size and sample count agree; its format, bits and
  // data are then replaced together.
  Image seen16 = seen8;
  seen16.format = SampleFormat::UInt16;
  seen16.bits = 16;
  seen16.data.resize(seen8.data.size() * 2);
  for (std::size_t i = 0; i < seen8.data.size(); ++i) {
    // 257 repeats the byte in both halves and i then makes them differ: the sample 5 at index 1
    // becomes 5 * 257 + 1 = 0x0506. Swapped or lost halves therefore show.
    const std::uint16_t v = static_cast<std::uint16_t>(seen8.data[i] * std::size_t{257} + i);
    std::memcpy(seen16.data.data() + 2 * i, &v, 2);
  }
  for (const Orientation& o : kOrientations)
    for (const Image* seen : {&seen8, &seen16})
      for (bool planar : {false, true})
        for (bool random : {true, false})
          for (int bandRows : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << "orientation " << o.value << ", " << seen->bits << "-bit" << (planar ? ", planar" : "")
                         << (random ? ", random" : ", in order") << ", bands of " << bandRows);
            // The stored resolution is arranged so that 100 by 300 is right for the seen picture
            // under all eight orientations.
            const Image stored = withStoredResolution(storedAs(*seen, o), o, 100, 300);
            OrientedReader reader(std::make_unique<MemoryReader>(planar ? planarOf(stored) : stored, random));
            const ImageHeader& h = reader.header();
            // The header still reports the file's orientation although width and height are
            // already those of the upright picture.
            EXPECT_EQ(h.orientation, o.value);
            ASSERT_EQ(h.width, 5);
            ASSERT_EQ(h.height, 3);
            // Resolution is per axis, so it turns with them.
            EXPECT_EQ(h.resolution.x, 100);
            EXPECT_EQ(h.resolution.y, 300);
            // Rows stream where they can: only the transposes and in-order flips take the whole image.
            EXPECT_EQ(reader.randomAccess(), random || sideways(o) || o.row0 == Side::Bottom);
            const Bytes got = readInBands(reader, bandRows);
            const Image expected = planar ? planarOf(*seen) : *seen;
            EXPECT_TRUE(got == expected.data);
            // Exactly one: the inner reader's warning must be neither lost nor repeated.
            EXPECT_EQ(reader.takeWarnings(), std::vector<std::string>{"opened"});
          }
}

// Only orientations 5 to 8 are used, as they need the whole image before the first upright row is
// complete. The threads race to cause that decoding; the inner reader's row count tells whether it
// happened once, and the failing runs tell what the other threads get when it throws.
TEST(OrientedReaderTest, BandsOnManyThreadsShareOneDecodingOfTheWholeImage) {
  const Image seen = distinctRgb(300, 40);
  for (const int value : {5, 6, 7, 8})
    for (bool planar : {false, true})
      for (int failAt : {-1, 123}) {
        SCOPED_TRACE(::testing::Message()
                     << "orientation " << value << (planar ? ", planar" : "") << (failAt >= 0 ? ", failing" : ""));
        const Image stored = storedAs(seen, kOrientations[value - 1]);
        auto inner = std::make_unique<MemoryReader>(planar ? planarOf(stored) : stored, true);
        inner->failAt = failAt;
        // Ownership moves into the OrientedReader below, so this reference is the way back to the
        // counter. It is valid while reader lives.
        MemoryReader& counted = *inner;
        OrientedReader reader(std::move(inner));
        const ImageHeader& h = reader.header();
        ASSERT_TRUE(reader.randomAccess());
        // Bands of 7 rows, each read on its own thread, all at once.
        const int bandRows = 7, bands = (h.height + bandRows - 1) / bandRows;
        // Both vectors get their full size before a thread starts, so threads write to separate
        // elements and nothing is reallocated under them. 40 rows in bands of 7 make 6 bands.
        std::vector<Bytes> got(static_cast<std::size_t>(bands));
        std::vector<std::string> errors(static_cast<std::size_t>(bands));
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(bands));
        for (int b = 0; b < bands; ++b)
          threads.emplace_back([&, b] {
            // b is captured by value because the loop goes on changing it while threads run. The
            // last band has 40 - 35 = 5 rows.
            const int rows = std::min(bandRows, h.height - b * bandRows);
            got[b].resize(h.rowsBytes(rows));
            // An exception leaving a thread's function would end the whole program, so the message
            // is stored and checked after the join.
            try {
              reader.readRows(b * bandRows, rows, got[b].data());
            } catch (const HostError& e) {
              errors[b] = e.what();
            }
          });
        // Results may be read only after all threads have finished; the references they captured
        // also end with this round.
        for (std::thread& t : threads) t.join();
        if (failAt >= 0) {
          // All six bands must report the same error, including those that did not run the
          // decoding themselves.
          for (const std::string& e : errors) EXPECT_EQ(e, "row 123 is bad");
          continue;
        }
        // The stored image is 40 wide and 300 high. One shared decoding reads 300 rows, while one
        // per band would read 1800.
        EXPECT_EQ(counted.rowsRead, stored.height);
        Image whole = seen;
        for (int b = 0; b < bands; ++b) {
          const int rows = std::min(bandRows, h.height - b * bandRows);
          Image band = seen;
          // Copying seen and changing only the height keeps the interleaved layout; data is then
          // replaced by the band's bytes to match.
          band.height = rows;
          band.data.assign(got[b].begin(), got[b].end());
          if (planar) {  // back to interleaved, to compare with the picture
            // Sample k of pixel p lies k planes of width * rows bytes into the band. The 3 is
            // distinctRgb's default sample count.
            for (int p = 0; p < seen.width * rows; ++p)
              for (int k = 0; k < 3; ++k) band.data[p * 3 + k] = got[b][k * seen.width * rows + p];
          }
          // rowsBytes(b * bandRows) is the size of the rows above this band, and so its offset in
          // the whole picture.
          std::copy(band.data.begin(), band.data.end(), whole.data.data() + seen.rowsBytes(b * bandRows));
        }
        EXPECT_TRUE(whole.data == seen.data);
      }
}

// The defaults stand for a field not found. Orientation 0 and unit 0 are not valid in TIFF, so a
// file that fails to open cannot pass for one with the expected fields.
struct TiffFields {
  int orientation = 0;
  float x = 0, y = 0;
  int unit = 0;
  Bytes icc;
  std::vector<std::uint16_t> extras;
};

// Asks libtiff directly, so that errors shared by the project's own reader and writer cannot
// cancel out.
TiffFields tiffFields(const std::string& path) {
  TiffFields fields;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return fields;
  std::uint16_t orientation = 0, unit = 0;
  // The Defaulted call yields 1 when the tag is absent, as the standard defines; a missing
  // orientation thus counts as upright.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  fields.orientation = orientation;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &fields.x);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &fields.y);
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) fields.unit = unit;
  std::uint32_t length = 0;
  void* profile = nullptr;
  // libtiff returns a pointer into memory owned by the open file, so the profile is copied before
  // TIFFClose. The extra sample kinds below are copied for the same reason.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile))
    fields.icc.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + length);
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds)) fields.extras.assign(kinds, kinds + count);
  TIFFClose(tif);
  return fields;
}

// unit starts at -1 because 0 is a real value, PNG_RESOLUTION_UNKNOWN.
struct PngFields {
  bool phys = false;
  png_uint_32 x = 0, y = 0;
  int unit = -1;
  Bytes icc;
  int colorType = -1;
};

// Straight from libpng, so that what the writer put there is seen as any reader sees it.
PngFields pngFields(const std::string& path) {
  PngFields fields;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return fields;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here with a nonzero
  // value. The block is then skipped and the cleanup below still runs.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    // Reads up to the image data, which is enough: pHYs and iCCP have to come before it.
    png_read_info(png, info);
    fields.colorType = png_get_color_type(png, info);
    fields.phys = png_get_pHYs(png, info, &fields.x, &fields.y, &fields.unit) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile belongs to libpng's info structure, so it is copied before that is destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) fields.icc.assign(profile, profile + length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return fields;
}

using ImageMeaningTest = ScratchTest;

TEST_F(ImageMeaningTest, EveryOrientationIsWrittenUpright) {
  // A small non-square picture stored under each orientation, in strips (to TIFF) and in tiles (to
  // PNG); the output shows the picture, reads back with orientation 1, and has the resolution of
  // the seen axes.
  const Image seen = distinctRgb(5, 3);
  for (const Orientation& o : kOrientations)
    for (const auto& [tiled, output] : {std::pair<bool, const char*>{false, "out.tif"}, {true, "out.png"}}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << o.value << (tiled ? ", tiles" : ", strips") << ", "
                                        << output);
      const Image stored = withStoredResolution(storedAs(seen, o), o, 72, 144);
      write("in.tif", writeTiff(stored, TiffWriteOptions{tiled, 16, 2, false, false}));
      // Checks the input first: had the orientation not reached the file, an upright output would
      // prove nothing.
      ASSERT_EQ(readTiff(readFile(path("in.tif"))).orientation, o.value);
      const RunResult r = run({"-q", path("in.tif"), path(output)});
      ASSERT_EQ(r.exitCode, 0) << r.errors;
      const std::string out = path(output);
      const Bytes file = readFile(out);
      // Chosen by the file's content, so an output in the wrong format for its name is still read
      // and then compared.
      const Image got = looksLikePng(file) ? readPng(file) : readTiff(file);
      EXPECT_EQ(got.orientation, 1);
      ASSERT_EQ(got.width, 5);
      ASSERT_EQ(got.height, 3);
      EXPECT_TRUE(got.data == seen.data);
      if (looksLikePng(file)) {
        const PngFields fields = pngFields(out);
        EXPECT_TRUE(fields.phys);
        EXPECT_EQ(fields.unit, PNG_RESOLUTION_METER);
        // PNG stores whole pixels per metre, so inches are converted and rounded to the nearest
        // number.
        EXPECT_EQ(fields.x, 2835u);  // 72 / 0.0254 = 2834.6
        EXPECT_EQ(fields.y, 5669u);  // 144 / 0.0254 = 5669.3
      } else {
        const TiffFields fields = tiffFields(out);
        EXPECT_EQ(fields.orientation, 1);
        // TIFF can hold inches itself, so the values arrive unconverted and an exact comparison is
        // fair.
        EXPECT_EQ(fields.x, 72.0f);
        EXPECT_EQ(fields.y, 144.0f);
        EXPECT_EQ(fields.unit, RESUNIT_INCH);
      }
    }
}

// c' = min(255, (c * 255 + a / 2) / a), and 0 where a is 0, written out in full.
std::uint8_t unpremultiplied8(unsigned c, unsigned a) { return a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a); }

TEST_F(ImageMeaningTest, TurnedAndPremultipliedBandsGiveTheSameBytesOnEveryThreadCount) {
  // Two bands and more, in strips not matching them: orientation 3 streams from the bottom, 6 takes
  // the whole image; both un-premultiply. The output is checked pixel by pixel.
  const Image seen = distinctRgb(600, 500, 4);
  Image expected = seen;
  // Steps over whole pixels of four samples; k stops before the alpha, which has to come through
  // unchanged. Pixel (40, 0) has R 27 and alpha 121: (27 * 255 + 60) / 121 = 57.
  for (std::size_t p = 0; p < expected.data.size(); p += 4)
    for (int k = 0; k < 3; ++k) expected.data[p + k] = unpremultiplied8(seen.data[p + k], seen.data[p + 3]);
  for (const int value : {3, 6}) {
    SCOPED_TRACE(value);
    Image stored = storedAs(seen, kOrientations[value - 1]);
    // Only the declaration changes, not the samples. Many colours are therefore larger than their
    // alpha, which also exercises the cap: R 3 at alpha 1 gives 765, held to 255.
    stored.associatedAlpha = true;
    write("in.tif", writeTiff(stored, TiffWriteOptions{false, 16, 37, true, false}));
    std::map<std::string, Bytes> outputs;
    for (const char* threads : {"1", "4"}) {
      const RunResult r =
          run({"-q", "--threads", threads, path("in.tif"), path(std::string("out") + threads + ".tif")});
      ASSERT_EQ(r.exitCode, 0) << r.errors;
      outputs[threads] = readFile(path(std::string("out") + threads + ".tif"));
    }
    // Compares complete files, so the layout and the tags must not depend on the thread count
    // either. After that, checking the pixels of one of them is enough.
    EXPECT_TRUE(outputs["1"] == outputs["4"]);
    const Image got = readTiff(outputs["1"]);
    EXPECT_FALSE(got.associatedAlpha);
    // Once the colours are divided, the file must say so, or the next program to read it would
    // divide them again.
    EXPECT_EQ(tiffFields(path("out1.tif")).extras, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
    EXPECT_TRUE(got.data == expected.data);
  }
}

TEST(AssociatedAlphaTest, ColoursAreDividedByAlpha) {
  // Doubles hold the values of all the formats listed exactly, 32-bit integers included, so one
  // table serves them all.
  struct Case {
    SampleFormat format;
    int bits;
    double c, a, expected;
  };
  for (const Case& c : std::vector<Case>{
           {SampleFormat::UInt8, 8, 86, 86, 255},          // full colour at a third: 169 levels too dark if kept
           {SampleFormat::UInt8, 8, 64, 128, 128},         // (64 * 255 + 64) / 128 = 127.99 -> 128
           {SampleFormat::UInt8, 8, 1, 3, 85},             // (255 + 1) / 3 = 85.3
           {SampleFormat::UInt8, 8, 2, 3, 170},            // (510 + 1) / 3 = 170.3
           {SampleFormat::UInt8, 8, 200, 100, 255},        // colour above alpha: held to the top
           {SampleFormat::UInt8, 8, 30, 0, 0},             // nothing to recover
           {SampleFormat::UInt8, 8, 77, 255, 77},          // opaque: unchanged
           {SampleFormat::UInt8, 4, 5, 10, 8},             // 4-bit: (5 * 15 + 5) / 10 = 8
           {SampleFormat::UInt16, 16, 1000, 30000, 2185},  // (65535000 + 15000) / 30000 = 2185
           {SampleFormat::UInt16, 16, 65535, 65535, 65535},
           {SampleFormat::UInt16, 16, 40000, 20000, 65535},
           {SampleFormat::UInt16, 16, 9, 0, 0},
           {SampleFormat::Float32, 32, 0.25, 0.5, 0.5},
           {SampleFormat::Float32, 32, 0.3, 2.0, 0.3},  // alpha above 1 counts as 1
           {SampleFormat::Float32, 32, 0.3, 0.0, 0.0},
           {SampleFormat::Float32, 32, 0.3, NAN, 0.0},
           {SampleFormat::Float32, 32, 100.0, 0.25, 400.0},
           {SampleFormat::Float64, 64, 0.1, 0.5, 0.2},
           {SampleFormat::UInt32, 32, 1, 2, 2147483648.0},  // (4294967295 + 1) / 2
           {SampleFormat::Int16, 16, -1000, 16384, -2000},  // sign kept: (32767000 + 8192) / 16384
           {SampleFormat::Int16, 16, -30000, 10000, -32768},
           {SampleFormat::Int16, 16, 1000, -5, 0},  // negative alpha is none
       }) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.c << " at alpha " << c.a);
    for (bool planar : {false, true}) {
      // Grey and alpha, one pixel; an unassociated copy beside it stays as it is.
      ImageHeader h;
      // The smallest image with both a colour and an alpha. The fields set below are what the
      // conversion has to go by.
      h.width = 1;
      h.model = ColorModel::Gray;
      h.samples = 2;
      h.alpha = true;
      h.associatedAlpha = true;
      h.format = c.format;
      h.bits = c.bits;
      h.planar = planar;
      // With a single pixel, planar and interleaved data look the same: grey first, alpha second.
      // put and get can therefore use one offset for both layouts.
      Bytes samples(2 * static_cast<std::size_t>(h.elementSize()));
      // visitSampleElement calls the lambda with a type tag matching the format. The value is
      // converted to that type and copied in bytewise, since a byte buffer is not typed storage.
      auto put = [&](int k, double v) {
        visitSampleElement(c.format, [&](auto sample) {
          auto element = decltype(elementOf(sample))(v);
          std::memcpy(samples.data() + k * sizeof element, &element, sizeof element);
        });
      };
      // The reverse of put: reads the element in its own type, then widens it to double for
      // comparing.
      auto get = [&](int k) {
        double v = 0;
        visitSampleElement(c.format, [&](auto sample) {
          decltype(elementOf(sample)) element;
          std::memcpy(&element, samples.data() + k * sizeof element, sizeof element);
          v = element;
        });
        return v;
      };
      put(0, c.c);
      put(1, c.a);
      unassociateAlpha(h, samples.data(), 1);
      // A float widened to double is not the double it was written from: 0.3f differs from 0.3.
      // The expected value is therefore taken through float as well.
      EXPECT_EQ(get(0), c.format == SampleFormat::Float32 ? static_cast<float>(c.expected) : c.expected);
      // NaN is unequal to itself, so it needs its own check. In either branch the alpha must be
      // left as it was.
      if (std::isnan(c.a)) {
        EXPECT_TRUE(std::isnan(get(1)));
      } else {
        EXPECT_EQ(get(1), c.format == SampleFormat::Float32 ? static_cast<float>(c.a) : c.a);
      }
      // The first call overwrote the grey, so it is put back. With the flag off, the same samples
      // must come through untouched.
      h.associatedAlpha = false;
      put(0, c.c);
      unassociateAlpha(h, samples.data(), 1);
      EXPECT_EQ(get(0), c.format == SampleFormat::Float32 ? static_cast<float>(c.c) : c.c);
    }
  }
}

TEST_F(ImageMeaningTest, ColourKeysBecomeAlpha) {
  // Grey at 8 and 2 bits, RGB at 16 bits where the near miss differs only below the top byte.
  Image grey = bytesImage(ColorModel::Gray, 3, 1, {7, 8, 7, 200, 7, 0});
  // Three wide and two rows high. The 8 beside the key differs by one and must stay opaque.
  grey.colorKey = {7};
  // Samples of fewer than 8 bits take one byte apiece here, with values from 0 to 3. The key is
  // given on that scale too.
  Image grey2 = imageOf<std::uint8_t>(ColorModel::Gray, 4, 1, 1, SampleFormat::UInt8, 2, {0, 1, 2, 3});
  grey2.colorKey = {2};
  Image rgb16 = imageOf<std::uint16_t>(ColorModel::RGB, 3, 1, 3, SampleFormat::UInt16, 16,
                                       {1000, 2000, 3000, 1001, 2000, 3000, 0, 0, 0});
  // 1000 is 0x03E8 and 1001 is 0x03E9. A key compared after reduction to 8 bits would match both,
  // making the second pixel transparent as well.
  rgb16.colorKey = {1000, 2000, 3000};
  struct Case {
    int line;
    const Image* input;
    std::vector<std::string> options;
    std::string output;
    std::vector<std::uint8_t> alpha;  // per pixel; empty: the output has none
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, &grey, {}, "out.png", {0, 255, 0, 255, 0, 255}},
           {__LINE__, &grey, {}, "out.tif", {0, 255, 0, 255, 0, 255}},
           {__LINE__, &grey, {"--to", "rgb"}, "out.png", {0, 255, 0, 255, 0, 255}},
           {__LINE__, &grey2, {}, "out.png", {255, 255, 0, 255}},
           {__LINE__, &rgb16, {}, "out.png", {0, 255, 255}},
           {__LINE__, &rgb16, {"--to", "gray"}, "out.tif", {0, 255, 255}},
           {__LINE__, &grey, {"--palette", "web"}, "out.png", {}},
       }) {
    SCOPED_TRACE(c.line);
    write("in.png", writePng(*c.input));
    // Makes sure the key is in the input file and reads back at its own depth before the
    // conversion is judged.
    ASSERT_EQ(readPng(readFile(path("in.png"))).colorKey, c.input->colorKey);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-q", path("in.png"), path(c.output)});
    const RunResult r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const Image got = read(c.output);
    // An empty list marks the palette output, which has indices and no alpha to carry the key.
    if (c.alpha.empty()) {
      EXPECT_FALSE(got.alpha);
      // The keyed pixels keep their colour: 7 is nearest the cube's 0, like the 0 beside it.
      EXPECT_EQ(got.data[0], got.data[5]);
      continue;
    }
    ASSERT_TRUE(got.alpha);
    ASSERT_EQ(got.width * got.height, static_cast<int>(c.alpha.size()));
    for (std::size_t p = 0; p < c.alpha.size(); ++p) {
      // Alpha is the last sample of a pixel: with grey and alpha, pixel 2 has it at 2 * 2 + 1 = 5.
      EXPECT_EQ(got.data[p * got.samples + got.samples - 1], c.alpha[p]) << "pixel " << p;
      // Colours are converted as they would be without a key.
      if (c.input == &grey && got.samples == 2) {
        // Transparent pixels count too: the keyed 7 must still be 7 under alpha 0. RGB output has
        // four samples and is left out, since its positions differ.
        EXPECT_EQ(got.data[p * 2], grey.data[p]) << "pixel " << p;
      }
    }
  }
}

TEST_F(ImageMeaningTest, ResolutionIsCarriedBetweenFormats) {
  // Worked values for the table: 300 / 0.0254 = 11811.02 and 150 / 0.0254 = 5905.5, written as
  // 11811 and 5906; 118.11 per centimetre times 100 is 11811. Without a unit the numbers 2 and 1
  // give only the shape of a pixel, so they pass unscaled.
  struct Case {
    int line;
    ImageHeader::Resolution input;
    bool png;  // the input's format
    std::string output;
    // Expected: PNG pixels per metre and unit, or TIFF values and unit.
    double x, y;
    int unit;
  };
  using Unit = ImageHeader::ResolutionUnit;
  for (const Case& c : std::vector<Case>{
           {__LINE__, {300, 150, Unit::Inch}, false, "out.png", 11811, 5906, PNG_RESOLUTION_METER},
           {__LINE__, {300, 150, Unit::Inch}, false, "out.tif", 300, 150, RESUNIT_INCH},
           {__LINE__, {118.11, 40, Unit::Centimetre}, false, "out.png", 11811, 4000, PNG_RESOLUTION_METER},
           {__LINE__, {118.11, 40, Unit::Centimetre}, false, "out.tif", 118.11f, 40, RESUNIT_CENTIMETER},
           {__LINE__, {2, 1, Unit::None}, false, "out.png", 2, 1, PNG_RESOLUTION_UNKNOWN},
           {__LINE__, {2, 1, Unit::None}, false, "out.tif", 2, 1, RESUNIT_NONE},
           // PNG's metres, read as centimetres: back to the same whole numbers.
           {__LINE__, {28.35, 56.69, Unit::Centimetre}, true, "out.png", 2835, 5669, PNG_RESOLUTION_METER},
           {__LINE__, {28.35, 56.69, Unit::Centimetre}, true, "out.tif", 28.35f, 56.69f, RESUNIT_CENTIMETER},
           {__LINE__, {3, 4, Unit::None}, true, "out.tif", 3, 4, RESUNIT_NONE},
       }) {
    SCOPED_TRACE(c.line);
    Image image = distinctRgb(4, 2);
    image.resolution = c.input;
    const std::string input = c.png ? "in.png" : "in.tif";
    // The same resolution is written through whichever format the case names, so both readers are
    // covered.
    write(input, c.png ? writePng(image) : writeTiff(image));
    const RunResult r = run({"-q", path(input), path(c.output)});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    if (c.output == "out.png") {
      const PngFields fields = pngFields(path(c.output));
      ASSERT_TRUE(fields.phys);
      // PNG's values are whole numbers, so they are compared exactly, unlike those from TIFF.
      EXPECT_EQ(fields.x, c.x);
      EXPECT_EQ(fields.y, c.y);
      EXPECT_EQ(fields.unit, c.unit);
    } else {
      const TiffFields fields = tiffFields(path(c.output));
      // TIFF holds rationals, which libtiff makes from floats: as near as a float.
      EXPECT_FLOAT_EQ(fields.x, static_cast<float>(c.x));
      EXPECT_FLOAT_EQ(fields.y, static_cast<float>(c.y));
      EXPECT_EQ(fields.unit, c.unit);
    }
  }
  // None given, none written.
  write("plain.tif", writeTiff(distinctRgb(4, 2)));
  ASSERT_EQ(run({"-q", path("plain.tif"), path("plain.png")}).exitCode, 0);
  EXPECT_FALSE(pngFields(path("plain.png")).phys);
}

// A profile that libpng accepts: D50 white, the colour space named, and one tag of varied bytes
// (libpng refuses an iCCP chunk that compresses to fewer than 92 bytes).
Bytes iccProfile(const char* space) {
  // 276 bytes are the 128-byte header, a 4-byte tag count, one 12-byte tag entry and 132 bytes of
  // tag data. The --info test expects this number in its text.
  Bytes profile(276, 0);
  // ICC numbers are big-endian whatever the machine, so they are written byte by byte.
  auto big32 = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) profile[at + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
  };
  // The first field states the profile's length and must agree with the real one.
  big32(0, static_cast<std::uint32_t>(profile.size()));
  big32(8, 0x02100000);
  std::memcpy(&profile[12], "mntr", 4);
  // Exactly four bytes are copied, so shorter names come padded with a space, as in "RGB ".
  std::memcpy(&profile[16], space, 4);
  std::memcpy(&profile[20], "XYZ ", 4);
  std::memcpy(&profile[36], "acsp", 4);
  // The white point as X, Y and Z in 16.16 fixed point: 0xF6D6 / 65536 = 0.9642, then 1, then
  // 0xD32D / 65536 = 0.8249.
  big32(68, 0x0000F6D6);
  big32(72, 0x00010000);
  big32(76, 0x0000D32D);
  big32(128, 1);
  std::memcpy(&profile[132], "wtpt", 4);
  // The tag's offset and then its size: 144 + 132 = 276, ending exactly with the profile. Changing
  // the total means changing the size here as well.
  big32(136, 144);
  big32(140, 132);
  std::memcpy(&profile[144], "XYZ ", 4);
  // Starts 8 bytes into the tag, after its type name and four reserved bytes that stay zero.
  for (std::size_t i = 152; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * i * 37 + i / 3);
  return profile;
}

TEST_F(ImageMeaningTest, IccProfilesStayOnlyWhileTheColourSpaceDoes) {
  Image rgb = distinctRgb(4, 2);
  // Each profile names the colour space of its own image, so that a drop is due to the conversion
  // and not to a mismatch in the input.
  rgb.iccProfile = iccProfile("RGB ");
  Image grey = bytesImage(ColorModel::Gray, 2, 1, {10, 20, 30, 40});
  grey.iccProfile = iccProfile("GRAY");
  Image cmyk = bytesImage(ColorModel::CMYK, 2, 4, {0, 50, 100, 150, 200, 250, 10, 20});
  cmyk.iccProfile = iccProfile("CMYK");
  struct Case {
    int line;
    const Image* input;
    bool png;
    std::vector<std::string> options;
    std::string output;
    bool kept;
    // Empty for cases that must not mention ICC at all, even without -q.
    std::string warning;  // on stderr without -q
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, &rgb, false, {}, "out.png", true, ""},
           {__LINE__, &rgb, true, {}, "out.tif", true, ""},
           {__LINE__, &rgb, false, {"--window-width", "100"}, "out.tif", true, ""},
           {__LINE__, &rgb, false, {"--palette", "web"}, "out.tif", true, ""},
           {__LINE__, &grey, true, {}, "out.png", true, ""},
           {__LINE__, &cmyk, false, {"--to", "cmyk"}, "out.tif", true, ""},
           {__LINE__, &rgb, false, {"--to", "gray"}, "out.png", false, "the ICC profile is dropped: rgb becomes gray"},
           {__LINE__, &grey, true, {"--to", "rgb"}, "out.tif", false, "the ICC profile is dropped: gray becomes rgb"},
           {__LINE__, &cmyk, false, {}, "out.png", false, "the ICC profile is dropped: cmyk becomes rgb"},
           {__LINE__, &rgb, false, {"--from", "yiq"}, "out.png", false, "the samples are read as yiq"},
       }) {
    SCOPED_TRACE(c.line);
    const std::string input = c.png ? "in.png" : "in.tif";
    write(input, c.png ? writePng(*c.input) : writeTiff(*c.input));
    for (bool quiet : {false, true}) {
      // Cases with a warning run twice, first to see it and then to see -q silence it. The others
      // have nothing to silence.
      if (quiet && c.warning.empty()) continue;
      std::vector<std::string> arguments = c.options;
      if (quiet) arguments.push_back("-q");
      // Both runs write to the same path, so the second also needs vxconvert to replace an
      // existing output.
      arguments.insert(arguments.end(), {path(input), path(c.output)});
      const RunResult r = run(arguments);
      ASSERT_EQ(r.exitCode, 0) << r.errors;
      const Bytes icc = c.output == "out.png" ? pngFields(path(c.output)).icc : tiffFields(path(c.output)).icc;
      // The profile must survive byte for byte or be gone entirely. -q hides the message but does
      // not alter what is done.
      EXPECT_EQ(icc, c.kept ? c.input->iccProfile : Bytes{});
      if (quiet || c.warning.empty())
        EXPECT_EQ(r.errors.find("ICC"), std::string::npos) << r.errors;
      else
        EXPECT_NE(r.errors.find(c.warning), std::string::npos) << r.errors;
    }
  }
}

TEST_F(ImageMeaningTest, InfoTellsWhatIsKept) {
  // Index 5 is orientation 6. The file stores 3x5 pixels, while --info must give the 5x3 of the
  // upright picture.
  Image tiff = storedAs(distinctRgb(5, 3, 4), kOrientations[5]);
  tiff.associatedAlpha = true;
  // Set as stored, without withStoredResolution: the 300 runs along the stored rows, which are
  // seen as columns. The expected line therefore reads 150 x 300.
  tiff.resolution = {300, 150, ImageHeader::ResolutionUnit::Inch};
  tiff.iccProfile = iccProfile("RGB ");
  write("in.tif", writeTiff(tiff));
  Image png = bytesImage(ColorModel::Gray, 2, 1, {7, 8});
  png.colorKey = {7};
  write("in.png", writePng(png));
  struct Case {
    int line;
    std::vector<std::string> arguments;
    // Lines that must appear somewhere in the output; others may stand around them. The newline at
    // the end makes sure nothing follows the expected text on its line.
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__,
            {"--info", path("in.tif")},
            {"  size: 5x3\n",
             "  orientation: 6, turned upright on reading (rotated 90 degrees clockwise); written as 1\n",
             "  alpha: associated, divided out on reading\n", "  resolution: 150 x 300 pixels per inch\n",
             "  ICC profile: 276 bytes, kept\n"}},
           {__LINE__,
            {"--info", "--to", "gray", path("in.tif")},
            {"  ICC profile: 276 bytes, dropped (rgb becomes gray)\n"}},
           {__LINE__, {"--info", path("in.png")}, {"  colour key: 7, transparent in the output's alpha\n"}},
           {__LINE__,
            {"--info", "--palette", "web", path("in.png")},
            {"  colour key: 7, dropped: the output has no alpha\n"}},
       }) {
    SCOPED_TRACE(c.line);
    const RunResult r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // Each line is searched for separately, so their order is not tested, and a failure prints the
    // whole output.
    for (const std::string& line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
