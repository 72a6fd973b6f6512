/*
 * Encodes a whole image in memory as a PNG through libpng, converts resolutions to pHYs values,
 * and reads a PNG by way of the row reader. writePng checks the layout, owns the buffers and the
 * libpng structures, and calls encode once. The callbacks share a PngContext: bytes are appended
 * to its output, and an error leaves its text there and jumps back into encode, which returns
 * false so that writePng can free the structures before it throws.
 */
#include "host/PngCodec.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace Vornax {
namespace Host {
namespace {

// PNG stores 16-bit samples big-endian; ours are native.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Lives in the caller's frame, outside the functions that call setjmp, so that libpng's longjmp
// skips no destructor.
struct PngContext {
  std::vector<std::uint8_t>* output = nullptr;
  std::vector<std::string>* warnings = nullptr;
  char error[256] = {0};
};

// The text is copied before the jump because it may lie in a stack frame the jump abandons. The
// handler must not return: libpng counts on control leaving the failed call here.
void onError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->error, sizeof context->error, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context->warnings) context->warnings->push_back(std::string("PNG: ") + (message ? message : ""));
}

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), data, data + length);
}

// Memory needs no flushing, but a null pointer would make libpng install its default, which treats
// the io pointer as a FILE*.
void flushData(png_structp) {}

bool encode(png_structp png, png_infop info, PngContext& context, const Image& image, int colorType, bool interlaced,
            png_bytepp rows, std::vector<png_color>& entries) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &context, writeData, flushData);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.bits,
               colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    if (!image.paletteAlpha.empty())
      png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
  }
  // On a palette image tRNS already carries the entries' alpha. A key has one value for gray or
  // three for RGB, so a key whose size is not 1 must hold three.
  if (!image.colorKey.empty() && colorType != PNG_COLOR_TYPE_PALETTE) {
    png_color_16 key{};
    if (image.colorKey.size() == 1) {
      key.gray = image.colorKey[0];
    } else {
      key.red = image.colorKey[0];
      key.green = image.colorKey[1];
      key.blue = image.colorKey[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (const std::optional<PngResolution> phys = pngResolution(image.resolution))
    png_set_pHYs(png, info, phys->x, phys->y, phys->metre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
  if (!image.iccProfile.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, image.iccProfile.data(),
                 static_cast<png_uint_32>(image.iccProfile.size()));
  // Writes the chunks that precede the pixels, so palette, key, resolution and profile have to be
  // set by now; packing and swapping act on rows and are set after it.
  png_write_info(png, info);
  if (image.bits < 8) png_set_packing(png);
  if (image.bits == 16 && kLittleEndian) png_set_swap(png);
  // Runs the Adam7 passes itself when interlacing is on, which is why it gets pointers to the
  // whole image's rows.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<PngResolution> pngResolution(const ImageHeader::Resolution& resolution) {
  // Written as a negated test so that NaN is refused along with zero and negatives.
  if (!(resolution.x > 0 && resolution.y > 0)) return std::nullopt;
  PngResolution phys;
  phys.metre = resolution.unit != ImageHeader::ResolutionUnit::None;
  // 300 per inch is 300 / 0.0254 = 11811.02, stored as 11811.
  auto perMetre = [&](double v) {
    switch (resolution.unit) {
      case ImageHeader::ResolutionUnit::Centimetre:
        return v * 100.0;
      case ImageHeader::ResolutionUnit::Inch:
        return v / 0.0254;
      case ImageHeader::ResolutionUnit::None:
        break;
    }
    return v;
  };
  const double x = std::round(perMetre(resolution.x)), y = std::round(perMetre(resolution.y));
  constexpr double kTop = 2147483647.0;
  // Checked after rounding and before the casts: 0.5 becomes 1 and passes, 0.4 becomes 0 and is
  // refused, as is infinity, which no integer could hold.
  if (!(x >= 1 && x <= kTop && y >= 1 && y <= kTop)) return std::nullopt;
  phys.x = static_cast<std::uint32_t>(x);
  phys.y = static_cast<std::uint32_t>(y);
  return phys;
}

bool looksLikePng(const std::uint8_t* head, std::size_t size) { return size >= 8 && png_sig_cmp(head, 0, 8) == 0; }

Image readPng(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings) {
  const std::unique_ptr<ImageReader> reader = openPng(ByteSource::fromMemory(file.data(), file.size()));
  return readWholeImage(*reader, warnings);
}

std::vector<std::uint8_t> writePng(const Image& image, bool interlaced) {
  int colorType = 0;
  switch (image.model) {
    case ColorModel::Gray:
      colorType = image.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
      break;
    case ColorModel::RGB:
      colorType = image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
      break;
    case ColorModel::Palette:
      colorType = PNG_COLOR_TYPE_PALETTE;
      break;
    case ColorModel::CMYK:
      throw HostError("CMYK output needs TIFF");
  }
  // alpha adds 0 or 1: RGB with alpha needs 3 + 1 = 4 samples, and extra channels are refused.
  if (image.planar || (image.format != SampleFormat::UInt8 && image.format != SampleFormat::UInt16) ||
      image.samples != image.colorChannels() + image.alpha)
    throw HostError("PNG cannot hold this layout");
  std::vector<std::uint8_t> bytes;
  PngContext context;
  context.output = &bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw HostError("out of memory");
  }
  // Samples below 8 bits still take a whole element each here; encode has libpng pack them.
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.samples * image.elementSize();
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.data.data()) + static_cast<std::size_t>(y) * rowBytes;
  std::vector<png_color> entries(image.palette.size() / 3);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
  const bool ok = encode(png, info, context, image, colorType, interlaced, rows.data(), entries);
  // Runs on success and failure alike; the error text is in context, not in the freed structures,
  // so it can still be read below.
  png_destroy_write_struct(&png, &info);
  if (!ok) throw HostError(std::string("PNG: ") + context.error);
  return bytes;
}

}  // namespace Host
}  // namespace Vornax
