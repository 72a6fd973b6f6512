// One file's bands through the pool, in this process, with a reader and a writer that check what
// they are given: bands in order at the writer, the right row above each band, the bytes of one
// band on one thread, and a failure anywhere ending the file without a hang.

#include <unistd.h>

#include <atomic>

#include "host/FileConversion.h"
#include "host/Plugin.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

// Rows of an image in memory, in order or in any order; it fails at `failAtRow` if set.
class MemoryReader : public ImageReader {
 public:
  MemoryReader(const Image& image, bool randomAccess, int failAtRow = -1)
      : image_(image), randomAccess_(randomAccess), failAtRow_(failAtRow) {
    header_ = image;
  }
  bool randomAccess() const override { return randomAccess_; }
  void readRows(int firstRow, int rows, std::uint8_t* samples) override {
    if (!randomAccess_) {
      EXPECT_EQ(firstRow, nextRow_) << "rows out of order";
      nextRow_ = firstRow + rows;
    }
    if (failAtRow_ >= firstRow && failAtRow_ < firstRow + rows)
      throw HostError("cannot read row " + std::to_string(failAtRow_));
    const std::size_t row = image_.rowsBytes(1);
    std::memcpy(samples, image_.data.data() + firstRow * row, rows * row);
  }

 private:
  const Image& image_;
  bool randomAccess_;
  int failAtRow_;
  int nextRow_ = 0;
};

// Encodes a band as its rows followed by the row above (or nothing); writes them in order.
class RecordingWriter : public ImageWriter {
 public:
  RecordingWriter(std::size_t rowBytes, bool needsAbove, int failAtBand = -1)
      : rowBytes_(rowBytes), needsAbove_(needsAbove), failAtBand_(failAtBand) {}
  bool needsRowAbove() const override { return needsAbove_; }
  void encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t* above,
              EncodedBand& out) const override {
    out.bytes.assign(samples, samples + rows * rowBytes_);
    out.pieces = {static_cast<std::size_t>(firstRow)};
    out.scratch.clear();
    if (above) out.scratch.assign(above, above + rowBytes_);
    EXPECT_EQ(above != nullptr, needsAbove_ && firstRow > 0) << "band at row " << firstRow;
  }
  void write(const EncodedBand& band) override {
    if (written_++ == failAtBand_) throw HostError("cannot write: disk full");
    const std::size_t firstRow = band.pieces.at(0);
    EXPECT_EQ(firstRow * rowBytes_, bytes.size()) << "bands out of order";
    if (!band.scratch.empty() && bytes.size() >= rowBytes_) {
      EXPECT_TRUE(std::equal(band.scratch.begin(), band.scratch.end(), bytes.end() - rowBytes_))
          << "wrong row above the band at row " << firstRow;
    }
    bytes.insert(bytes.end(), band.bytes.begin(), band.bytes.end());
  }
  void finish() override { finished = true; }

  std::vector<std::uint8_t> bytes;
  bool finished = false;

 private:
  std::size_t rowBytes_;
  bool needsAbove_;
  int failAtBand_;
  int written_ = 0;
};

Image rgbImage(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = ColorModel::RGB;
  image.samples = 3;
  image.data.resize(image.rowsBytes(height));
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return image;
}

// Diffused to a palette too: the error is handed from band to band on the pool.
TEST(BandFlowTest, EveryPoolAndReaderGivesTheBytesOfOneThread) {
  loadPluginOnce();
  const Image image = rgbImage(37, 211);
  ConversionRequest gray;
  gray.to = Space::Gray;
  ConversionRequest diffused;
  diffused.palette = webPalette();
  diffused.dither = Dither::Diffusion;
  for (const ConversionRequest& request : {gray, diffused}) {
    const ConversionPlan plan = planConversion(image, request);
    const BandConverter converter(image, plan, request.palette);
    const Image expected = runConversion(image, plan, request);
    for (int threads : {0, 1, 2, 8})
      for (bool randomAccess : {false, true})
        for (bool needsAbove : {false, true})
          for (int bandRows : {1, 7, 211}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, random access " << randomAccess << ", above "
                                              << needsAbove << ", " << bandRows << " rows");
            std::unique_ptr<WorkerPool> pool = threads ? std::make_unique<WorkerPool>(threads) : nullptr;
            Credits credits(3);
            RunResources resources{pool.get(), &credits, threads + 2, {}};
            MemoryReader reader(image, randomAccess);
            RecordingWriter writer(converter.outputRowBytes(), needsAbove);
            convertBands(reader, converter, writer, bandRows, resources);
            EXPECT_TRUE(writer.finished);
            EXPECT_TRUE(writer.bytes == std::vector<std::uint8_t>(expected.data.begin(), expected.data.end()));
          }
  }
}

// Diffused too: the bands waiting for a failed band's error give up.
TEST(BandFlowTest, AFailureEndsTheFileWithItsMessage) {
  loadPluginOnce();
  const Image image = rgbImage(16, 300);
  ConversionRequest copy, diffused;
  diffused.palette = webPalette();
  diffused.dither = Dither::Diffusion;
  for (const ConversionRequest& request : {copy, diffused}) {
    const ConversionPlan plan = planConversion(image, request);
    const BandConverter converter(image, plan, request.palette);
    struct Case {
      int line;
      int failAtRow, failAtBand;
      const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {__LINE__, 0, -1, "cannot read row 0"},
             {__LINE__, 157, -1, "cannot read row 157"},
             {__LINE__, 299, -1, "cannot read row 299"},
             {__LINE__, -1, 0, "cannot write: disk full"},
             {__LINE__, -1, 20, "cannot write: disk full"},
         })
      for (int threads : {0, 1, 4})
        for (bool randomAccess : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "case at line " << c.line << ", " << threads << " threads");
          std::unique_ptr<WorkerPool> pool = threads ? std::make_unique<WorkerPool>(threads) : nullptr;
          RunResources resources{pool.get(), nullptr, threads + 2, {}};
          MemoryReader reader(image, randomAccess, c.failAtRow);
          RecordingWriter writer(converter.outputRowBytes(), true, c.failAtBand);
          try {
            convertBands(reader, converter, writer, 10, resources);
            ADD_FAILURE() << "no failure";
          } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), c.message);
          }
          EXPECT_FALSE(writer.finished);
        }
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
