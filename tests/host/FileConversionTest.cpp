// Whole files through the built vxconvert a band at a time: the same bytes for every thread count,
// memory bounded by the band rather than the image, and nothing left behind by a signal.

#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <chrono>
#include <thread>

#include "host/ExampleImages.h"
#include "host/FileConversion.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A tall 8-bit grey TIFF made of one deflated strip repeated: large as an image, small as a file,
// and written without ever holding the image.
void writeTallGrayTiff(const std::string& path, int width, int height, int rowsPerStrip) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  Bytes strip(static_cast<std::size_t>(width) * rowsPerStrip);
  for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i % width * 255 / width);
  ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
  // The rest repeat the first strip's compressed bytes.
  Bytes raw(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, 0)));
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r+");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())), static_cast<tmsize_t>(raw.size()));
  const std::uint32_t strips = TIFFNumberOfStrips(tif);
  for (std::uint32_t s = 1; s < strips; ++s)
    ASSERT_GE(TIFFWriteRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
  TIFFRewriteDirectory(tif);
  TIFFClose(tif);
}

using FileConversionTest = ScratchTest;

TEST_F(FileConversionTest, EveryThreadCountGivesTheSameBytes) {
  // Several bands each: a TIFF read in parallel, a PNG read in order, a float image that needs a
  // reading pass for its window, each into every output kind.
  write("rgb.tif", writeTiff(makeRgbPattern(700, 1300), TiffWriteOptions{false, 16, 37, true, false}));
  write("rgb.png", writePng(makeRgbPattern(513, 1100)));
  write("cmyk.tif", writeTiff(makeCmykChart(600, 900), TiffWriteOptions{true, 64, 0, false, false}));
  write("float.tif", writeTiff(makeFloatGradient(300, 1900, -3000.0f, 90.5f)));
  struct Case {
    int line;
    std::string input;
    std::vector<std::string> options;
    std::string output;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, "rgb.tif", {"--compression", "none"}, "out.tif"},
           {__LINE__, "rgb.tif", {"--compression", "deflate"}, "out.tif"},
           {__LINE__, "rgb.tif", {"--compression", "lzw"}, "out.tif"},
           {__LINE__, "rgb.tif", {"--compression", "zstd"}, "out.tif"},
           {__LINE__, "rgb.tif", {"--to", "gray"}, "out.png"},
           {__LINE__, "rgb.png", {}, "out.png"},
           {__LINE__, "rgb.png", {"--png-filter", "adaptive"}, "out.png"},
           {__LINE__, "rgb.png", {"--palette", "web"}, "out.png"},
           {__LINE__, "rgb.png", {"--palette", "web", "--dither", "ordered"}, "out.png"},
           {__LINE__, "rgb.png", {"--palette", "web", "--dither", "diffusion"}, "out.png"},
           {__LINE__, "rgb.tif", {"--palette", "web", "--dither", "diffusion"}, "out.tif"},
           {__LINE__, "rgb.png", {"--to", "gray", "--predictor", "none"}, "out.tif"},
           {__LINE__, "cmyk.tif", {}, "out.png"},
           {__LINE__, "cmyk.tif", {"--to", "cmyk"}, "out.tif"},
           {__LINE__, "float.tif", {}, "out.png"},
           {__LINE__, "float.tif", {"--window-width", "500", "--window-center", "-100"}, "out.tif"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    std::vector<Bytes> outputs;
    for (const char* threads : {"1", "2", "3", "8"}) {
      std::vector<std::string> arguments = c.options;
      arguments.insert(arguments.end(), {"--threads", threads, path(c.input), path(c.output)});
      const RunResult result = run(arguments);
      ASSERT_EQ(result.exitCode, 0) << result.errors;
      outputs.push_back(readFile(path(c.output)));
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == outputs[0]) << "threads differ";
  }
}

