// End to end: bytes read as an image, converted to every destination the host offers (and to
// palette indices), then written to memory in both formats. Only HostError and our own exceptions
// may stop a step; a conversion gives an image of the input's size, the same with two bands of
// rows as with one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "contract/Exception.h"
#include "host/BandConverter.h"
#include "host/FileIO.h"
#include "host/Image.h"
#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"
#include "plugin/Trans.h"

namespace {

using namespace Vornax::Host;

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "end-to-end invariant broken: %s %s\n", what, detail);
  std::abort();
}

// Large images are the readers' business; converting them would only slow the search down.
constexpr std::size_t maxConvertedPixels = std::size_t{1} << 16;

void convertAndWrite(const Image& image, ConversionRequest request) {
  ConversionPlan plan;
  try {
    plan = planConversion(image, request);
  } catch (const HostError&) {
    return;  // no route for this pair
  }
  Image out;
  try {
    out = runConversion(image, plan, request);
  } catch (const HostError&) {
    return;
  } catch (const Vornax::Exception&) {
    return;
  }
  if (out.width != image.width || out.height != image.height) fail("the conversion changed the image size");
  if (out.data.size() != out.elementCount() * static_cast<std::size_t>(out.elementSize()))
    fail("the converted samples do not fill the image");
  request.threads = 2;
  const Image banded = runConversion(image, plan, request);
  if (banded.data != out.data) fail("two bands of rows converted differently from one");
  for (FileFormat format : {FileFormat::TIFF, FileFormat::PNG, FileFormat::JPEG}) {
    try {
      const std::vector<std::uint8_t> file = format == FileFormat::TIFF  ? writeTiff(out)
                                             : format == FileFormat::PNG ? writePng(out)
                                                                         : writeJpeg(out);
      if (file.empty()) fail("an empty file was written");
    } catch (const HostError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Vornax::Trans::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    Image image;
    try {
      image = decodeImage(std::vector<std::uint8_t>(data, data + size));
    } catch (const HostError&) {
      return 0;
    }
    if (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) > maxConvertedPixels) return 0;
    for (Space to : {Space::RGB, Space::Gray, Space::CMYK, Space::YIQ, Space::YIQK}) {
      ConversionRequest request;
      request.to = to;
      convertAndWrite(image, request);
    }
    ConversionRequest indexed;
    indexed.to = Space::RGB;
    indexed.palette = webPalette();
    indexed.windowWidth = 100.0f;
    indexed.windowCenter = 90.0f;
    convertAndWrite(image, indexed);
    indexed.dither = Dither::Diffusion;  // its error carried from the first band into the second
    convertAndWrite(image, indexed);
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
