// Reader targets: arbitrary bytes through the TIFF or PNG reader (VX_FUZZ_READER_TIFF or _PNG),
// under the readers' own size limits. Only HostError may leave a reader; an image that comes out
// must hold exactly the samples its header announces, and reading it again gives the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "host/Image.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  try {
    const Image first = read(file);
    checkShape(first);
    const Image second = read(file);
    if (second.data != first.data || second.width != first.width || second.height != first.height ||
        second.model != first.model || second.samples != first.samples || second.palette != first.palette)
      fail("the same bytes read twice gave two images");
  } catch (const Vornax::Host::HostError&) {
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
