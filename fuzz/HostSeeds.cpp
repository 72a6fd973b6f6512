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
  for (std::size_t k = 0; k < grey.data.size(); ++k) grey.data[k] = static_cast<std::uint8_t>(k * 29);
  list.push_back(grey);
  Image indexed = makePaletteStripes(16, 8);  // with an alpha sample after each index
  Image withAlpha = indexed;
  withAlpha.samples = 2;
  withAlpha.alpha = true;
  withAlpha.data.resize(indexed.data.size() * 2);
  for (std::size_t p = 0; p < indexed.data.size(); ++p) {
    withAlpha.data[2 * p] = indexed.data[p];
    withAlpha.data[2 * p + 1] = static_cast<std::uint8_t>(p * 37);
  }
  list.push_back(withAlpha);
  return list;
}

// The same samples called YCbCr (2x2 subsampled, by default): the strips hold more than the rows
// need, and the YCbCr reader gets its seeds. Little-endian classic TIFF only; else nothing.
std::vector<std::uint8_t> calledYCbCr(std::vector<std::uint8_t> file) {
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(file[at] | file[at + 1] << 8); };
  if (file.size() < 8 || file[0] != 'I' || u16(2) != 42) return {};
  const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::size_t>(file[7]) << 24;
  for (std::size_t i = 0; ifd + 2 + 12 * i + 12 <= file.size() && i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != 262) continue;
    file[entry + 8] = 6;
    file[entry + 9] = 0;
    return file;
  }
  return {};
}

// A file of two pages (8-bit, interleaved), through the host's own TIFF writer.
std::vector<std::uint8_t> pagesTiff(const Image& first, const Image& second) {
  const int fd = memfd_create("seed", 0);
  if (fd < 0) return {};
  std::vector<std::uint8_t> file;
  {
    WriteOptions options;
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
        if (image.model == ColorModel::RGB && image.format == SampleFormat::UInt8 && !image.planar) {
          std::vector<std::uint8_t> ycbcr = calledYCbCr(seeds.back());
          if (!ycbcr.empty()) seeds.push_back(std::move(ycbcr));
        }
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
    other.storedSpace = image.model == ColorModel::RGB ? 2 : 5;
    other.adobeMarker = image.model != ColorModel::CMYK;
    if (image.model != ColorModel::Gray) choices.push_back(other);
    for (const JpegWriteOptions& options : choices) {
      Image copy = image;
      if (options.orientation) copy.iccProfile.assign(300, 7);  // carried as it is: no parse
      seeds.push_back(writeJpeg(copy, options));
    }
  }
  return seeds;
}

}  // namespace Fuzz
}  // namespace Vornax