TEST_F(FileConversionTest, ImagesConvertInMemoryAWholeImageWouldExceed) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  // 400 MB and 2 GB grey images, converted within 512 MiB of address space.
  struct Case {
    int width, height;
    const char* to;
    const char* output;
  };
  for (const Case& c : {Case{4096, 100000, "gray", "tall.tif"}, Case{4096, 100000, "rgb", "tall-rgb.png"},
                        Case{50000, 40000, "gray", "wide.tif"}}) {
    SCOPED_TRACE(c.output);
    writeTallGrayTiff(path("in.tif"), c.width, c.height, 64);
    const pid_t child = fork();
    if (child == 0) {
      const rlimit limit{std::size_t{512} << 20, std::size_t{512} << 20};
      setrlimit(RLIMIT_AS, &limit);
      execl(VXCONVERT_PATH, "vxconvert", "-q", "--threads", "3", "--to", c.to, path("in.tif").c_str(),
            path(c.output).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (std::string(c.to) != "gray") continue;
    // A few rows, where the repeated strip shows.
    std::unique_ptr<ImageReader> gray = openTiff(ByteSource::openFile(path(c.output)));
    ASSERT_EQ(gray->header().height, c.height);
    Bytes row(static_cast<std::size_t>(c.width));
    for (int y : {0, 63, 64, c.height - 1}) {
      gray->readRows(y, 1, row.data());
      for (int x : {0, 1000, c.width - 1}) EXPECT_EQ(row[x], x * 255 / c.width) << x << "," << y;
    }
  }
}

TEST_F(FileConversionTest, ASignalDuringTheWriteLeavesNoTemporaryFile) {
  writeTallGrayTiff(path("tall.tif"), 4096, 60000, 64);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    write("out.png", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    const pid_t child = fork();
    if (child == 0) {
      execl(VXCONVERT_PATH, "vxconvert", "-q", "--threads", "2", "--level", "9", "--png-filter", "adaptive",
            path("tall.tif").c_str(), path("out.png").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the temporary output exists and has grown, the write is under way.
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
      for (const std::string& name : entries())
        if (name.find(".vxtmp-") != std::string::npos && std::filesystem::file_size(path(name)) > 0) writing = true;
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "no temporary output seen";
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the signal: status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.png", "tall.tif"}));
    EXPECT_EQ(readFile(path("out.png")), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  }
}

TEST(BandGeometryTest, BandsFollowTheImageNotTheThreads) {
  struct Case {
    int line;
    int width, height, samples;
    std::size_t outputRowBytes;
    int block, piece;
    int rows;
  };
  for (const Case& c : std::vector<Case>{
           // About 1 MiB of the larger row, at most, on whole pieces.
           {__LINE__, 8192, 8192, 4, std::size_t{8192} * 3, 16, 2, 32},
           {__LINE__, 8192, 8192, 3, 8192, 1, 1, 42},
           {__LINE__, 1000, 5, 3, 3000, 1, 1, 5},
           // Input blocks taller than a band: a band per block, rounded up to whole pieces.
           {__LINE__, 8192, 8192, 3, std::size_t{8192} * 3, 128, 2, 128},
           {__LINE__, 8192, 8192, 3, std::size_t{8192} * 3, 127, 2, 128},
           {__LINE__, 8192, 300, 3, std::size_t{8192} * 3, 1000, 2, 300},
           // Blocks and pieces without a common multiple below a band: whole pieces only.
           {__LINE__, 1024, 10000, 1, 1024, 97, 89, 979},
           {__LINE__, 4096, 4096, 4, std::size_t{4096} * 3, 16, 5, 60},
           // Whole blocks and pieces when they fit.
           {__LINE__, 4096, 4096, 3, std::size_t{4096} * 3, 8, 5, 80},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    ImageHeader header;
    header.width = c.width;
    header.height = c.height;
    header.samples = c.samples;
    header.model = c.samples == 4 ? ColorModel::CMYK : c.samples == 3 ? ColorModel::RGB : ColorModel::Gray;
    EXPECT_EQ(rowsPerBand(header, c.outputRowBytes, c.block, c.piece), c.rows);
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
