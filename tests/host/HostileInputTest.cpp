// Damaged and hostile files: each gives one clear message, exit status 1, no output and an
// untouched input; memory stays bounded by the size limits.

#include <zlib.h>

#include <functional>
#include <ostream>

#include "host/ExampleImages.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/JpegTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tag numbers from the TIFF standard. They are passed to patchTiffTag, which overwrites one field
// of an otherwise well-formed file, so that a case is wrong in the chosen field and not elsewhere.
constexpr std::uint16_t kWidth = 256, kHeight = 257, kBits = 258, kSamples = 277, kPhotometric = 262,
                        kStripOffsets = 273, kStripByteCounts = 279, kTileWidth = 322, kTileLength = 323;

// The sound starting point for most TIFF cases; they then cut it or patch a tag.
Bytes grayTiff(int width = 4, int height = 4) {
  Image image = blankImage(width, height, ColorModel::Gray);
  std::fill(image.data.begin(), image.data.end(), 7);
  return writeTiff(image);
}

// A 4x4 image in tiles of 32768 x 32768 samples: a gigabyte per tile.
Bytes hugeTileTiff() {
  TiffWriteOptions options;
  options.tiled = true;
  // The picture stays 4x4 and only the declared tile grows: 32768 * 32768 = 2^30 samples. A limit
  // that looked at the image size alone would let this file through.
  Bytes file = writeTiff(blankImage(4, 4, ColorModel::Gray), options);
  patchTiffTag(file, kTileWidth, 32768);
  patchTiffTag(file, kTileLength, 32768);
  return file;
}

Bytes paletteTiff() {
  Image image = blankImage(4, 4, ColorModel::Palette);
  // Six values make two entries of three. The file is sound until its case patches the samples per
  // pixel to 2.
  image.palette = {1, 2, 3, 4, 5, 6};
  return writeTiff(image);
}

// Compressed strips whose stored length is cut short: the decoder runs out of data.
Bytes deflateTiffCutShort() {
  Image image = blankImage(64, 64, ColorModel::Gray);
  // 131 and 251 share no factor, so the samples run through 251 different values (0, 131, 11, 142,
  // ...) before repeating. Deflate cannot squeeze that into the 10 bytes declared below; a flat
  // image would leave less to cut.
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 131 % 251);
  TiffWriteOptions options;
  options.deflate = true;
  Bytes file = writeTiff(image, options);
  patchTiffTag(file, kStripByteCounts, 10);
  return file;
}

// Takes the file by value and returns it, so that calls nest: width and height are patched by one
// call inside another.
Bytes patched(Bytes file, std::uint16_t tag, std::uint32_t value) {
  patchTiffTag(file, tag, value);
  return file;
}

// keep must not exceed the file's size, because resize would then append zeros instead of cutting.
Bytes truncated(Bytes file, std::size_t keep) {
  file.resize(keep);
  return file;
}

// Sets the width and height of a PNG's header and mends its checksum.
Bytes pngWithSize(std::uint32_t width, std::uint32_t height) {
  // The third argument of bytesImage is samples per pixel; the height follows from the number of
  // values. Here that is 2 wide and 1 high.
  Bytes file = writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2}));
  for (int b = 0; b < 4; ++b) {
    // The 8-byte signature and the header chunk's 4-byte length and 4-byte type put the width at
    // 16 and the height at 20, both big-endian. A width of 60000 becomes 00 00 EA 60.
    file[16 + b] = static_cast<std::uint8_t>(width >> (24 - 8 * b));
    file[20 + b] = static_cast<std::uint8_t>(height >> (24 - 8 * b));
  }
  // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from
  // offset 12. Left stale, it would get the file refused for its checksum before the size is
  // judged.
  const uLong crc = crc32(crc32(0, nullptr, 0), file.data() + 12, 17);
  for (int b = 0; b < 4; ++b) file[29 + b] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
  return file;
}

