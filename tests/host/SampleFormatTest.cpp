// TIFF sample formats beyond 8/16-bit unsigned and 32-bit float, written here through libtiff and
// converted by the built vxconvert; expected levels come from the window arithmetic the README
// documents (low = C - floor((W - 1) / 2), high = low + W - 1, out = trunc((v - low) * s) with
// s = 256 / (high - low + 1) as float), worked out from the values the file holds.

#include <tiffio.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// How a test file stores its samples.
struct Layout {
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  int bits = 8;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  // Counts the alpha sample too: grey with alpha is 2, RGBA is 4.
  int samples = 1;
  bool alpha = false;  // the last sample, unassociated
  // Changes the file alone. The Values handed to writeTiffFile stay interleaved, and its slice
  // picks out each plane.
  bool planar = false;
  bool bigEndian = false;
  bool tiled = false;
  // Not used when `tiled` is set.
  int rowsPerStrip = 1;
};

// One sample as the file stores it, in native order (libtiff swaps for big-endian files);
// other depths (and 16-bit floats, for refusals) go through `bitsOut`, most significant bit first.
void storeSample(const Layout& layout, double v, Bytes& bytes, std::vector<bool>& bitsOut) {
  // Appends the object's bytes as they lie in memory, so the stored width comes from the
  // argument's type and callers must cast to it first.
  auto put = [&](auto typed) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&typed);
    bytes.insert(bytes.end(), p, p + sizeof typed);
  };
  const bool native = layout.bits == 8 || layout.bits == 16 || layout.bits == 32 || layout.bits == 64;
  // Floats below 32 bits have no matching C++ type here, so they fall through to the bit path and
  // are stored as plain integers, which is enough for a file that is meant to be refused.
  const bool typed = native && (layout.sampleFormat != SAMPLEFORMAT_IEEEFP || layout.bits >= 32);
  if (!typed) {
    // The value must be non-negative and fit 32 bits, since converting a negative double to an
    // unsigned type is undefined. At 12 bits 0xABC is pushed as 1010 1011 1100.
    const auto raw = static_cast<std::uint32_t>(v);
    for (int b = layout.bits - 1; b >= 0; --b) bitsOut.push_back((raw >> b & 1u) != 0);
    return;
  }
  switch (layout.sampleFormat) {
    case SAMPLEFORMAT_INT:
      if (layout.bits == 8) put(static_cast<std::int8_t>(v));
      if (layout.bits == 16) put(static_cast<std::int16_t>(v));
      if (layout.bits == 32) put(static_cast<std::int32_t>(v));
      break;
    case SAMPLEFORMAT_IEEEFP:
      if (layout.bits == 32) put(static_cast<float>(v));
      if (layout.bits == 64) put(v);
      break;
    default:
      if (layout.bits == 8) put(static_cast<std::uint8_t>(v));
      if (layout.bits == 16) put(static_cast<std::uint16_t>(v));
      if (layout.bits == 32) put(static_cast<std::uint32_t>(v));
      break;
  }
}

// The samples of one row (or of one tile row) of one plane, packed as the file holds them.
Bytes packRow(const Layout& layout, const Values& values) {
  Bytes bytes;
  std::vector<bool> bits;
  for (double v : values) storeSample(layout, v, bytes, bits);
  // One layout fills either `bytes` or `bits`, never both, because the choice in storeSample
  // depends on the layout and not on the value.
  if (bits.empty()) return bytes;
  // A TIFF row starts on a byte boundary, so the size is rounded up and the spare low bits stay
  // zero: three 12-bit samples are 36 bits and take 5 bytes.
  Bytes packed((bits.size() + 7) / 8, 0);
  // Bit 0 goes to the top of byte 0. Bit 9 goes to byte 1 with mask 0x80 >> 1, that is 0x40.
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) packed[i / 8] = static_cast<std::uint8_t>(packed[i / 8] | 0x80u >> (i % 8));
  return packed;
}

