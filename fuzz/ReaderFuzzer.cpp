// Reader targets: arbitrary bytes through the TIFF, PNG or JPEG reader (VX_FUZZ_READER_TIFF, _PNG
// or _JPEG), under the readers' own size limits. Only HostError may leave a reader; every row of
// an image that opens must read, and reading it again gives the same image. TIFF pages after the
// first are read too, a few of them, each held to the same shape.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ByteSource.h"
#include "host/Image.h"
#include "host/ImageReader.h"
#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "reader invariant broken: %s %s\n", what, detail);
  std::abort();
}

using Vornax::Host::ImageHeader;
using Vornax::Host::ImageReader;

std::unique_ptr<ImageReader> open(const std::vector<std::uint8_t>& file) {
  auto source = Vornax::Host::ByteSource::fromMemory(file.data(), file.size());
#if defined(VX_FUZZ_READER_TIFF)
  return Vornax::Host::openTiff(source);
#elif defined(VX_FUZZ_READER_JPEG)
  return Vornax::Host::openJpeg(source);
#else
  return Vornax::Host::openPng(source);
#endif
}

void checkShape(const ImageHeader& header) {
  if (header.width <= 0 || header.height <= 0) fail("an image without pixels was answered");
  if (header.samples < header.colorChannels()) fail("fewer samples than colour channels");
  if (header.model == Vornax::Host::ColorModel::Palette && (header.palette.empty() || header.palette.size() % 3 != 0))
    fail("a palette image without RGB entries");
}

// What two reads of the same bytes must agree on; the samples by digest.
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

// Reads in bands, as vxconvert does, so the memory taken is a band's whatever the image's size:
// whole blocks where they fit in 16 MiB, else the reader's rows one band at a time.
Summary readAll(ImageReader& reader) {
  const ImageHeader& header = reader.header();
  checkShape(header);
  const std::size_t rowBytes = header.rowsBytes(1);
  const int block = std::max(1, reader.rowsPerBlock());
  const int fitting = static_cast<int>(std::max<std::size_t>(1, (std::size_t{16} << 20) / rowBytes));
  const int bandRows = std::min(header.height, fitting >= block ? fitting / block * block : fitting);
  Vornax::Host::SampleBuffer band(header.rowsBytes(bandRows));
  std::size_t digest = 0;
  for (int row = 0; row < header.height; row += bandRows) {
    const int rows = std::min(bandRows, header.height - row);
    reader.readRows(row, rows, band.data());
    const std::string_view bytes(reinterpret_cast<const char*>(band.data()), header.rowsBytes(rows));
    digest = digest * 1000003u ^ std::hash<std::string_view>()(bytes);
  }
  return {header.width, header.height, header.samples, header.model, header.palette, digest};
}

Summary readAll(const std::vector<std::uint8_t>& file) { return readAll(*open(file)); }

void readLaterPages(const std::vector<std::uint8_t>& file) {
#if defined(VX_FUZZ_READER_TIFF)
  const std::shared_ptr<Vornax::Host::ByteSource> source =
      Vornax::Host::ByteSource::fromMemory(file.data(), file.size());
  std::vector<std::string> warnings;
  const std::vector<std::uint64_t> pages = Vornax::Host::tiffPages(*source, warnings);
  for (std::size_t page = 1; page < pages.size() && page < 4; ++page) {
    try {
      readAll(*Vornax::Host::openTiffPage(source, pages[page]));
    } catch (const Vornax::Host::HostError&) {
    }
  }
#else
  (void)file;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  try {
    const Summary first = readAll(file);
    if (!(readAll(file) == first)) fail("the same bytes read twice gave two images");
    readLaterPages(file);
  } catch (const Vornax::Host::HostError&) {
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
