// The JPEG reader and writer against libjpeg used directly: every layout read as libjpeg decodes
// it, CMYK ink by the Adobe marker or the override, the header's orientation, profile and density,
// damaged files refused; vxconvert's JPEG output byte for byte what libjpeg writes from the
// converted samples.
#include <gtest/gtest.h>

#include <functional>

#include "host/FileIO.h"
#include "host/JpegCodec.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/JpegTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns an empty string when the buffers match, so callers compare the result with "". A failure
// then names the first wrong byte and both its values instead of printing two whole buffers.
std::string sampleMismatch(const SampleBuffer& got, const SampleBuffer& want) {
  // Must come first: the loop below runs to got.size() and indexes want with the same i.
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return "";
}

// Each file is made by encodeWithLibjpeg, then decoded twice, by decodeWithLibjpeg and by
// readJpeg, and the samples must agree exactly. The comparison is with libjpeg's decode and not
// with photoLike's samples, because the compression is lossy.
TEST(JpegReaderTest, EveryLayoutReadsAsLibjpegDecodesIt) {
  struct Case {
    int line;
    ColorModel model;
    LibjpegChoices choices;
    // The model readJpeg should report. It also decides below whether an Adobe marker means
    // inverted ink.
    ColorModel read;
    // Text that must occur somewhere in the reader's layout description, which may say more than
    // this.
    const char* layout;
  };
  LibjpegChoices ycc420;
  ycc420.lumaH = ycc420.lumaV = 2;
  // Copied from ycc420 with only the vertical factor lowered, which leaves luma at 2x1. With 1x1
  // chroma that halves the colour resolution across but not down.
  LibjpegChoices ycc422 = ycc420;
  ycc422.lumaV = 1;
  LibjpegChoices rgb;
  rgb.stored = JCS_RGB;
  LibjpegChoices ycck;
  ycck.stored = JCS_YCCK;
  LibjpegChoices plainCmyk;
  plainCmyk.adobeMarker = false;
  LibjpegChoices progressive = ycc420;
  progressive.progressive = true;
  LibjpegChoices progressiveCmyk;
  progressiveCmyk.progressive = true;
  // The choices hold no colour model, so the CMYK set serves for grey as well. What makes the file
  // grey is the one-sample image photoLike returns for it.
  LibjpegChoices progressiveGray = progressiveCmyk;
  for (const Case& c : std::vector<Case>{
           {__LINE__, ColorModel::Gray, {}, ColorModel::Gray, "baseline, grey"},
           {__LINE__, ColorModel::RGB, {}, ColorModel::RGB, "baseline, YCbCr, sampling 1x1,1x1,1x1"},
           {__LINE__, ColorModel::RGB, ycc420, ColorModel::RGB, "baseline, YCbCr, sampling 2x2,1x1,1x1"},
           {__LINE__, ColorModel::RGB, ycc422, ColorModel::RGB, "sampling 2x1,1x1,1x1"},
           {__LINE__, ColorModel::RGB, rgb, ColorModel::RGB, "baseline, RGB"},
           {__LINE__,
            ColorModel::CMYK,
            {},
            ColorModel::CMYK,
            "baseline, CMYK, sampling 1x1,1x1,1x1,1x1; CMYK read "
            "inverted (Adobe marker)"},
           {__LINE__, ColorModel::CMYK, ycck, ColorModel::CMYK, "baseline, YCCK"},
           {__LINE__, ColorModel::CMYK, plainCmyk, ColorModel::CMYK, "CMYK read as stored (no Adobe marker)"},
           {__LINE__, ColorModel::RGB, progressive, ColorModel::RGB, "progressive, YCbCr"},
           {__LINE__, ColorModel::CMYK, progressiveCmyk, ColorModel::CMYK, "progressive, CMYK"},
           {__LINE__, ColorModel::Gray, progressiveGray, ColorModel::Gray, "progressive, grey"},
       }) {
    SCOPED_TRACE(c.line);
    // Odd sizes: partial MCUs on the right and at the bottom.
    const Bytes file = encodeWithLibjpeg(photoLike(c.model, 37, 29), c.choices);
    const LibjpegImage reference = decodeWithLibjpeg(file);
    // The reference keeps Adobe-marked CMYK as stored, while CmykInversion::Auto turns it into
    // ink, so the expected samples are flipped: 255 becomes 0. The marker alone is not enough to
    // decide this, since libjpeg also writes it for the file stored as RGB, whose samples must
    // stay as they are.
    const Image want = reference.adobe && c.read == ColorModel::CMYK ? inverted(reference.image) : reference.image;
    std::vector<std::string> warnings;
    const Image got = readJpeg(file, CmykInversion::Auto, &warnings);
    EXPECT_EQ(got.model, c.read);
    EXPECT_EQ(got.samples, want.samples);
    EXPECT_EQ(got.width, 37);
    EXPECT_EQ(got.height, 29);
    EXPECT_NE(got.layout.find(c.layout), std::string::npos) << got.layout;
    EXPECT_EQ(sampleMismatch(got.data, want.data), "");
    // These are valid files, so nothing may be warned about, not even for CMYK without an Adobe
    // marker.
    EXPECT_TRUE(warnings.empty());
  }
}

