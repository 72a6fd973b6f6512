// Files of several pages through the built vxconvert: every page into a TIFF, one into a PNG,
// --page, --info, and a page that fails. Inputs are written and outputs read with libtiff itself.

#include <tiffio.h>

#include "host/FileConversion.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One directory of an input: 8-bit samples, or `samples16` when `bits` is 16, `floats` when 32.
struct InputPage {
  int width;
  int height;
  std::uint16_t photometric;
  int samples;
  int bits;
  // Samples are interleaved by pixel, in row order from the top, with no padding between rows. The
  // same holds for samples16 and floats.
  Bytes samples8;
  std::vector<std::uint16_t> samples16;
  bool corrupt = false;  // its one strip is deflate that does not decode
  // Not used when `corrupt` is set, since writePages then declares Adobe deflate whatever stands
  // here.
  std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
  std::vector<float> floats{};
  // 1 is TIFF's default, top-left. writePages leaves the tag out for it, so ordinary pages carry
  // no Orientation at all.
  std::uint16_t orientation = 1;
};

// `mode` as TIFFOpen takes it: "l" or "b" the byte order, "8" BigTIFF.
void writePages(const std::string& path, const std::vector<InputPage>& pages, const char* mode = "w") {
  // The ASSERT macros return from the function they stand in, which is why this helper returns
  // void. A failure here ends the helper, not the test that called it.
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  ASSERT_NE(tif, nullptr);
  for (const InputPage& page : pages) {
    // TIFFSetField is variadic and cannot convert its arguments, so each value has to arrive in
    // the type that libtiff reads for the tag: 32 bits for the two sizes, int for promoted 16-bit
    // values.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Without this tag a reader takes 32-bit samples as unsigned integers, which is the TIFF
    // default.
    if (page.bits == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    if (page.orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    // A corrupt page is one strip, so the single raw write below covers it. Other pages get 64
    // rows a strip: the 1200 rows of rgbPage() make 19 strips, the last one short.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.corrupt ? page.height : 64);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.corrupt ? COMPRESSION_ADOBE_DEFLATE : page.compression);
    if (page.corrupt) {
      // The raw write stores these bytes without encoding them. They fail at the zlib header
      // already: the low four bits of the first byte are 5, where deflate needs 8.
      Bytes garbage(64, 0xA5);
      ASSERT_GE(TIFFWriteRawStrip(tif, 0, garbage.data(), static_cast<tmsize_t>(garbage.size())), 0);
    } else {
      // Exact because the depths used here are whole bytes: 300 RGB pixels of 8 bits give 900
      // bytes, 4 grey pixels of 16 bits give 8.
      const std::size_t rowBytes = static_cast<std::size_t>(page.width) * page.samples * page.bits / 8;
      // Samples are handed over in the host's byte order and libtiff swaps them if the file's
      // order differs. It may do so in the caller's buffer, so a page's 16-bit or float samples
      // should not be used again after a write.
      const std::uint8_t* data = page.bits == 32   ? reinterpret_cast<const std::uint8_t*>(page.floats.data())
                                 : page.bits == 16 ? reinterpret_cast<const std::uint8_t*>(page.samples16.data())
                                                   : page.samples8.data();
      for (int y = 0; y < page.height; ++y)
        ASSERT_GE(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(data + y * rowBytes), static_cast<std::uint32_t>(y)),
                  0);
    }
    // Ends this page's directory and starts an empty one, so the tags set for one page do not
    // carry over to the next.
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// A directory of an output, as libtiff reads it.
struct OutputPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t photometric = 0;
  std::uint16_t samples = 0;
  std::uint16_t compression = 0;
  std::uint16_t number = 0xFFFF;  // PageNumber, when given
  std::uint16_t of = 0xFFFF;
  Bytes data;
};

// Returns a value, so the fatal ASSERT macros cannot be used here. A file that does not open gives
// a recorded failure and an empty list, which the callers' size checks then catch too.
std::vector<OutputPage> readPages(const std::string& path) {
  std::vector<OutputPage> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (!tif) return pages;
  // TIFFOpen has already read the first directory, so the body runs once before TIFFReadDirectory
  // moves on. That call returns 0 after the last page.
  do {
    OutputPage page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
    // These two tags may be left out of a valid file. The defaulted call then gives TIFF's own
    // values, one sample and no compression.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    // If the tag is absent, libtiff leaves both variables alone and they keep 0xFFFF.
    // PageOptionPicksOnePage relies on this to see that a page is not numbered.
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page.number, &page.of);
    const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize(tif));
    page.data.resize(rowBytes * page.height);
    // Rows are read in ascending order, as compressed strips can be decoded only from their start
    // onwards.
    for (std::uint32_t y = 0; y < page.height; ++y)
      EXPECT_GE(TIFFReadScanline(tif, page.data.data() + y * rowBytes, y), 0);
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// Page 1: RGB, tall enough for two bands; page 2: CMYK; page 3: 16-bit grey.
constexpr int kWidth = 300, kHeight = 1200;

// Wraps modulo 256: x = 40, y = 0, c = 0 gives 280, stored as 24. Neighbouring pixels, rows and
// channels differ, so a shifted or swapped band shows up in the comparison.
std::uint8_t rgbSample(int x, int y, int c) { return static_cast<std::uint8_t>(x * 7 + y * 3 + c * 50); }

InputPage rgbPage() {
  // The braces fill the members in order as far as samples16. The loops then append 300 * 1200 * 3
  // = 1080000 samples.
  InputPage page{kWidth, kHeight, PHOTOMETRIC_RGB, 3, 8, {}, {}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) page.samples8.push_back(rgbSample(x, y, c));
  return page;
}

// The CMYK values whose RGB the README lists, and that RGB.
InputPage cmykPage() {
  // Six pixels, two to a row: no ink, cyan, black, the three colours without black, all four inks,
  // and black at 127.
  return {2, 3, PHOTOMETRIC_SEPARATED,
          4, 8, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 255, 255, 255, 255, 0, 0, 0, 127},
          {}};
}
// These six fit 255 - 0.75 * (ink + black) for each channel, rounded and held at 0. Cyan gives 255
// - 191.25, so 64 in red; full ink plus full black falls below zero and gives 0; black at 127
// gives 159.75, so 160.
const Bytes kCmykAsRgb = {255, 255, 255, 64, 255, 255, 64, 64, 64, 64, 64, 64, 0, 0, 0, 160, 160, 160};

// 16-bit grey keeps its range, 0..65535, onto 0..255: the high byte. Uncompressed.
InputPage gray16Page() {
  return {4, 1, PHOTOMETRIC_MINISBLACK, 1, 16, {}, {0, 0x00FF, 0x1234, 0xFFFF}, false, COMPRESSION_NONE};
}
// The second sample tells the high byte from rounding: 0x00FF has the high byte 0, while 255 / 257
// would round to 1.
const Bytes kGray16AsGray = {0, 0, 0x12, 0xFF};

Bytes rgbPageBytes() { return rgbPage().samples8; }

class MultiPageTest : public ScratchTest {
 protected:
  // The base class sets up first, before path() is used. Each test then starts with pages.tif in
  // place, which is why that name turns up in the directory listings expected below.
  void SetUp() override {
    ScratchTest::SetUp();
    writePages(path("pages.tif"), {rgbPage(), cmykPage(), gray16Page()});
  }
};

TEST_F(MultiPageTest, TiffOutputKeepsEveryPageInOrder) {
  const RunResult result = run({path("pages.tif"), path("out.tif")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  const std::vector<OutputPage> pages = readPages(path("out.tif"));
  // Fatal on purpose: the loop below runs over `pages` and indexes `expected` with the same
  // number, so the counts have to agree first.
  ASSERT_EQ(pages.size(), 3u);
  // Each page keeps its own input's compression.
  struct Expected {
    std::uint32_t width, height;
    std::uint16_t photometric, samples, compression;
    Bytes data;
  };
  // The CMYK page comes out as RGB with three samples, and the 16-bit page as 8-bit grey.
  // Compression follows each input page: deflate for the first two, none for the third.
  const std::vector<Expected> expected = {
      {kWidth, kHeight, PHOTOMETRIC_RGB, 3, COMPRESSION_ADOBE_DEFLATE, rgbPageBytes()},
      {2, 3, PHOTOMETRIC_RGB, 3, COMPRESSION_ADOBE_DEFLATE, kCmykAsRgb},
      {4, 1, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE, kGray16AsGray}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(pages[i].width, expected[i].width);
    EXPECT_EQ(pages[i].height, expected[i].height);
    EXPECT_EQ(pages[i].photometric, expected[i].photometric);
    EXPECT_EQ(pages[i].samples, expected[i].samples);
    EXPECT_EQ(pages[i].compression, expected[i].compression);
    // Compared inside EXPECT_TRUE, so a mismatch on page 1 does not print its samples.
    EXPECT_TRUE(pages[i].data == expected[i].data);
    // PageNumber counts from 0, while the trace message and the tool's own messages count from 1.
    EXPECT_EQ(pages[i].number, i);
    EXPECT_EQ(pages[i].of, 3);
  }
}

// Float pages take their windows from their own samples: one plan for both would map the second
// through the first's window.
TEST_F(MultiPageTest, EachPageIsPlannedOnItsOwn) {
  auto floatPage = [](std::vector<float> values) {
    // The width is taken before `values` is moved from. `floats` is set separately because it
    // stands behind `corrupt` and `compression`, which the braces leave at their defaults.
    InputPage page{static_cast<int>(values.size()), 1, PHOTOMETRIC_MINISBLACK, 1, 32, {}, {}};
    page.floats = std::move(values);
    return page;
  };
  // -100..155: the window from the data, 256 levels wide, so each level is v + 100.
  // Within 0..1: taken as normalised, times 255.
  writePages(path("floats.tif"), {floatPage({-100, 0, 100, 155}), floatPage({0, 0.5f, 1, 0.25f})});
  const RunResult result = run({path("floats.tif"), path("out.tif")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<OutputPage> pages = readPages(path("out.tif"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].data, (Bytes{0, 100, 200, 255}));
  // Scaled values are cut, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 = 63.75 gives
  // 63. In page 1's window these samples would all land near 100.
  EXPECT_EQ(pages[1].data, (Bytes{0, 127, 255, 63}));
  // Picking page 2 alone must plan it from its own samples as well, so the PNG holds the same
  // levels as the second page of the TIFF.
  ASSERT_EQ(run({"--page", "2", path("floats.tif"), path("second.png")}).exitCode, 0);
  EXPECT_EQ(read("second.png").data, (Bytes{0, 127, 255, 63}));
}

// Pages are found and opened by their directories' offsets, as each header form stores them, and
// each is shown as its own tags say (the second turned by 180 degrees).
TEST_F(MultiPageTest, EveryByteOrderAndTiffFormHasItsPages) {
  InputPage turned = gray16Page();
  // On a page of one row, a turn by 180 degrees simply reverses the samples.
  turned.orientation = ORIENTATION_BOTRIGHT;
  // Classic little-endian, classic big-endian, then BigTIFF in both orders. BigTIFF stores its
  // directory offsets in 8 bytes instead of 4.
  for (const char* mode : {"wl", "wb", "w8l", "w8b"}) {
    SCOPED_TRACE(mode);
    // The braced list copies `turned` into a new vector in each round, so samples swapped during a
    // big-endian write do not reach the next round.
    writePages(path("forms.tif"), {cmykPage(), turned, cmykPage()}, mode);
    ASSERT_EQ(run({path("forms.tif"), path("out.tif")}).exitCode, 0);
    const std::vector<OutputPage> pages = readPages(path("out.tif"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].data, kCmykAsRgb);
    // Expected are 0xFF, 0x12, 0, 0. Samples read in the wrong byte order would show: 0x1234 would
    // give 0x34, and 0x00FF would give 0xFF.
    EXPECT_EQ(pages[1].data, Bytes(kGray16AsGray.rbegin(), kGray16AsGray.rend()));
    EXPECT_EQ(pages[2].data, kCmykAsRgb);
  }
}

// Compares the whole files and not just the decoded pages, so strip offsets, compressed data and
// directories must not depend on how the work falls to the threads.
TEST_F(MultiPageTest, EveryThreadCountGivesTheSameBytes) {
  ASSERT_EQ(run({"--threads", "1", path("pages.tif"), path("one.tif")}).exitCode, 0);
  ASSERT_EQ(run({"--threads", "4", path("pages.tif"), path("four.tif")}).exitCode, 0);
  EXPECT_TRUE(readFile(path("one.tif")) == readFile(path("four.tif")));
}

TEST_F(MultiPageTest, PageOptionPicksOnePage) {
  struct Case {
    int line;
    std::vector<std::string> options;
    std::string output;
    Bytes data;
    std::string errors;  // after "vxconvert: pages.tif: "
  };
  // Expected just for the PNG written without --page. Naming a page is a choice, so the other
  // pages are then left out without a warning.
  const std::string warned = "warning: 2 more pages not converted (PNG holds one; use --page)\n";
  for (const Case& c : std::vector<Case>{
           {__LINE__, {}, "first.png", rgbPageBytes(), warned},
           {__LINE__, {"--page", "1"}, "first.png", rgbPageBytes(), ""},
           {__LINE__, {"--page", "2"}, "second.png", kCmykAsRgb, ""},
           {__LINE__, {"--page", "3"}, "third.png", kGray16AsGray, ""},
           {__LINE__, {"--page", "2"}, "second.tif", kCmykAsRgb, ""},
       }) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    // Options go ahead of the two paths, with the input before the output.
    std::vector<std::string> arguments = c.options;
    arguments.push_back(path("pages.tif"));
    arguments.push_back(path(c.output));
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : "vxconvert: " + path("pages.tif") + ": " + c.errors);
    EXPECT_TRUE(read(c.output).data == c.data);
    if (c.output.find(".tif") != std::string::npos) {
      const std::vector<OutputPage> pages = readPages(path(c.output));
      // This check does not stop the test, so the next line uses at(), which throws on an empty
      // list where an index would read past its end.
      EXPECT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages.at(0).number, 0xFFFF) << "a file of one page is not numbered";
    }
  }
}

TEST_F(MultiPageTest, PageBeyondTheLastFailsTheInput) {
  // A file of one page, for the singular wording "1 page" in the message.
  write("one.tif", writeTiff(bytesImage(ColorModel::Gray, 2, 1, {10, 20})));
  struct Case {
    int line;
    std::string page, input, output, errors;
    int exitCode;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, "4", "pages.tif", "out.png", ": no page 4: the file has 3 pages\n", 1},
           {__LINE__, "4", "pages.tif", "out.tif", ": no page 4: the file has 3 pages\n", 1},
           {__LINE__, "2", "one.tif", "out.tif", ": no page 2: the file has 1 page\n", 1},
           {__LINE__, "0", "pages.tif", "out.tif", "", 2},
       }) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    const RunResult result = run({"--page", c.page, path(c.input), path(c.output)});
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Page 0 is refused as a bad argument, with exit code 2 instead of 1. The wording of that
    // refusal is not pinned here.
    if (c.exitCode == 1) {
      EXPECT_EQ(result.errors, "vxconvert: " + path(c.input) + c.errors);
    }
    // Neither out.png nor out.tif may appear, nor a temporary file left beside them.
    EXPECT_EQ(entries(), (std::vector<std::string>{"one.tif", "pages.tif"}));
  }
}

