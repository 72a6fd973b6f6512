// Reader targets: arbitrary bytes through the TIFF, PNG or JPEG reader (VX_FUZZ_READER_TIFF, _PNG
// or _JPEG), under the readers' own size limits. Only HostError may leave a reader; an image that comes out
// must hold exactly the samples its header announces, and reading it again gives the same image.
// JPEG is read a band at a time, as conversions read it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string_view>
#include <vector>

#include "host/ByteSource.h"
#include "host/Image.h"
#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "reader invariant broken: %s %s\n", what, detail);
  std::abort();
}

using Vornax::Host::Image;

[[maybe_unused]] Image read(const std::vector<std::uint8_t>& file) {
#if defined(VX_FUZZ_READER_TIFF)
  return Vornax::Host::readTiff(file);
#else
  return Vornax::Host::readPng(file);
#endif
}

[[maybe_unused]] void checkShape(const Image& image) {
  if (image.width <= 0 || image.height <= 0) fail("an image without pixels was answered");
  if (image.samples < image.colorChannels()) fail("fewer samples than colour channels");
  if (image.data.size() != image.elementCount() * static_cast<std::size_t>(image.elementSize()))
    fail("the samples do not fill the announced size");
  if (image.model == Vornax::Host::ColorModel::Palette) {
    if (image.palette.empty() || image.palette.size() % 3 != 0) fail("a palette image without RGB entries");
    Vornax::Host::checkPaletteIndices(image);
  }
}

// What two reads of the same bytes must agree on; the samples by digest, so that only one image
// of up to the readers' size limit is held at a time.
struct Summary {
  int width, height, samples;
  Vornax::Host::ColorModel model;
  std::vector<std::uint8_t> palette;
  std::size_t digest;
  bool operator==(const Summary& o) const {
    return width == o.width && height == o.height && samples == o.samples && model == o.model && palette == o.palette &&
           digest == o.digest;
  }
};

[[maybe_unused]] Summary summarize(const Image& image) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.data.data()), image.data.size());
  return {image.width, image.height, image.samples, image.model, image.palette, std::hash<std::string_view>()(bytes)};
}

#if defined(VX_FUZZ_READER_JPEG)
// A few bytes of JPEG header declare up to 65500x65500 pixels, decoded in bands: read as a
// conversion reads, a band at a time, so that the reader's own limits are what bound memory.
Summary readInBands(const std::vector<std::uint8_t>& file) {
  using namespace Vornax::Host;
  std::unique_ptr<ImageReader> reader = openJpeg(ByteSource::fromMemory(file.data(), file.size()));
  const ImageHeader& header = reader->header();
  if (header.width <= 0 || header.height <= 0) fail("an image without pixels was answered");
  if (header.samples != header.colorChannels() || header.format != SampleFormat::UInt8)
    fail("a JPEG answered other than 8-bit colour samples");
  const int bandRows = 64;
  SampleBuffer band(header.rowsBytes(std::min(bandRows, header.height)));
  std::size_t digest = 0;
  for (int row = 0; row < header.height; row += bandRows) {
    const int rows = std::min(bandRows, header.height - row);
    reader->readRows(row, rows, band.data());
    const std::string_view bytes(reinterpret_cast<const char*>(band.data()), header.rowsBytes(rows));
    digest = digest * 1000003u ^ std::hash<std::string_view>()(bytes);
  }
  return {header.width, header.height, header.samples, header.model, {}, digest};
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  try {
#if defined(VX_FUZZ_READER_JPEG)
    if (!(readInBands(file) == readInBands(file))) fail("the same bytes read twice gave two images");
#else
    Summary first;
    {
      const Image image = read(file);
      checkShape(image);
      first = summarize(image);
    }
    if (!(summarize(read(file)) == first)) fail("the same bytes read twice gave two images");
#endif
  } catch (const Vornax::Host::HostError&) {
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