// Bands of any height give the rows of one whole read, and asking out of order is refused.
TEST(JpegReaderTest, BandsFollowOneAnother) {
  LibjpegChoices choices;
  choices.lumaH = choices.lumaV = 2;
  const Bytes file = encodeWithLibjpeg(photoLike(ColorModel::RGB, 21, 40), choices);
  const Image whole = readJpeg(file);
  std::unique_ptr<ImageReader> reader = openJpeg(ByteSource::fromMemory(file.data(), file.size()));
  // The reader announces that it goes forward only, which is the same rule the refusal at the end
  // of this test checks.
  EXPECT_FALSE(reader->randomAccess());
  // Room for the whole image, 21 x 3 x 40 = 2520 bytes, so that the bands land side by side and
  // can be compared with one full read.
  SampleBuffer rows(reader->header().rowsBytes(40));
  int row = 0;
  // The heights add up to 40. With 2x2 luma an MCU row is 16 lines high, and the bands start at
  // rows 0, 1, 4 and 20, so the last two cross the MCU boundaries at rows 16 and 32.
  for (int band : {1, 3, 16, 20}) {
    // The byte size of the rows already read is also the offset of the next one, so each band is
    // appended directly after the previous one.
    reader->readRows(row, band, rows.data() + reader->header().rowsBytes(row));
    row += band;
  }
  EXPECT_EQ(sampleMismatch(rows, whole.data), "");
  // A fresh reader, since the first has reached its last row. Asking for row 4 skips rows 0 to 3.
  // The buffer is large enough for the two rows, so only their order can be the reason for the
  // refusal.
  std::unique_ptr<ImageReader> again = openJpeg(ByteSource::fromMemory(file.data(), file.size()));
  EXPECT_THROW(again->readRows(4, 2, rows.data()), HostError);
}

// The six cases pair both marker states with the three CmykInversion values. Auto follows the
// marker and the other two override it. The layout text has to say which happened, and also
// mention the marker when the override goes against it.
TEST(JpegReaderTest, CmykInkFollowsTheAdobeMarkerUnlessOverridden) {
  struct Case {
    int line;
    bool marker;
    CmykInversion inversion;
    // Whether the reader should return 255 - v for each stored sample v.
    bool inverted;
    const char* reading;
  };
  const Image cmyk = photoLike(ColorModel::CMYK, 12, 9);
  for (const Case& c : std::vector<Case>{
           {__LINE__, true, CmykInversion::Auto, true, "CMYK read inverted (Adobe marker)"},
           {__LINE__, false, CmykInversion::Auto, false, "CMYK read as stored (no Adobe marker)"},
           {__LINE__, true, CmykInversion::AsStored, false,
            "CMYK read as stored as asked (the file has an Adobe marker)"},
           {__LINE__, false, CmykInversion::Inverted, true,
            "CMYK read inverted as asked (the file has no Adobe marker)"},
           {__LINE__, true, CmykInversion::Inverted, true, "CMYK read inverted as asked"},
           {__LINE__, false, CmykInversion::AsStored, false, "CMYK read as stored as asked"},
       }) {
    SCOPED_TRACE(c.line);
    LibjpegChoices choices;
    choices.adobeMarker = c.marker;
    const Bytes file = encodeWithLibjpeg(cmyk, choices);
    // Both expectations start from libjpeg's decode of this same file, so the loss from
    // compression is on both sides and the comparison can be exact.
    const Image stored = decodeWithLibjpeg(file).image;
    const Image got = readJpeg(file, c.inversion);
    EXPECT_EQ(sampleMismatch(got.data, c.inverted ? inverted(stored).data : stored.data), "");
    EXPECT_NE(got.layout.find(c.reading), std::string::npos) << got.layout;
  }
  // Not CMYK: nothing to invert.
  const Bytes gray = encodeWithLibjpeg(photoLike(ColorModel::Gray, 8, 8), {});
  // Even an explicit request to invert must leave grey samples alone.
  EXPECT_EQ(readJpeg(gray, CmykInversion::Inverted).data, decodeWithLibjpeg(gray).image.data);
}