TEST_F(MultiPageTest, APageThatCannotBeConvertedFailsTheFileAndLeavesNothing) {
  // With `corrupt` set, writePages ignores this page's samples and its COMPRESSION_NONE. Just the
  // size, depth and photometric count.
  InputPage corrupt = gray16Page();
  corrupt.corrupt = true;
  writePages(path("corrupt.tif"), {cmykPage(), cmykPage(), corrupt});         // fails while writing
  writePages(path("gray-last.tif"), {cmykPage(), cmykPage(), gray16Page()});  // refused before
  InputPage unknown = cmykPage();
  unknown.photometric = 99;  // no colour model has this number
  writePages(path("unknown.tif"), {cmykPage(), unknown});
  struct Case {
    int line;
    std::vector<std::string> arguments;
    std::string input, reason;
  };
  // The second case turns on the target: the CMYK pages are fine with --to cmyk, but the grey page
  // behind them has no conversion to it. Each reason must name the page that failed.
  for (const Case& c : std::vector<Case>{
           {__LINE__, {}, "corrupt.tif", "page 3: TIFF"},
           {__LINE__, {"--to", "cmyk"}, "gray-last.tif", "page 3: cannot convert"},
           {__LINE__, {}, "unknown.tif", "page 2: unsupported TIFF photometric interpretation 99\n"},
       }) {
    // One thread and four must report the same page and leave the same directory, although with
    // four threads other work may be under way when the page fails.
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE("line " + std::to_string(c.line) + ", threads " + threads);
      std::vector<std::string> arguments = c.arguments;
      for (const std::string& a : {std::string("--threads"), std::string(threads), path(c.input), path("out.tif")})
        arguments.push_back(a);
      const RunResult result = run(arguments);
      EXPECT_EQ(result.exitCode, 1);
      // rfind with position 0 matches at the start or not at all, so this is a prefix test. The
      // rest of the text may come from a library and is left open.
      EXPECT_EQ(result.errors.rfind("vxconvert: " + path(c.input) + ": " + c.reason, 0), 0u) << result.errors;
      // out.tif must be missing even though two good pages come before the bad one in two of the
      // cases.
      EXPECT_EQ(entries(), (std::vector<std::string>{"corrupt.tif", "gray-last.tif", "pages.tif", "unknown.tif"}));
    }
  }
  // A page left out of a PNG fails nothing, and --info lists it as it is.
  const RunResult png = run({path("unknown.tif"), path("out.png")});
  EXPECT_EQ(png.exitCode, 0) << png.errors;
  const RunResult info = run({"--info", "--format", "png", path("unknown.tif")});
  EXPECT_EQ(info.exitCode, 0) << info.errors;
  // The unreadable page is listed with its reason, and the exit code stays 0.
  EXPECT_NE(info.output.find("  page 2:\n    cannot be read: unsupported TIFF photometric interpretation 99\n"),
            std::string::npos)
      << info.output;
}