// Writes `values` (interleaved, row after row) as a TIFF of `layout`.
void writeTiffFile(const std::string& path, const Layout& layout, int width, int height, const Values& values) {
  // A failed ASSERT leaves this function only, which must return void for it to compile; the
  // calling test carries on. The count must match exactly, as slice indexes `values` without a
  // further check.
  ASSERT_EQ(values.size(), static_cast<std::size_t>(width) * height * layout.samples);
  // The mode letter fixes the byte order of the file ("b" big-endian, "l" little-endian) whatever
  // the host is, so the samples are handed over in native order in both cases.
  TIFF* tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.samples));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (layout.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    // Three tables of 2^bits entries in one zeroed block: at 8 bits 768 entries, with red at 0,
    // green at 256 and blue at 512. libtiff takes the table length from BitsPerSample, so that tag
    // has to be set before this one.
    std::vector<std::uint16_t> map(std::size_t{3} << layout.bits, 0);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + map.size() / 3, map.data() + map.size() / 3 * 2);
  }
  if (layout.alpha) {
    // The tag takes a count and a pointer to that many kinds. It describes samples already
    // included in SamplesPerPixel, so it comes after that tag.
    const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t{1}, &kind);
  }
  // Planar RGBA gives 4 planes of 1 sample each; interleaved RGBA gives 1 plane of 4. The loops
  // below then serve both arrangements.
  const int planes = layout.planar ? layout.samples : 1;
  const int inPlane = layout.planar ? 1 : layout.samples;
  // The samples of plane `plane` in columns [left, left + columns) of row y; zeros past the image.
  auto slice = [&](int plane, int y, int left, int columns) {
    // In the index either `plane` or `k` is zero: `k` for planar files, `plane` for interleaved
    // ones. Pixel 1 of row 0 in plane 1 of an RGB image reads values[1 * 3 + 1], the green of the
    // second pixel.
    Values row;
    for (int x = left; x < left + columns; ++x)
      for (int k = 0; k < inPlane; ++k)
        row.push_back(x < width && y < height
                          ? values[(static_cast<std::size_t>(y) * width + x) * layout.samples + plane + k]
                          : 0.0);
    return row;
  };
  if (layout.tiled) {
    // TIFF wants tile sides in multiples of 16. An image 20 wide and 1 high becomes two tiles per
    // plane, the second with 4 real columns and 12 of padding, and both with 15 rows of zeros.
    constexpr int kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    for (int plane = 0; plane < planes; ++plane)
      for (int ty = 0; ty < height; ty += kTile)
        for (int tx = 0; tx < width; tx += kTile) {
          // Each tile row is packed on its own, so it starts on a byte boundary as a strip row
          // does. With one 12-bit sample per pixel a row is 24 bytes and a tile 384.
          Bytes tile;
          for (int r = 0; r < kTile; ++r) {
            const Bytes row = packRow(layout, slice(plane, ty + r, tx, kTile));
            tile.insert(tile.end(), row.begin(), row.end());
          }
          // The plane number goes in twice over: slice used it to choose the samples, and
          // TIFFComputeTile uses it to find the tile's place among the separate planes.
          ASSERT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane)),
                                         tile.data(), static_cast<tmsize_t>(tile.size())),
                    0);
        }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(layout.rowsPerStrip));
    // Planes form the outer loop so that libtiff receives the rows of one plane in order, top to
    // bottom, before the next plane begins.
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < height; ++y) {
        // Not const, because TIFFWriteScanline takes a mutable buffer and may swap its bytes in
        // place for a file of the other byte order. The row is rebuilt for each call.
        Bytes row = packRow(layout, slice(plane, y, 0, width));
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)),
                  0);
      }
  }
  // Closing writes out the pending data and the directory, so the file must be closed before the
  // converter is run on it.
  TIFFClose(tif);
}

// A window in whole levels: the source range the plug-in maps onto 0..255.
struct Range {
  // Both ends are inclusive, so the range holds high - low + 1 levels.
  double low;
  double high;
};

Range window(double width, double center) {
  const double w = std::trunc(width);
  // Width 400 and centre 40 give low = 40 - floor(399 / 2) = -159 and high = 240. With an even
  // width one more level lies above the centre than below it.
  const double low = std::trunc(center) - std::floor((w - 1) / 2);
  return {low, low + w - 1};
}