TEST(JpegReaderTest, HeaderCarriesOrientationProfileAndDensity) {
  struct Case {
    int line;
    // Marker codes with their payloads, which encodeWithLibjpeg writes after the header in this
    // order. JPEG_APP0 + 1 is APP1, the marker EXIF uses.
    std::vector<std::pair<int, Bytes>> markers;
    // 1 means upright. It is also the fallback when the EXIF block is absent, cut short or holds a
    // value outside 1 to 8, so bad metadata does not stop the image from being read.
    int orientation;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, {}, 1},
           {__LINE__, {{JPEG_APP0 + 1, exifOrientation(6, false)}}, 6},
           {__LINE__, {{JPEG_APP0 + 1, exifOrientation(8, true)}}, 8},
           {__LINE__, {{JPEG_APP0 + 1, exifOrientation(2, true)}}, 2},
           {__LINE__, {{JPEG_APP0 + 1, exifOrientation(9, false)}}, 1},  // not an orientation
           {__LINE__, {{JPEG_APP0 + 1, exifOrientation(0, true)}}, 1},
           {__LINE__, {{JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42}}}, 1},  // cut short
           {__LINE__, {{JPEG_APP0 + 1, Bytes{'h', 't', 't', 'p', ':'}}}, 1},                 // XMP-like, not EXIF
       }) {
    SCOPED_TRACE(c.line);
    LibjpegChoices choices;
    choices.markers = c.markers;
    const Image image = readJpeg(encodeWithLibjpeg(photoLike(ColorModel::RGB, 10, 6), choices));
    EXPECT_EQ(image.orientation, c.orientation);
  }

  // A profile longer than one marker holds, through the writer and the reader.
  Image rgb = photoLike(ColorModel::RGB, 10, 6);
  // A marker's length field has 16 bits, and an ICC chunk spends 14 bytes on its own header, which
  // leaves at most 65519 bytes of profile in each. 150000 bytes therefore need at least three
  // markers, which the writer has to split and the reader has to join.
  rgb.iccProfile.resize(150000);
  // The pattern repeats every 256 bytes, and 65519 is not a multiple of 256. With full chunks the
  // second would begin with 140 where the first begins with 3, so chunks joined in the wrong order
  // show up as a mismatch.
  for (std::size_t i = 0; i < rgb.iccProfile.size(); ++i) rgb.iccProfile[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The two densities differ so that exchanging x and y would be noticed.
  rgb.resolution = {300, 150, ImageHeader::ResolutionUnit::Inch};
  const Image back = readJpeg(writeJpeg(rgb));
  EXPECT_EQ(back.iccProfile, rgb.iccProfile);
  EXPECT_EQ(back.resolution.x, 300);
  EXPECT_EQ(back.resolution.y, 150);
  EXPECT_EQ(back.resolution.unit, ImageHeader::ResolutionUnit::Inch);
  // An image without a profile must come back without one, not with an empty or default profile
  // made up on the way.
  EXPECT_TRUE(readJpeg(writeJpeg(photoLike(ColorModel::Gray, 4, 4))).iccProfile.empty());
}