// An ancillary chunk after the header that claims almost 2 GB in a file of a few dozen bytes.
Bytes pngChunkLongerThanTheFile() {
  Bytes file = writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2}));
  const Bytes chunk = {0x73, 0x73, 0x73, 0x73, 's', 's', 's', 's', 1, 2, 3, 4};
  // 33 is the first byte after the header chunk: 8 of signature, then 4 + 4 + 13 + 4. The claimed
  // length 0x73737373 is below PNG's own limit of 2^31 - 1, so only comparing it with the file's
  // size shows it to be false.
  file.insert(file.begin() + 33, chunk.begin(), chunk.end());
  return file;
}

// A palette PNG whose indices reach past its three entries.
Bytes pngIndexBeyondPalette() {
  // 0 and 2 are valid, the latter being the last entry; 9 is the index that the expected message
  // names.
  Image image = bytesImage(ColorModel::Palette, 3, 1, {0, 2, 9});
  image.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return writePng(image);
}

// The truncation cases call this once for the bytes and again for the size, so repeated calls must
// give files of equal length.
Bytes rgbJpeg(bool progressive) {
  LibjpegChoices choices;
  choices.progressive = progressive;
  return encodeWithLibjpeg(photoLike(ColorModel::RGB, 32, 32), choices);
}

// The bytes come from a function, so a file is built when its test runs and not when the suite is
// registered. The name becomes part of the test's name: it must be unique and hold only characters
// GoogleTest accepts there.
struct HostileCase {
  int line;
  const char* name;
  std::function<Bytes()> file;
  const char* message;  // what the reason must contain
};

// Named in test output by its case, not by the bytes of the object.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name << " (line " << c.line << ")"; }

// WithParamInterface adds the parameter alone. TestWithParam would bring a second ::testing::Test
// base beside the one that ScratchTest has.
class HostileInputTest : public ScratchTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileInputTest, FailsCleanly) {
  const HostileCase& c = GetParam();
  SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
  const Bytes input = c.file();
  write("in", input);
  const RunResult result = run({path("in"), path("out.png")});
  EXPECT_EQ(result.exitCode, 1);
  // rfind with position 0 can match only at the start, so this requires the prefix to open the
  // output.
  EXPECT_EQ(result.errors.rfind("vxconvert: " + path("in") + ": ", 0), 0u) << result.errors;
  EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  // One newline means one message: a second warning or a library's own diagnostics would fail
  // here.
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  // Neither out.png nor a partly written or temporary file may remain beside the input.
  EXPECT_EQ(entries(), std::vector<std::string>{"in"});
  EXPECT_EQ(readFile(path("in")), input);
}