// floor(min) .. ceil(max) of the finite samples, as float, centred as a window is.
Range automaticWindow(const Values& values) {
  // Starting from the empty range lets the first finite sample set both ends. At least one finite
  // sample is needed; without one the ends stay infinite and the window has no meaning.
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (double v : values) {
    // Narrowing comes before the finite test, so a double too large for float is left out of the
    // range just like an infinity.
    const float f = static_cast<float>(v);
    if (std::isfinite(f)) low = std::min(low, f), high = std::max(high, f);
  }
  const double lo = std::floor(low), hi = std::ceil(high);
  // Width and centre are chosen so that window() gives back exactly lo and hi. For -5.5 to 300.25,
  // lo is -6 and hi is 301: width 308 and centre 147 lead to -6 and 301 again.
  return window(hi - lo + 1, lo + std::floor((hi - lo) / 2));
}

// A float sample through `range` onto 0..255: NaN and everything above the top give 255.
std::uint8_t level(double v, Range range) {
  // The places where values narrow to float are part of the expected result: the scale is rounded
  // to float first, the product is formed in double, and then that is rounded to float. Moving a
  // cast can shift a sample near a level boundary by one.
  const float scale = static_cast<float>(256.0 / (range.high - range.low + 1));
  const float t = static_cast<float>((v - range.low) * static_cast<double>(scale));
  // Written as a negated comparison so that NaN, which fails every ordered comparison, lands here
  // too. Both limits must be applied before the integer casts, whose result is undefined outside
  // their range. In the window -159 to 240, 40 gives 199 * 0.64 = 127.36 and so 127, while -1024
  // goes below zero and gives 0.
  if (!(t <= 255.0f)) return 255;
  if (t < 0.0f) return 0;
  return static_cast<std::uint8_t>(static_cast<int>(t));
}

// Without `read` a sample is narrowed to float before it is scaled, as a sample read as float
// would be. Passing a function replaces that step, and its double result is used unrounded.
Bytes levels(const Values& values, Range range, const std::function<double(double)>& read = {}) {
  Bytes out;
  for (double v : values) out.push_back(level(read ? read(v) : static_cast<float>(v), range));
  return out;
}

// Alpha on 0 .. top, rounded to nearest; nothing at or below 0.
std::uint8_t alphaLevel(double v, double top) {
  if (!(v > 0)) return 0;
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): v / top is in (0, 1), rounded as the host does
  return v >= top ? 255 : static_cast<std::uint8_t>(v * 255.0 / top + 0.5);
}

// Interleaves colour levels (`channels` per pixel) with alpha levels, one per pixel.
Bytes withAlpha(const Bytes& colour, int channels, const Bytes& alpha) {
  Bytes out;
  // The number of alpha levels sets the number of pixels, so `colour` must hold at least
  // alpha.size() * channels bytes.
  for (std::size_t p = 0; p < alpha.size(); ++p) {
    out.insert(out.end(), colour.data() + p * channels, colour.data() + (p + 1) * channels);
    out.push_back(alpha[p]);
  }
  return out;
}

Values every(const Values& values, int step, int first) {
  Values picked;
  // Picks one channel out of interleaved samples: step 2 from index 0 gives the grey of grey with
  // alpha, from index 1 its alpha.
  for (std::size_t i = first; i < values.size(); i += step) picked.push_back(values[i]);
  return picked;
}

Layout signed16() {
  Layout layout;
  layout.sampleFormat = SAMPLEFORMAT_INT;
  layout.bits = 16;
  return layout;
}

// Works on a copy, so a case can state its differences from a base layout inside the initialiser
// list while the base stays as it was.
Layout with(Layout layout, const std::function<void(Layout&)>& change) {
  change(layout);
  return layout;
}

