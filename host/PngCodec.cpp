#include "host/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace Vornax {
namespace Host {
namespace {

constexpr png_uint_32 kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxChunks = 1000;
// PNG stores 16-bit samples big-endian; ours are native.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Lives in the caller's frame, outside the functions that call setjmp, so that libpng's longjmp
// skips no destructor.
struct PngContext {
  const std::vector<std::uint8_t>* input = nullptr;
  std::size_t position = 0;
  std::vector<std::uint8_t>* output = nullptr;
  std::vector<std::string>* warnings = nullptr;
  char error[256] = {0};
};

void onError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->error, sizeof context->error, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context->warnings) context->warnings->push_back(std::string("PNG: ") + (message ? message : ""));
}

void readData(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (context->input->size() - context->position < length) png_error(png, "file is truncated");
  std::memcpy(data, context->input->data() + context->position, length);
  context->position += length;
}

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), data, data + length);
}

void flushData(png_structp) {}

// libpng sizes some chunk buffers from the declared length before reading the data, so a few
// bytes could claim gigabytes; no chunk of a whole file can be longer than what remains of it.
bool chunkRunsPastTheEnd(const std::vector<std::uint8_t>& file) {
  std::size_t position = 8;
  while (file.size() - position >= 8) {
    const std::uint8_t* chunk = file.data() + position;
    const std::size_t length =
        std::size_t{chunk[0]} << 24 | std::size_t{chunk[1]} << 16 | std::size_t{chunk[2]} << 8 | chunk[3];
    if (length > file.size() - position - 8) return true;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) return false;
    position += 8 + length;
    if (file.size() - position < 4) return false;  // a missing checksum is libpng's to report
    position += 4;
  }
  return false;
}

struct PngHeader {
  png_uint_32 width, height;
  int depth, colorType, interlace;
};

// Returns false after a libpng error (its text in context.error) or when `check` rejects the
// header. Row storage is sized by the caller's callback between the header and the pixels.
template <typename Sizer>
bool decode(png_structp png, png_infop info, PngContext& context, PngHeader& header, Image& image, Sizer&& size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &context, readData);
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxChunks);
  png_read_info(png, info);
  int filter = 0, compression = 0;
  png_get_IHDR(png, info, &header.width, &header.height, &header.depth, &header.colorType, &header.interlace,
               &compression, &filter);
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) && count > 0) {
      image.palette.resize(static_cast<std::size_t>(count) * 3);
      for (int i = 0; i < count; ++i) {
        image.palette[3 * i] = entries[i].red;
        image.palette[3 * i + 1] = entries[i].green;
        image.palette[3 * i + 2] = entries[i].blue;
      }
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha && alphaCount > 0)
      image.paletteAlpha.assign(alpha, alpha + alphaCount);
  }
  if (header.depth < 8) png_set_packing(png);
  if (header.depth == 16 && kLittleEndian) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_bytepp rows = size();
  if (!rows) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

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
  png_write_info(png, info);
  if (image.bits < 8) png_set_packing(png);
  if (image.bits == 16 && kLittleEndian) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool looksLikePng(const std::uint8_t* head, std::size_t size) {
  return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

Image readPng(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings) {
  if (!looksLikePng(file)) throw HostError("not a PNG file");
  if (chunkRunsPastTheEnd(file)) throw HostError("PNG chunk runs past the end of the file");
  PngContext context;
  context.input = &file;
  context.warnings = warnings;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw HostError("out of memory");
  }
  Image image;
  PngHeader header{};
  std::vector<png_bytep> rows;
  std::string sizeError;
  const bool ok = decode(png, info, context, header, image, [&]() -> png_bytepp {
    try {
      switch (header.colorType) {
        case PNG_COLOR_TYPE_GRAY:
          image.model = ColorModel::Gray;
          image.samples = 1;
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          image.model = ColorModel::Gray;
          image.samples = 2;
          image.alpha = true;
          break;
        case PNG_COLOR_TYPE_RGB:
          image.model = ColorModel::RGB;
          image.samples = 3;
          break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          image.model = ColorModel::RGB;
          image.samples = 4;
          image.alpha = true;
          break;
        case PNG_COLOR_TYPE_PALETTE:
          image.model = ColorModel::Palette;
          image.samples = 1;
          break;
        default:
          throw HostError("unsupported PNG colour type");
      }
      image.bits = header.depth;
      image.format = header.depth == 16 ? SampleFormat::UInt16 : SampleFormat::UInt8;
      checkWholeImageSize(header.width, header.height, image.samples, image.elementSize());
      image.width = static_cast<int>(header.width);
      image.height = static_cast<int>(header.height);
      image.data.assign(image.elementCount() * static_cast<std::size_t>(image.elementSize()), 0);
      const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.samples * image.elementSize();
      rows.resize(static_cast<std::size_t>(image.height));
      for (int y = 0; y < image.height; ++y) rows[y] = image.data.data() + static_cast<std::size_t>(y) * rowBytes;
      return rows.data();
    } catch (const std::exception& e) {
      sizeError = e.what();
      return nullptr;
    }
  });
  png_destroy_read_struct(&png, &info, nullptr);
  if (!sizeError.empty()) throw HostError(sizeError);
  if (!ok) throw HostError(std::string("PNG: ") + context.error);
  image.layout = header.interlace == PNG_INTERLACE_ADAM7 ? "interlaced" : "not interlaced";
  if (image.model == ColorModel::Palette) checkPaletteIndices(image);
  return image;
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
  if (image.planar || image.format == SampleFormat::Float32 || image.samples != image.colorChannels() + image.alpha)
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
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.samples * image.elementSize();
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.data.data()) + static_cast<std::size_t>(y) * rowBytes;
  std::vector<png_color> entries(image.palette.size() / 3);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
  const bool ok = encode(png, info, context, image, colorType, interlaced, rows.data(), entries);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw HostError(std::string("PNG: ") + context.error);
  return bytes;
}

}  // namespace Host
}  // namespace Vornax