// Links the last directory of a little-endian classic TIFF to `next`.
void linkLastDirectory(Bytes& file, std::uint32_t next) {
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  // `link` is the position of a link field, not the offset stored in it. The first is at byte 4 of
  // the header. A directory has a 2-byte count, 12 bytes an entry, then its own link: with 10
  // entries at 100, that is 100 + 2 + 120 = 222. The chain must end in a zero link, or the loop
  // does not stop.
  std::size_t link = 4;
  while (u32(link) != 0) link = u32(link) + 2 + 12 * u16(u32(link));
  for (int b = 0; b < 4; ++b) file[link + b] = static_cast<std::uint8_t>(next >> (8 * b));
}

TEST_F(MultiPageTest, ABrokenChainEndsThePagesWithAWarning) {
  // Mode "w" writes classic TIFF in the host's byte order. The code below reads and patches the
  // links as little-endian, so it counts on such a host.
  writePages(path("two.tif"), {cmykPage(), gray16Page()});
  const Bytes file = readFile(path("two.tif"));
  // The header's link to the first directory. Writing it into the last directory closes the chain
  // into a loop.
  const std::uint32_t first = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::uint32_t>(file[7]) << 24;
  struct Case {
    int line;
    std::uint32_t next;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, static_cast<std::uint32_t>(file.size() + 1000), "the next directory is outside the file"},
           {__LINE__, first, "the directories loop"},
       }) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    // Each case patches a fresh copy, since linkLastDirectory needs a chain that still ends in
    // zero.
    Bytes broken = file;
    linkLastDirectory(broken, c.next);
    write("broken.tif", broken);
    const RunResult result = run({path("broken.tif"), path("out.tif")});
    // Both pages before the bad link are intact, so the break costs a warning and not the
    // conversion.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors,
              "vxconvert: " + path("broken.tif") + ": warning: pages after page 2 cannot be read: " + c.why + "\n");
    const std::vector<OutputPage> pages = readPages(path("out.tif"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].data == kCmykAsRgb);
    EXPECT_TRUE(pages[1].data == kGray16AsGray);
  }
}