// Every row, a band at a time as a conversion reads them, without holding the image.
void readInBands(const std::vector<std::uint8_t>& file) {
  std::unique_ptr<ImageReader> reader = openJpeg(ByteSource::fromMemory(file.data(), file.size()));
  const int height = reader->header().height;
  // One band is allocated and reused. For the file declared as 65500 x 65500 that is about 3 MB,
  // where a whole RGB image would take nearly 13 GB before the damage was even reached.
  SampleBuffer band(reader->header().rowsBytes(std::min(height, 16)));
  // The last band is shortened to the rows that remain. The samples are overwritten and not looked
  // at, because the callers only care whether reading throws.
  for (int row = 0; row < height; row += 16) reader->readRows(row, std::min(16, height - row), band.data());
}

// Each damaged file must end in a HostError with the right message, whether it is thrown on
// opening or while the rows are read.
TEST(JpegReaderTest, RefusesDamagedFiles) {
  struct Case {
    int line;
    // A function, so that the file is built inside the loop, when its own case runs.
    std::function<Bytes()> file;
    // The start of the expected message. The cases that give only "JPEG: " accept any reason the
    // reader puts after it.
    const char* message;
  };
  const auto baseline = [] {
    LibjpegChoices choices;
    choices.lumaH = choices.lumaV = 2;
    return encodeWithLibjpeg(photoLike(ColorModel::RGB, 64, 64), choices);
  };
  // Sampling stays 1x1, so the three components are all full size. Declared as 65500 x 65500, such
  // a file needs 65500 x 65500 x 3 coefficients of two bytes each, about 25.7 GB, which is far
  // over the memory limit.
  const auto progressive = [] {
    LibjpegChoices choices;
    choices.progressive = true;
    return encodeWithLibjpeg(photoLike(ColorModel::RGB, 16, 16), choices);
  };
  // The file is taken by value and shortened from the end. The cases call the generator twice,
  // once for the bytes and once for the size. This works because encoding the same image with the
  // same choices gives the same file.
  const auto cut = [](Bytes file, std::size_t size) {
    file.resize(size);
    return file;
  };
  // The baseline file with the huge declared size is not expected to hit the memory limit as the
  // progressive one does: a sequential decode does not hold all coefficients, so it fails only
  // once the entropy data runs out.
  for (const Case& c : std::vector<Case>{
           {__LINE__, [&] { return cut(baseline(), baseline().size() * 3 / 5); }, "JPEG: file is truncated"},
           {__LINE__, [&] { return cut(progressive(), progressive().size() - 40); }, "JPEG: file is truncated"},
           {__LINE__, [&] { return cut(baseline(), 200); }, "JPEG: file is truncated"},
           {__LINE__, [&] { return cut(baseline(), 3); }, "JPEG: file is truncated"},
           // Entropy data cut and the end marker put back: libjpeg would fill the rest with grey.
           {__LINE__,
            [&] {
              Bytes file = cut(baseline(), baseline().size() / 2);
              // FF D9 is the end marker. With it in place the file looks complete from its end, so
              // the reader has to notice the missing image data while decoding, and the message
              // differs from that of a plain truncation.
              file.insert(file.end(), {0xFF, 0xD9});
              return file;
            },
            "JPEG: image data ends early"},
           {__LINE__, [&] { return withRepeatedScan(progressive(), kMaxJpegScans); }, "JPEG: more than 1000 scans"},
           // Every coefficient of a progressive file is held: 25 GB for this one.
           {__LINE__, [&] { return withDeclaredSize(progressive(), 65500, 65500); },
            "JPEG: decoding needs more than 1024 MiB of memory"},
           {__LINE__, [&] { return withDeclaredSize(baseline(), 0, 64); }, "JPEG: "},
           {__LINE__, [&] { return withDeclaredSize(baseline(), 65500, 65500); }, "JPEG: image data ends early"},
           {__LINE__, [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1}; },
            "JPEG: file is truncated"},
           {__LINE__, [] { return Bytes{0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0xD9}; },
            "JPEG: "},
       }) {
    SCOPED_TRACE(c.line);
    const Bytes file = c.file();
    try {
      // Reaching the line after this one means the damage went unnoticed. Only HostError is
      // caught, so an exception of another type fails the test too.
      readInBands(file);
      ADD_FAILURE() << "read";
    } catch (const HostError& e) {
      // rfind with position 0 can match only at the start, so this is a prefix test, and the
      // message may go on with details.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // A scan fewer than the limit still reads.
  EXPECT_NO_THROW(readJpeg(withRepeatedScan(progressive(), kMaxJpegScans - 20)));
}

TEST(JpegWriterTest, RefusesWhatJpegCannotHold) {
  struct Case {
    int line;
    // Changes a 4 x 4 header or the default options in one respect, so that the refusal can be
    // traced to that change.
    std::function<void(ImageHeader&, WriteOptions&)> change;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.model = ColorModel::Palette, h.samples = 1; },
            "JPEG has no palette"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.samples = 4, h.alpha = true; }, "JPEG cannot hold alpha"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.format = SampleFormat::UInt16, h.bits = 16; },
            "JPEG cannot hold this layout"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.width = 70000; }, "JPEG holds at most 65500"},
           {__LINE__, [](ImageHeader&, WriteOptions&o) { o.quality = 0; }, "JPEG quality 0 is not 1 to 100"},
           {__LINE__, [](ImageHeader&, WriteOptions&o) { o.quality = 101; }, "JPEG quality 101 is not 1 to 100"},
       }) {
    SCOPED_TRACE(c.line);
    ImageHeader header;
    header.width = header.height = 4;
    WriteOptions options;
    c.change(header, options);
    try {
      // Creation itself has to throw. No row is ever handed over, so a writer that complained only
      // at the first row would fail here.
      createJpegWriter(-1, header, options);
      ADD_FAILURE() << "created";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Adds nothing to ScratchTest and only gives these tests their suite name. They share one pattern:
// write input files, run vxconvert on them, then check its exit code, messages and output files.
class JpegConversionTest : public ScratchTest {};

// What vxconvert writes is what libjpeg writes from the converted samples with the same choices.
TEST_F(JpegConversionTest, OutputIsLibjpegsEncodingOfTheConvertedSamples) {
  struct Case {
    int line;
    std::function<Bytes()> input;  // the input file
    std::vector<std::string> options;
    // Given to encodeWithLibjpeg as they stand, so for CMYK these are the values the file stores,
    // not the ink.
    std::function<Image()> converted;  // the samples vxconvert should encode
    LibjpegChoices choices;
  };
  const Image rgb = photoLike(ColorModel::RGB, 33, 18);
  const Image gray = photoLike(ColorModel::Gray, 33, 18);
  const Image cmyk = photoLike(ColorModel::CMYK, 33, 18);
  // Quality stays at the 90 that LibjpegChoices starts with. The cases without options expect this
  // set, so it also pins vxconvert's defaults for colour: quality 90 with 4:2:0.
  LibjpegChoices q90at420;
  q90at420.lumaH = q90at420.lumaV = 2;
  // Luma keeps its 1x1 sampling, the same as chroma, which is what 444 asks for.
  LibjpegChoices q50at444;
  q50at444.quality = 50;
  LibjpegChoices q90at422 = q90at420;
  q90at422.lumaV = 1;
  Image rgba = rgb;
  rgba.samples = 4;
  rgba.alpha = true;
  // The braces make the product a std::size_t from the first factor on.
  rgba.data.resize(std::size_t{33} * 18 * 4);
  for (std::size_t p = 0; p < std::size_t{33} * 18; ++p) {
    for (int c = 0; c < 3; ++c) rgba.data[p * 4 + c] = rgb.data[p * 3 + c];
    // Alpha runs through 0 to 255 over the 594 pixels. The expected output is the plain rgb image,
    // so blending with alpha instead of dropping it would change the colours and fail.
    rgba.data[p * 4 + 3] = static_cast<std::uint8_t>(p);
  }
  // Encoded with the default choices, so it carries the Adobe marker. The expected images decode
  // this same file again, which puts its compression loss on both sides.
  const auto cmykJpeg = [&] { return encodeWithLibjpeg(cmyk, {}); };
  // NOLINTBEGIN(performance-no-automatic-move): the images are captured by reference, each call copies
  for (const Case& c : std::vector<Case>{
           {__LINE__, [&] { return writePng(rgb); }, {}, [&] { return rgb; }, q90at420},
           {__LINE__,
            [&] { return writePng(rgb); },
            {"--quality", "50", "--subsampling", "444"},
            [&] { return rgb; },
            q50at444},
           {__LINE__, [&] { return writePng(rgb); }, {"--subsampling", "422"}, [&] { return rgb; }, q90at422},
           {__LINE__, [&] { return writePng(rgba); }, {}, [&] { return rgb; }, q90at420},
           {__LINE__, [&] { return writePng(gray); }, {"--subsampling", "420"}, [&] { return gray; }, {}},
           // CMYK is stored inverted, with the Adobe marker.
           {__LINE__, [&] { return writeTiff(cmyk); }, {"--to", "cmyk"}, [&] { return inverted(cmyk); }, {}},
           // A CMYK JPEG to RGB: libjpeg's decode, inverted by its marker, through the formula.
           {__LINE__,
            cmykJpeg,
            {},
            [&] { return cmykToRgbReference(inverted(decodeWithLibjpeg(cmykJpeg()).image)); },
            q90at420},
           {__LINE__,
            cmykJpeg,
            {"--to", "cmyk", "--quality", "75"},
            [&] { return decodeWithLibjpeg(cmykJpeg()).image; },
            [] {
              // For CMYK to CMYK the two inversions cancel: a stored 40 is read as ink 215 and
              // written as 40 again. The expected samples are therefore libjpeg's decode
              // unchanged, and only the quality differs from the default choices.
              LibjpegChoices c;
              c.quality = 75;
              return c;
            }()},
           // NOLINTEND(performance-no-automatic-move)
       }) {
    SCOPED_TRACE(c.line);
    const Bytes input = c.input();
    // The extension is taken from the content, so the table need not name a file for each case.
    // What is neither PNG nor JPEG here is the TIFF.
    const std::string name = looksLikePng(input)                         ? "in.png"
                             : looksLikeJpeg(input.data(), input.size()) ? "in.jpg"
                                                                         : "in.tif";
    write(name, input);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-q", path(name), path("out.jpg")});
    const RunResult result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const Bytes got = readFile(path("out.jpg"));
    // Whole files are compared, so tables, markers and sampling must match as well as the picture.
    // EXPECT_TRUE keeps a failure from printing both files byte by byte.
    EXPECT_TRUE(got == encodeWithLibjpeg(c.converted(), c.choices));
    // Both files are removed so that the next case starts with an empty directory and cannot pass
    // on the output of this one.
    std::filesystem::remove(path("out.jpg"));
    std::filesystem::remove(path(name));
  }
}

TEST_F(JpegConversionTest, CmykJpegToPngFollowsTheInkReading) {
  struct Case {
    int line;
    bool marker;
    // nullptr leaves the option out, which must give the same result as "auto".
    const char* option;  // --cmyk-inverted
    bool inverted;
  };
  const Image cmyk = photoLike(ColorModel::CMYK, 19, 11);
  for (const Case& c : std::vector<Case>{
           {__LINE__, true, nullptr, true},
           {__LINE__, false, nullptr, false},
           {__LINE__, true, "auto", true},
           {__LINE__, false, "yes", true},
           {__LINE__, true, "no", false},
       }) {
    SCOPED_TRACE(c.line);
    LibjpegChoices choices;
    choices.adobeMarker = c.marker;
    const Bytes file = encodeWithLibjpeg(cmyk, choices);
    write("in.jpeg", file);
    std::vector<std::string> arguments = {"-q", path("in.jpeg"), path("out.png")};
    // The option and its value go in front of the other arguments as a pair.
    if (c.option) arguments.insert(arguments.begin(), {"--cmyk-inverted", c.option});
    const RunResult result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const Image stored = decodeWithLibjpeg(file).image;
    // PNG has no CMYK, so the ink goes through the RGB formula and the reading decides the
    // picture. A pixel stored as 255 in all four channels is ink 0 when inverted, which gives
    // white (255), but full ink when taken as stored, which gives black (0).
    const Image want = cmykToRgbReference(c.inverted ? inverted(stored) : stored);
    EXPECT_EQ(sampleMismatch(read("out.png").data, want.data), "");
  }
}

// EXIF orientation turns the picture upright as TIFF's does: stored row 0 is seen on the right for
// 6 and on the left for 8, so the stored pixel (x, y) of a w x h image shows at (h-1-y, x) and
// (y, w-1-x) of the h x w output; 3 shows it at (w-1-x, h-1-y).
TEST_F(JpegConversionTest, ExifOrientationTurnsThePictureUpright) {
  struct Case {
    int line;
    int orientation;
    // Whether width and height change places, as they do for the quarter turns 6 and 8 but not for
    // the half turn 3.
    bool swaps;
    // Maps a stored pixel to its place in the upright output. w and h are the stored size, not
    // that of the output.
    std::function<std::pair<int, int>(int x, int y, int w, int h)> shown;
  };
  // The sides differ, so an output whose width and height were not exchanged fails the size
  // checks.
  const Image gray = photoLike(ColorModel::Gray, 9, 5);
  for (const Case& c : std::vector<Case>{
           {__LINE__, 3, false, [](int x, int y, int w, int h) { return std::make_pair(w - 1 - x, h - 1 - y); }},
           {__LINE__, 6, true, [](int x, int y, int, int h) { return std::make_pair(h - 1 - y, x); }},
           {__LINE__, 8, true, [](int x, int y, int w, int) { return std::make_pair(y, w - 1 - x); }},
       }) {
    SCOPED_TRACE(c.line);
    LibjpegChoices choices;
    choices.markers = {{JPEG_APP0 + 1, exifOrientation(c.orientation, false)}};
    const Bytes file = encodeWithLibjpeg(gray, choices);
    write("in.jpg", file);
    const RunResult result = run({"-q", path("in.jpg"), path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // libjpeg does not apply the EXIF orientation, so this is the picture before turning.
    const Image stored = decodeWithLibjpeg(file).image;
    const Image out = read("out.png");
    // The sizes are asserted before the pixels because the index below relies on them. For 6 and 8
    // the stored 9 x 5 becomes 5 x 9.
    ASSERT_EQ(out.width, c.swaps ? stored.height : stored.width);
    ASSERT_EQ(out.height, c.swaps ? stored.width : stored.height);
    for (int y = 0; y < stored.height; ++y)
      for (int x = 0; x < stored.width; ++x) {
        // With orientation 6 and h = 5, the stored pixel (0, 0) lands at (4, 0), the top right
        // corner of the output.
        const auto [sx, sy] = c.shown(x, y, stored.width, stored.height);
        // Grey has one byte per pixel, so row times width plus column is the byte index. ASSERT
        // stops at the first wrong pixel instead of reporting one failure for each.
        ASSERT_EQ(out.data[static_cast<std::size_t>(sy) * out.width + sx],
                  stored.data[static_cast<std::size_t>(y) * stored.width + x])
            << x << "," << y;
      }
  }
}

TEST_F(JpegConversionTest, InfoSaysHowInkWasReadAndWhatIsWritten) {
  LibjpegChoices plain;
  plain.adobeMarker = false;
  write("adobe.jpg", encodeWithLibjpeg(photoLike(ColorModel::CMYK, 8, 8), {}));
  write("plain.jpg", encodeWithLibjpeg(photoLike(ColorModel::CMYK, 8, 8), plain));
  // Both files go through one run, so each has to be described by its own marker. No output file
  // is named, yet the report still says what would be written.
  RunResult result = run({"--info", path("adobe.jpg"), path("plain.jpg")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("  format: JPEG\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("CMYK read inverted (Adobe marker)"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("CMYK read as stored (no Adobe marker)"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("output: JPEG, quality 90, 4:2:0"), std::string::npos) << result.output;
  result = run({"--info", "--cmyk-inverted", "yes", "--to", "cmyk", "--quality", "70", path("plain.jpg")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("CMYK read inverted as asked (the file has no Adobe marker)"), std::string::npos)
      << result.output;
  // For CMYK the line tells how the ink is stored where the RGB one names the chroma subsampling.
  EXPECT_NE(result.output.find("output: JPEG, quality 70, inverted CMYK with an Adobe marker"), std::string::npos)
      << result.output;
}

TEST_F(JpegConversionTest, PaletteRefusedAlphaDroppedWithAWarning) {
  write("in.png", writePng(photoLike(ColorModel::RGB, 8, 8)));
  // Known before any file is read: a usage error, for one file and for a batch.
  RunResult result = run({"--palette", "web", path("in.png"), path("out.jpg")});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.errors.find("--palette needs an output format that holds a palette, not JPEG"), std::string::npos)
      << result.errors;
  result = run({"--palette", "web", "--format", "jpeg", "--output-dir", path("out"), path("in.png")});
  EXPECT_EQ(result.exitCode, 2) << result.errors;
  // Neither refused run may leave anything behind: the scratch directory still holds the input
  // alone.
  EXPECT_EQ(entries(), std::vector<std::string>{"in.png"});

  Image rgba = photoLike(ColorModel::RGB, 8, 8);
  rgba.samples = 4;
  rgba.alpha = true;
  rgba.data.assign(std::size_t{8} * 8 * 4, 128);  // the alpha only needs to be there
  write("alpha.png", writePng(rgba));
  result = run({path("alpha.png"), path("out.jpg")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.errors.find("warning: alpha dropped: the output format holds none"), std::string::npos)
      << result.errors;
  // Dropping alpha is a warning and not an error: the run ends with 0 and the file has the three
  // colour samples.
  EXPECT_EQ(decodeWithLibjpeg(readFile(path("out.jpg"))).image.samples, 3);

  // A palette's transparent entries are alpha too.
  Image palette = bytesImage(ColorModel::Palette, 2, 1, {0, 1, 1, 0});
  palette.palette = {10, 20, 30, 200, 100, 0};
  // One alpha value for two entries: entry 0 is fully transparent. In PNG's tRNS chunk the list
  // may be shorter than the palette, and the entries past its end are opaque.
  palette.paletteAlpha = {0};
  write("palette.png", writePng(palette));
  // Removes the previous output so that this run starts without one in place.
  std::filesystem::remove(path("out.jpg"));
  result = run({path("palette.png"), path("out.jpg")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.errors.find("warning: alpha dropped"), std::string::npos) << result.errors;
}

TEST_F(JpegConversionTest, OptionValuesOutsideTheirRangeAreUsageErrors) {
  write("in.png", writePng(photoLike(ColorModel::RGB, 4, 4)));
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--quality", "0"}, {"--quality", "101"}, {"--subsampling", "411"}, {"--cmyk-inverted", "maybe"}}) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {path("in.png"), path("out.jpg")});
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    // The message must name the option at fault, so the user can tell which one to correct.
    EXPECT_NE(result.errors.find(options[0]), std::string::npos) << result.errors;
    // The values are checked before any output is made, so only the input remains.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.png"});
  }
}

TEST_F(JpegConversionTest, BatchesMixFormats) {
  const Image cmyk = photoLike(ColorModel::CMYK, 12, 10);
  write("a.tif", writeTiff(cmyk));
  write("b.png", writePng(photoLike(ColorModel::RGB, 12, 10)));
  write("c.jpg", encodeWithLibjpeg(cmyk, {}));
  write("d.jpeg", encodeWithLibjpeg(photoLike(ColorModel::Gray, 12, 10), {}));
  // Each output keeps its input's format.
  RunResult result =
      run({"-q", "--output-dir", path("same"), path("a.tif"), path("b.png"), path("c.jpg"), path("d.jpeg")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // Filled in by decodeImage with the format it finds in the content, so a file of another format
  // under a .jpg name would not pass.
  FileFormat format{};
  decodeImage(readFile(path("same/c.jpg")), &format);
  EXPECT_EQ(format, FileFormat::JPEG);
  EXPECT_EQ(decodeImage(readFile(path("same/d.jpeg"))).model, ColorModel::Gray);
  // --format jpeg: all of them JPEG, named .jpg; CMYK ones through RGB.
  result = run({"-q", "--format", "jpeg", "--output-dir", path("jpeg"), path("a.tif"), path("b.png"), path("c.jpg"),
                path("d.jpeg")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    SCOPED_TRACE(name);
    const LibjpegImage image = decodeWithLibjpeg(readFile(path("jpeg/") + name));
    EXPECT_EQ(image.image.width, 12);
    // Grey stays grey. The two CMYK inputs become RGB because --to cmyk was not given.
    EXPECT_EQ(image.image.model, name[0] == 'd' ? ColorModel::Gray : ColorModel::RGB);
  }
  // The TIFF and the JPEG CMYK agree once the JPEG's ink is inverted back.
  EXPECT_EQ(decodeImage(readFile(path("same/a.tif"))).data, cmykToRgbReference(cmyk).data);
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