// A CT-like slice: air, fat, water, soft tissue, bone, the extremes of the format.
const Values kCt = {-1024, -100, 0, 40, 240, 3071, -32768, 32767};
// Runs from -1024 to 3071, which is 4096 levels and a scale of 1/16, so water at 0 becomes 64.
// With the extremes in kCt the range is 65536 levels, and -1024 to 3071 shrinks to 124 to 139.
const Values kCtNoExtremes = {-1024, -100, 0, 40, 240, 3071, -1000, 1000};

struct FormatCase {
  // Filled from __LINE__, so that a failure in the shared test body points back to its entry in
  // the table.
  int line;
  const char* name;
  Layout layout;
  int width;
  // The height is not stored but worked out from this count, which must be a multiple of width *
  // layout.samples.
  Values values;  // interleaved
  std::vector<std::string> options;
  const char* output;
  ColorModel model;
  Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name << " (line " << c.line << ")"; }

class SampleFormatTest : public ScratchTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SampleFormatTest, ConvertsInTheFilesUnitsForEveryThreadCount) {
  const FormatCase& c = GetParam();
  SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
  // Eight grey samples at width 4 make 2 rows; twelve RGB samples at width 2 also make 2.
  const int height = static_cast<int>(c.values.size()) / (c.width * c.layout.samples);
  writeTiffFile(path("in.tif"), c.layout, c.width, height, c.values);
  Bytes first;
  for (const char* threads : {"1", "4"}) {
    std::vector<std::string> arguments = c.options;
    for (const std::string& a : {std::string("--threads"), std::string(threads), path("in.tif"), path(c.output)})
      arguments.push_back(a);
    const RunResult result = run(arguments);
    // Stops here on failure, since reading the output makes sense only after a successful run.
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const Image out = read(c.output);
    EXPECT_EQ(out.model, c.model);
    EXPECT_EQ(out.data, c.expected) << threads << " threads";
    // Keeps the file written with one thread. The comparison below is trivial in the first pass
    // and in the second demands identical file bytes, which is stricter than the equal pixels
    // checked above.
    if (first.empty()) first = readFile(path(c.output));
    EXPECT_EQ(readFile(path(c.output)), first) << threads << " threads";
  }
}

