/*
 * Builds seed files in memory by passing a handful of small example images through the host's
 * TIFF, PNG and JPEG writers. Each public function makes the image list afresh, crosses it with a
 * few sets of write options and returns the encoded files. The TIFF and PNG loops skip a pairing
 * that the writer refuses with HostError, while the JPEG loop filters its images beforehand. The
 * two-page TIFF needs a writer on a file descriptor, so it goes to a memory file and is read back.
 */
#include "fuzz/HostSeeds.h"

#include <sys/mman.h>
#include <unistd.h>

#include "host/ExampleImages.h"
#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace Vornax {
namespace Fuzz {

using namespace Host;

namespace {

// Small images from the example generator, so every seed decodes in microseconds.
std::vector<Image> images() {
  std::vector<Image> list = {makeCmykChart(16, 12), makeRgbPattern(16, 12), makePaletteStripes(16, 8),
                             makeYiqSignal(12, 8), makeFloatGradient(16, 4, -0.5f, 1.5f)};
  Image grey = blankImage(9, 7, ColorModel::Gray, true);
  // The cast wraps modulo 256, so the ramp starts again instead of saturating: k = 8 gives 232 and
  // k = 9 gives 261 - 256 = 5.
  for (std::size_t k = 0; k < grey.data.size(); ++k) grey.data[k] = static_cast<std::uint8_t>(k * 29);
  list.push_back(grey);
  return list;
}

// A file of two pages (8-bit, interleaved), through the host's own TIFF writer.
std::vector<std::uint8_t> pagesTiff(const Image& first, const Image& second) {
  const int fd = memfd_create("seed", 0);
  // An empty result stands for failure, here and after a short read below; tiffSeeds then leaves
  // this seed out.
  if (fd < 0) return {};
  std::vector<std::uint8_t> file;
  {
    // The inner scope destroys the writer before the file is measured and read back.
    WriteOptions options;
    // The second page's shape is announced before the writer exists; its rows may follow only
    // after startPage.
    options.laterPages = {{second.width, second.height, second.samples, Compression::Deflate}};
    const std::unique_ptr<ImageWriter> writer = createTiffWriter(fd, first, options);
    EncodedBand band;
    writer->encode(0, first.height, first.data.data(), nullptr, band);
    writer->write(band);
    writer->startPage(second, {});
    writer->encode(0, second.height, second.data.data(), nullptr, band);
    writer->write(band);
    writer->finish();
  }
  // Seeking to the end gives the length; pread then reads from offset 0 whatever the file position
  // is.
  const off_t size = lseek(fd, 0, SEEK_END);
  file.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (pread(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) file.clear();
  close(fd);
  return file;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> tiffSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const Image& image : images()) {
    for (const TiffWriteOptions& options :
         {TiffWriteOptions{}, TiffWriteOptions{true, 16, 0, false}, TiffWriteOptions{false, 16, 3, true}}) {
      try {
        seeds.push_back(writeTiff(image, options));
      } catch (const HostError&) {
        // a layout the writer does not offer for this image
      }
    }
  }
  try {
    const std::vector<std::uint8_t> pages = pagesTiff(makeCmykChart(16, 12), makeRgbPattern(12, 16));
    if (!pages.empty()) seeds.push_back(pages);
  } catch (const HostError&) {
  }
  return seeds;
}

std::vector<std::vector<std::uint8_t>> pngSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const Image& image : images()) {
    for (bool interlaced : {false, true}) {
      try {
        seeds.push_back(writePng(image, interlaced));
      } catch (const HostError&) {
        // CMYK and float images have no PNG form
      }
    }
  }
  return seeds;
}

std::vector<std::vector<std::uint8_t>> jpegSeeds() {
  // libjpeg's names, without its header: JCS_GRAYSCALE 1, JCS_RGB 2, JCS_YCbCr 3, JCS_CMYK 4, JCS_YCCK 5.
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const Image& image : images()) {
    if (image.format != SampleFormat::UInt8 || image.alpha || image.model == ColorModel::Palette) continue;
    std::vector<JpegWriteOptions> choices = {JpegWriteOptions{}};
    JpegWriteOptions progressive;
    progressive.progressive = true;
    progressive.subsampling = Subsampling::S420;
    progressive.orientation = 6;
    choices.push_back(progressive);
    JpegWriteOptions restarts;
    restarts.restartRows = 1;
    restarts.subsampling = Subsampling::S422;
    choices.push_back(restarts);
    JpegWriteOptions other;
    // 2 stores RGB as it is. A grey image is given 5 here too, but its options are not added to
    // the list.
    other.storedSpace = image.model == ColorModel::RGB ? 2 : 5;
    other.adobeMarker = image.model != ColorModel::CMYK;
    if (image.model != ColorModel::Gray) choices.push_back(other);
    for (const JpegWriteOptions& options : choices) {
      // A copy for each file keeps the made-up profile out of the other files written from the
      // same image.
      Image copy = image;
      if (options.orientation) copy.iccProfile.assign(300, 7);  // carried as it is: no parse
      seeds.push_back(writeJpeg(copy, options));
    }
  }
  return seeds;
}

}  // namespace Fuzz
}  // namespace Vornax