TEST_F(MultiPageTest, InfoListsEveryPage) {
  // No output path is given: --format tells --info which output to plan for.
  const RunResult result = run({"--info", "--format", "png", path("pages.tif")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string& shown = result.output;
  EXPECT_EQ(shown.rfind(path("pages.tif") + ":\n  format: TIFF\n  pages: 3\n  page 1:\n    size: 300x1200\n", 0), 0u)
      << shown;
  EXPECT_NE(shown.find("  page 2:\n    size: 2x3\n    colour space: cmyk\n"), std::string::npos) << shown;
  // The page is described as it is stored, with 16-bit samples, not as the 8-bit output would be.
  EXPECT_NE(
      shown.find(
          "  page 3:\n    size: 4x1\n    colour space: gray\n    samples: 1 per pixel, unsigned 16-bit integer\n"),
      std::string::npos)
      << shown;
  // A PNG takes the first page only: the others are described, not planned.
  EXPECT_EQ(shown.find("    route: "), shown.rfind("    route: ")) << shown;
  EXPECT_NE(shown.find("    output: PNG"), std::string::npos) << shown;
  EXPECT_EQ(result.errors,
            "vxconvert: " + path("pages.tif") + ": warning: 2 more pages not converted (PNG holds one; use --page)\n");

  // The strips are reported with 3 rows although writePages asked for 64, because the page has no
  // more than that.
  const RunResult tiff = run({"--info", "--page", "2", path("pages.tif")});
  EXPECT_EQ(tiff.exitCode, 0) << tiff.errors;
  EXPECT_NE(
      tiff.output.find("  page 2:\n    size: 2x3\n    colour space: cmyk\n    samples: 4 per pixel, unsigned 8-bit "
                       "integer\n    layout: contiguous, strips of 3 rows, deflate\n    route: cmyk -> rgb"),
      std::string::npos)
      << tiff.output;
  // Equal first and last positions mean that there is a single route, and the check above has
  // already found it on page 2.
  EXPECT_EQ(tiff.output.find("    route: "), tiff.output.rfind("    route: ")) << tiff.output;
}

TEST_F(MultiPageTest, BatchesConvertEveryPage) {
  write("gray.png", writePng(bytesImage(ColorModel::Gray, 2, 1, {10, 20})));
  const RunResult result = run({"--format", "tiff", "--output-dir", path("out"), path("pages.tif"), path("gray.png")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // The batch's outputs keep their input's name with the extension of the new format, so gray.png
  // becomes gray.tif.
  EXPECT_EQ(readPages(path("out/pages.tif")).size(), 3u);
  EXPECT_EQ(readPages(path("out/gray.tif")).size(), 1u);
}

// Progress counts the rows of every page against their sum, so it only grows.
TEST_F(MultiPageTest, ProgressRunsOverAllPages) {
  // convertFiles is called in this process and not through the built tool, so the plug-in has to
  // be loaded here first.
  loadPluginOnce();
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  std::mutex mutex;
  convertFiles(
      {{path("pages.tif"), path("out.tif")}}, ConversionRequest{}, 4,
      [](std::size_t, const FileResult& result) { EXPECT_TRUE(result.ok) << result.message; },
      [&](std::size_t, std::int64_t rows, std::int64_t total) {
        // Progress may be reported from worker threads. The lock protects the vector and also
        // fixes the order that the checks below look at.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(rows, total);
      });
  ASSERT_GE(seen.size(), 4u) << "two bands of page 1, then pages 2 and 3";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // 1200 + 3 + 1 = 1204 rows. The total is known from the first report on and does not grow page
    // by page.
    EXPECT_EQ(seen[i].second, kHeight + 3 + 1);
    if (i > 0) {
      // Strictly greater: a repeated count fails, and so does one that arrives late from another
      // thread.
      EXPECT_GT(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_EQ(seen.back().first, kHeight + 3 + 1);
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