// The range -128 to 127 is exactly 256 levels, so the scale is 1 and each level is v + 128.
const Values kInt8 = {-128, -1, 0, 127};
const Values kFloat64 = {kNaN, kInf, -kInf, -5.5, 300.25, 1e300, -1e300, 0.1};
// Expected as v * 255 truncated: 0.25 gives 63.75 and so 63. The whole-level window 0 to 1 would
// have only two levels and a scale of 128, which puts 0.25 at 32.
const Values kUnit = {0, 0.25, 0.5, 1};
// 15 and 16 lie on either side of the first level boundary (0 and 1), and the three different hex
// digits of 0xABC show up swapped nibbles. 1537 and 2560 are the exact ends of the window 1024
// wide at 2048, giving 0 and 255. Three samples per row leave half a byte of padding.
const Values kTwelve = {0, 1, 15, 16, 2048, 4095, 0xABC, 1537, 2560, 1600, 3000, 1000};
// 63 and 64 straddle a boundary after inversion: 16383 - 63 = 16320 gives 255, and 16383 - 64 =
// 16319 gives 254.
const Values kFourteen = {0, 63, 64, 16383, 8192, 1};
// Beyond 16 bits but below 2^24, so float holds each value exactly. The range 69951 to 70350 is
// 400 levels: 70000 gives 49 * 0.64 = 31.36 and so 31.
const Values kUInt32 = {70000, 70100, 70200, 70300, 69951, 70350};
// -70199 and -69700 are the exact ends of the window 500 wide at -69950 and must give 0 and 255.
const Values kInt32 = {-70000, -69800, -69900, -70100, -69700, -70199};
// Planar RGB, signed 16-bit, big-endian: negative values in every channel.
const Values kRgb16 = {-500, 0, 500, 100, -100, 50, 1000, -1000, 7, -7, 300, 200};
// Grey with alpha: alpha of the signed format, negative too.
const Values kGrayAlpha = {-1024, -5, 0, 0, 1000, 16384, 3071, 32767};
// 12-bit RGBA, a 16-wide tile.
Values twelveRgba() {
  Values v;
  // Steps of 211 per pixel and 1013 per channel, wrapped at 4096, give the four samples of a pixel
  // different values, so mixed-up planes or tiles change the result. Pixel 0 is 0, 1013, 2026,
  // 3039.
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 4; ++k) v.push_back((i * 211 + k * 1013) % 4096);
  return v;
}
const Values kTwelveRgba = twelveRgba();
const Values kThreeBit = {0, 1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Formats, SampleFormatTest,
    ::testing::Values(
        // A CT image with no window shows its whole range; with one, exactly that window.
        FormatCase{__LINE__,
                   "signed16Auto",
                   signed16(),
                   4,
                   kCt,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   levels(kCt, automaticWindow(kCt))},
        FormatCase{__LINE__,
                   "signed16Window",
                   signed16(),
                   4,
                   kCt,
                   {"--window-width", "400", "--window-center", "40"},
                   "out.png",
                   ColorModel::Gray,
                   levels(kCt, window(400, 40))},
        FormatCase{__LINE__,
                   "signed16CopyToTiff",
                   signed16(),
                   4,
                   kCtNoExtremes,
                   {"--to", "gray"},
                   "out.tif",
                   ColorModel::Gray,
                   levels(kCtNoExtremes, automaticWindow(kCtNoExtremes))},
        FormatCase{__LINE__,
                   "signed16PlanarBigEndianRgbCopy",
                   with(signed16(),
                        [](Layout& l) {
                          l.photometric = PHOTOMETRIC_RGB;
                          l.samples = 3;
                          l.planar = true;
                          l.bigEndian = true;
                        }),
                   2,
                   kRgb16,
                   {"--window-width", "1001", "--window-center", "0"},
                   "out.tif",
                   ColorModel::RGB,
                   // A centre of 0 is passed as 0.5, which truncates to the same level.
                   levels(kRgb16, window(1001, 0))},
        FormatCase{__LINE__,
                   "signed16RgbToGrayAuto",
                   with(signed16(),
                        [](Layout& l) {
                          l.photometric = PHOTOMETRIC_RGB;
                          l.samples = 3;
                        }),
                   2,
                   kRgb16,
                   {"--to", "gray"},
                   "out.png",
                   ColorModel::Gray,
                   [] {
                     // The weighted sum, blue first, is rescaled untruncated on the float path.
                     Values sums;
                     // The first pixel, -500, 0, 500, sums to 50 + 0 - 150 = -100. The window
                     // comes from the separate channel samples, -1000 to 1000, and not from the
                     // sums, so this pixel gives 900 * 256 / 2001 = 115.1 and so 115.
                     for (std::size_t i = 0; i < kRgb16.size(); i += 3)
                       sums.push_back(kRgb16[i + 2] * 0.1 + kRgb16[i + 1] * 0.6 + kRgb16[i] * 0.3);
                     return levels(sums, automaticWindow(kRgb16), [](double v) { return v; });
                   }()},
        FormatCase{__LINE__,
                   "signed16WithAlpha",
                   with(signed16(),
                        [](Layout& l) {
                          l.samples = 2;
                          l.alpha = true;
                        }),
                   2,
                   kGrayAlpha,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   withAlpha(levels(every(kGrayAlpha, 2, 0), automaticWindow(every(kGrayAlpha, 2, 0))), 1,
                             [] {
                               Bytes a;
                               // 32767 is the top of signed 16-bit, so that alpha is opaque and -5
                               // is fully transparent. The grey window is taken without these
                               // samples.
                               for (double v : every(kGrayAlpha, 2, 1)) a.push_back(alphaLevel(v, 32767));
                               return a;
                             }())},
        FormatCase{__LINE__,
                   "signed8Auto",
                   with(signed16(), [](Layout& l) { l.bits = 8; }),
                   2,
                   kInt8,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   Bytes{0, 127, 128, 255}},
        FormatCase{__LINE__,
                   "signed32Window",
                   with(signed16(), [](Layout& l) { l.bits = 32; }),
                   3,
                   kInt32,
                   {"--window-width", "500", "--window-center", "-69950"},
                   "out.png",
                   ColorModel::Gray,
                   levels(kInt32, window(500, -69950))},
        FormatCase{__LINE__,
                   "unsigned32Auto",
                   with(signed16(),
                        [](Layout& l) {
                          l.sampleFormat = SAMPLEFORMAT_UINT;
                          l.bits = 32;
                        }),
                   3,
                   kUInt32,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   levels(kUInt32, automaticWindow(kUInt32))},
        // NaN and infinities (1e300 rounds to one) do not count for the window; NaN gives the top.
        FormatCase{__LINE__,
                   "float64Auto",
                   with(signed16(),
                        [](Layout& l) {
                          l.sampleFormat = SAMPLEFORMAT_IEEEFP;
                          l.bits = 64;
                          // Four rows make two strips of two rows each.
                          l.rowsPerStrip = 2;
                        }),
                   2,
                   kFloat64,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   levels(kFloat64, automaticWindow(kFloat64))},
        FormatCase{__LINE__,
                   "float64Normalised",
                   with(signed16(),
                        [](Layout& l) {
                          l.sampleFormat = SAMPLEFORMAT_IEEEFP;
                          l.bits = 64;
                        }),
                   4,
                   kUnit,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   Bytes{0, 63, 127, 255}},
        // 12-bit: 0..4095 onto 0..255 with no window, so v / 16; windows in 0..4095.
        FormatCase{__LINE__,
                   "twelveBit",
                   with(Layout{}, [](Layout& l) { l.bits = 12; }),
                   3,
                   kTwelve,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   [] {
                     Bytes b;
                     for (double v : kTwelve) b.push_back(static_cast<std::uint8_t>(static_cast<int>(v) >> 4));
                     return b;
                   }()},
        FormatCase{__LINE__,
                   "twelveBitWindowStrips",
                   with(Layout{},
                        [](Layout& l) {
                          l.bits = 12;
                          // The four rows share a single strip, so the padding after each 36-bit
                          // row falls inside the strip and has to be skipped there.
                          l.rowsPerStrip = 4;
                        }),
                   3,
                   kTwelve,
                   {"--window-width", "1024", "--window-center", "2048"},
                   "out.png",
                   ColorModel::Gray,
                   levels(kTwelve, window(1024, 2048))},
        FormatCase{__LINE__,
                   "fourteenBitMinIsWhite",
                   with(Layout{},
                        [](Layout& l) {
                          l.bits = 14;
                          l.photometric = PHOTOMETRIC_MINISWHITE;
                        }),
                   3,
                   kFourteen,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   [] {
                     Bytes b;
                     for (double v : kFourteen)
                       b.push_back(static_cast<std::uint8_t>((16383 - static_cast<int>(v)) >> 6));
                     return b;
                   }()},
        FormatCase{__LINE__,
                   "twelveBitRgbaPlanarTiles",
                   with(Layout{},
                        [](Layout& l) {
                          l.bits = 12;
                          l.photometric = PHOTOMETRIC_RGB;
                          l.samples = 4;
                          l.alpha = true;
                          l.planar = true;
                          l.tiled = true;
                        }),
                   20,
                   kTwelveRgba,
                   {},
                   "out.png",
                   ColorModel::RGB,
                   [] {
                     Bytes colour, alpha;
                     for (std::size_t i = 0; i < kTwelveRgba.size(); ++i) {
                       // Colour is truncated but alpha is rounded over 0 to 4095, so equal samples
                       // can differ: 3250 as colour gives 203, as alpha 202.48 at most once
                       // scaled, hence 202.
                       if (i % 4 == 3)
                         alpha.push_back(alphaLevel(kTwelveRgba[i], 4095));
                       else
                         colour.push_back(static_cast<std::uint8_t>(static_cast<int>(kTwelveRgba[i]) >> 4));
                     }
                     return withAlpha(colour, 3, alpha);
                   }()},
        // Depths below 8 other than 1, 2 and 4 are expanded to 8 bits, rounded: v * 255 / 7.
        FormatCase{__LINE__,
                   "threeBit",
                   with(Layout{}, [](Layout& l) { l.bits = 3; }),
                   8,
                   kThreeBit,
                   {},
                   "out.png",
                   ColorModel::Gray,
                   Bytes{0, 36, 73, 109, 146, 182, 219, 255}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

using SampleFormatFileTest = ScratchTest;

// Extremes of the 32-bit formats: the window spans 2^32 levels, where the plug-in's float range
// arithmetic no longer works in whole levels, so only the ends and the middle are pinned.
TEST_F(SampleFormatFileTest, ThirtyTwoBitExtremesSpanTheWholeScale) {
  struct Case {
    int line;
    std::uint16_t sampleFormat;
    Values values;  // lowest, middle, highest
  };
  for (const Case& c : {Case{__LINE__, SAMPLEFORMAT_INT, {-2147483648.0, 0, 2147483647.0}},
                        Case{__LINE__, SAMPLEFORMAT_UINT, {0, 2147483648.0, 4294967295.0}}}) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    Layout layout;
    layout.sampleFormat = c.sampleFormat;
    layout.bits = 32;
    writeTiffFile(path("in.tif"), layout, 3, 1, c.values);
    const RunResult result = run({path("in.tif"), path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const Image out = read("out.png");
    ASSERT_EQ(out.data.size(), 3u);
    EXPECT_EQ(out.data[0], 0);
    EXPECT_NEAR(out.data[1], 128, 1);
    EXPECT_EQ(out.data[2], 255);
  }
}

// 12-bit CMYK takes v * 255 / 4095 for CMYK to RGB as 16-bit takes v / 257: levels that are
// multiples of 273 land on the same 0..255 values, and so give the same bytes.
TEST_F(SampleFormatFileTest, TwelveBitCmykMatchesSixteenBit) {
  Values twelve, sixteen;
  for (int i = 0; i < 32; ++i) {
    // i * 7 alone would repeat after 16 samples, that is 4 pixels; i / 4 shifts the second group
    // by 4 so that it differs. For k = 5 the samples are 1365 and 21845, and both stand for 85.
    const int k = (i * 7 + i / 4) % 16;  // 17 * k on 0..255
    twelve.push_back(273 * k);
    sixteen.push_back(257 * 17 * k);
  }
  // Completes the ninth pixel of the 3 by 3 image; being last, it can be checked below through the
  // final three bytes.
  twelve.insert(twelve.end(), {4095, 0, 0, 0});  // full cyan
  sixteen.insert(sixteen.end(), {65535, 0, 0, 0});
  Layout layout;
  layout.photometric = PHOTOMETRIC_SEPARATED;
  layout.samples = 4;
  layout.bits = 12;
  writeTiffFile(path("twelve.tif"), layout, 3, 3, twelve);
  layout.bits = 16;
  writeTiffFile(path("sixteen.tif"), layout, 3, 3, sixteen);
  ASSERT_EQ(run({path("twelve.tif"), path("twelve.png")}).exitCode, 0);
  ASSERT_EQ(run({path("sixteen.tif"), path("sixteen.png")}).exitCode, 0);
  const Image a = read("twelve.png"), b = read("sixteen.png");
  EXPECT_EQ(a.data, b.data);
  // Nine pixels of three bytes. The size must hold before the last three are taken from the end.
  ASSERT_EQ(a.data.size(), 27u);
  EXPECT_EQ(Bytes(a.data.end() - 3, a.data.end()), (Bytes{63, 255, 255}));
}

// Tall enough for several bands, its lowest sample in the last band and its highest in the
// first: the automatic window, and so every byte, is the same for every thread count.
TEST_F(SampleFormatFileTest, AutomaticWindowIsTheSameForEveryThreadCount) {
  const int width = 512, height = 2100;
  Values values(static_cast<std::size_t>(width) * height);
  // The remainder is cast to int before 1000 is taken away, as the unsigned subtraction would wrap
  // instead of going negative.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(static_cast<int>(i % 2000) - 1000);
  values[5] = 3000;
  // Lies in the last row, while index 5 lies in the first. The common window is -2000 to 3000; a
  // part of the image scaled by its own range alone would miss one of these ends and give other
  // bytes.
  values[values.size() - 3] = -2000;
  Layout layout = signed16();
  layout.rowsPerStrip = 16;
  writeTiffFile(path("in.tif"), layout, width, height, values);
  const Range range = automaticWindow(values);
  for (const char* threads : {"1", "4"}) {
    // Each run has its own output name, so both files are still there for the comparison after the
    // loop.
    const RunResult result = run({"--threads", threads, path("in.tif"), std::string(path("out-")) + threads + ".png"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }
  EXPECT_EQ(readFile(path("out-1.png")), readFile(path("out-4.png")));
  EXPECT_EQ(read("out-4.png").data, levels(values, range));
}

TEST_F(SampleFormatFileTest, InfoNamesTheFormatAndItsRounding) {
  struct Case {
    int line;
    Layout layout;
    Values values;
    // Fragments that must each occur somewhere in the output; the rest of the text is left open.
    std::vector<std::string> lines;
  };
  Layout float64 = signed16(), int32 = signed16(), twelve;
  float64.sampleFormat = SAMPLEFORMAT_IEEEFP;
  float64.bits = 64;
  int32.bits = 32;
  twelve.bits = 12;
  for (const Case& c : std::vector<Case>{
           {__LINE__,
            signed16(),
            {-1024, 3071},
            {"1 per pixel, signed 16-bit integer", "window -1024 to 3071 from the data"}},
           {__LINE__, float64, {-0.5, 2.25}, {"64-bit float, read as 32-bit float (rounded to nearest)"}},
           {__LINE__, int32, {0, 1}, {"signed 32-bit integer, read as 32-bit float (rounded to nearest beyond 2^24)"}},
           {__LINE__, twelve, {0, 4095}, {"unsigned 12-bit integer", "12-bit samples as float 0..4095"}}}) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    writeTiffFile(path("in.tif"), c.layout, 2, 1, c.values);
    const RunResult result = run({"--info", path("in.tif")});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    for (const std::string& line : c.lines) EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    // The input is still the sole entry, so --info has written no file.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.tif"});
  }
}

TEST_F(SampleFormatFileTest, RefusesWhatItCannotRead) {
  struct Case {
    int line;
    Layout layout;
    std::string message;
  };
  Layout signed12 = signed16(), half = signed16(), minIsWhite = signed16(), palette = signed16(), wide;
  signed12.bits = 12;
  // Keeps the 16 bits of signed16, which makes it a half float.
  half.sampleFormat = SAMPLEFORMAT_IEEEFP;
  minIsWhite.photometric = PHOTOMETRIC_MINISWHITE;
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.bits = 8;
  wide.bits = 24;
  for (const Case& c : std::vector<Case>{{__LINE__, signed12, "TIFF signed samples must have 8, 16 or 32 bits, not 12"},
                                         {__LINE__, half, "TIFF float samples must have 32 or 64 bits, not 16"},
                                         {__LINE__, minIsWhite, "min-is-white signed samples are not supported"},
                                         {__LINE__, palette, "TIFF palette indices must be unsigned integers"},
                                         {__LINE__, wide, "unsupported TIFF bits per sample 24"}}) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // 1 and 2 are small and non-negative, so they can be stored in each of these layouts,
    // including those that go through the bit path.
    writeTiffFile(path("in.tif"), c.layout, 2, 1, {1, 2});
    const Bytes before = readFile(path("in.tif"));
    const RunResult result = run({path("in.tif"), path("out.png")});
    EXPECT_EQ(result.exitCode, 1);
    // The whole error text is compared, so an extra warning or a second message would fail the
    // case as well.
    EXPECT_EQ(result.errors, "vxconvert: " + path("in.tif") + ": " + c.message + "\n");
    EXPECT_EQ(readFile(path("in.tif")), before);
    // A refusal must leave no out.png behind, not even a partial one.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.tif"});
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