// A bare "TIFF" or "PNG" accepts whatever wording the reader chooses; longer texts pin the check
// that must catch the file. The overflowing size multiplies to 2^64 - 2^33 + 1, beyond a signed
// 64-bit integer. The two 65500 x 65500 JPEGs must fail differently: the progressive one on
// memory, the baseline one when its data ends.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileInputTest,
    ::testing::Values(
        HostileCase{__LINE__, "empty", [] { return Bytes{}; }, "neither a TIFF nor a PNG nor a JPEG file"},
        HostileCase{__LINE__, "garbage", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}; },
                    "neither a TIFF nor a PNG nor a JPEG file"},
        HostileCase{__LINE__, "tiffHeaderOnly", [] { return truncated(grayTiff(), 8); }, "TIFF"},
        HostileCase{__LINE__, "tiffTruncatedData", [] { return truncated(grayTiff(64, 64), 1000); }, "TIFF"},
        HostileCase{__LINE__, "tiffCompressedDataCutShort", deflateTiffCutShort, "TIFF"},
        HostileCase{__LINE__, "tiffZeroWidth", [] { return patched(grayTiff(), kWidth, 0); }, "TIFF"},
        // Readable band by band, were its samples in the file.
        HostileCase{__LINE__, "tiffAbsurdSize",
                    [] { return patched(patched(grayTiff(), kWidth, 60000), kHeight, 60000); },
                    "TIFF data is shorter than its image size"},
        HostileCase{__LINE__, "tiffOverflowingSize",
                    [] { return patched(patched(grayTiff(), kWidth, 0xFFFFFFFFu), kHeight, 0xFFFFFFFFu); }, "TIFF"},
        HostileCase{__LINE__, "tiffPaletteOfTwoSamples", [] { return patched(paletteTiff(), kSamples, 2); },
                    "TIFF palette images need one sample of 1 to 8 bits"},
        HostileCase{__LINE__, "tiffRgbWithOneSample", [] { return patched(grayTiff(), kPhotometric, 2); },
                    "fewer samples per pixel than its photometric needs"},
        HostileCase{__LINE__, "tiffOddBits", [] { return patched(grayTiff(), kBits, 24); }, "bits per sample 24"},
        HostileCase{__LINE__, "tiffManySamples", [] { return patched(grayTiff(), kSamples, 5000); },
                    "samples per pixel"},
        HostileCase{__LINE__, "tiffHugeTiles", hugeTileTiff, "TIFF tiles are too large"},
        HostileCase{__LINE__, "tiffStripPastTheEnd", [] { return patched(grayTiff(), kStripOffsets, 1u << 30); },
                    "TIFF"},
        HostileCase{__LINE__, "pngSignatureOnly",
                    [] {
                      return truncated(writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2})), 8);
                    },
                    "PNG"},
        HostileCase{__LINE__, "pngTruncated",
                    [] {
                      // The header chunk ends at 33, so 45 keeps it whole and leaves 12 bytes of
                      // what follows.
                      return truncated(writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2})), 45);
                    },
                    "PNG"},
        HostileCase{__LINE__, "pngChunkLongerThanTheFile", pngChunkLongerThanTheFile,
                    "PNG chunk runs past the end of the file"},
        HostileCase{__LINE__, "pngZeroWidth", [] { return pngWithSize(0, 1); }, "PNG"},
        HostileCase{__LINE__, "pngAbsurdSize", [] { return pngWithSize(1u << 21, 1u << 21); }, "PNG"},
        // Rows of 60000 bytes are within the limits; the samples of a 2 x 1 image run out.
        HostileCase{__LINE__, "pngLargeButAllowedSize", [] { return pngWithSize(60000, 60000); },
                    "PNG: Not enough image data"},
        HostileCase{__LINE__, "pngIndexBeyondPalette", pngIndexBeyondPalette,
                    "palette index 9 beyond the 3-entry palette"},
        HostileCase{__LINE__, "jpegMarkerOnly",
                    [] {
                      // The start-of-image marker and the first byte of the next: enough to be
                      // taken for a JPEG, with nothing to decode.
                      return Bytes{0xFF, 0xD8, 0xFF};
                    },
                    "JPEG: file is truncated"},
        HostileCase{__LINE__, "jpegTruncated", [] { return truncated(rgbJpeg(false), rgbJpeg(false).size() / 2); },
                    "JPEG: file is truncated"},
        HostileCase{__LINE__, "jpegProgressiveTruncated",
                    [] { return truncated(rgbJpeg(true), rgbJpeg(true).size() - 30); }, "JPEG: file is truncated"},
        HostileCase{__LINE__, "jpegGarbage",
                    [] { return Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x51, 0xAA, 0x13, 0xFF, 0xD9}; }, "JPEG: "},
        HostileCase{__LINE__, "jpegTooManyScans", [] { return withRepeatedScan(rgbJpeg(true), kMaxJpegScans); },
                    "JPEG: more than 1000 scans"},
        HostileCase{__LINE__, "jpegHugeProgressive", [] { return withDeclaredSize(rgbJpeg(true), 65500, 65500); },
                    "JPEG: decoding needs more than 1024 MiB of memory"},
        HostileCase{__LINE__, "jpegHugeBaseline", [] { return withDeclaredSize(rgbJpeg(false), 65500, 65500); },
                    "JPEG: image data ends early"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
