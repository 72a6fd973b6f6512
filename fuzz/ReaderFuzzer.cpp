// Reader targets: arbitrary bytes through the TIFF or PNG reader (VX_FUZZ_READER_TIFF or _PNG),
// under the readers' own size limits. Only HostError may leave a reader; an image that comes out
// must hold exactly the samples its header announces, and reading it again gives the same image.
// TIFF pages after the first are read too, a few of them, each held to the same shape.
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
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "reader invariant broken: %s %s\n", what, detail);
  std::abort();
}

using Vornax::Host::Image;

Image read(const std::vector<std::uint8_t>& file) {
#if defined(VX_FUZZ_READER_TIFF)
  return Vornax::Host::readTiff(file);
#else
  return Vornax::Host::readPng(file);
#endif
}

void checkShape(const Image& image) {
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

Summary summarize(const Image& image) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.data.data()), image.data.size());
  return {image.width, image.height, image.samples, image.model, image.palette, std::hash<std::string_view>()(bytes)};
}

void readLaterPages(const std::vector<std::uint8_t>& file) {
#if defined(VX_FUZZ_READER_TIFF)
  const std::shared_ptr<Vornax::Host::ByteSource> source =
      Vornax::Host::ByteSource::fromMemory(file.data(), file.size());
  std::vector<std::string> warnings;
  const std::vector<std::uint64_t> pages = Vornax::Host::tiffPages(*source, warnings);
  for (std::size_t page = 1; page < pages.size() && page < 4; ++page) {
    try {
      const std::unique_ptr<Vornax::Host::ImageReader> reader = Vornax::Host::openTiffPage(source, pages[page]);
      checkShape(Vornax::Host::readWholeImage(*reader));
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
    Summary first;
    {
      const Image image = read(file);
      checkShape(image);
      first = summarize(image);
    }
    if (!(summarize(read(file)) == first)) fail("the same bytes read twice gave two images");
    readLaterPages(file);
  } catch (const Vornax::Host::HostError&) {
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
