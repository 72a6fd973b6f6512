#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host/PngCodec.h"

namespace Vornax {
namespace Host {
namespace {

constexpr png_uint_32 kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxChunks = 1000;
constexpr std::size_t kReadBufferBytes = 64 << 10;
// PNG stores 16-bit samples big-endian; ours are native.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

class PngReader;

// What libpng's callbacks reach: plain data inside the reader, outside the functions that call
// setjmp, so that libpng's longjmp skips no destructor. libpng reads through a buffer of the
// source, never the whole file.
struct PngStream {
  const ByteSource* source = nullptr;
  PngReader* reader = nullptr;  // takes the warnings
  std::uint64_t next = 0;       // file offset of the next byte libpng asks for
  std::uint64_t bufferStart = 0;
  std::size_t bufferSize = 0;
  std::uint8_t buffer[kReadBufferBytes];
  char error[256] = {0};      // libpng's text
  char readError[256] = {0};  // the source's own failure, reported as it is
};

void warnOf(PngReader& reader, const char* message) noexcept;

void onError(png_structp png, png_const_charp message) {
  auto* stream = static_cast<PngStream*>(png_get_error_ptr(png));
  std::snprintf(stream->error, sizeof stream->error, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  warnOf(*static_cast<PngStream*>(png_get_error_ptr(png))->reader, message ? message : "");
}

// False when the file ends first or cannot be read (then with the reason in readError).
bool take(PngStream& stream, std::uint8_t* to, std::size_t length) noexcept {
  try {
    while (length > 0) {
      if (stream.next < stream.bufferStart || stream.next >= stream.bufferStart + stream.bufferSize) {
        if (length >= kReadBufferBytes) return stream.source->read(stream.next, to, length) == length;
        stream.bufferStart = stream.next;
        stream.bufferSize = stream.source->read(stream.next, stream.buffer, kReadBufferBytes);
        if (stream.bufferSize == 0) return false;
      }
      const std::size_t at = static_cast<std::size_t>(stream.next - stream.bufferStart);
      const std::size_t n = std::min(length, stream.bufferSize - at);
      std::memcpy(to, stream.buffer + at, n);
      to += n;
      length -= n;
      stream.next += n;
    }
    return true;
  } catch (const std::exception& e) {
    std::snprintf(stream.readError, sizeof stream.readError, "%s", e.what());
    return false;
  }
}

void readData(png_structp png, png_bytep data, png_size_t length) {
  auto* stream = static_cast<PngStream*>(png_get_io_ptr(png));
  if (!take(*stream, data, length)) png_error(png, "file is truncated");
}

// libpng sizes some chunk buffers from the declared length before reading the data, so a few
// bytes could claim gigabytes; no chunk can be longer than what remains of the file. Walks the
// chunk headers only, a small window at a time.
bool chunkRunsPastTheEnd(const ByteSource& source) {
  const std::uint64_t size = source.size();
  std::uint8_t window[512];
  std::uint64_t windowStart = 0;
  std::size_t windowSize = 0;
  std::uint64_t position = 8;
  while (size - position >= 8) {
    if (position < windowStart || position + 8 > windowStart + windowSize) {
      windowStart = position;
      windowSize = source.read(position, window, sizeof window);
      if (windowSize < 8) return false;  // the file shrank: libpng finds it truncated
    }
    const std::uint8_t* chunk = window + (position - windowStart);
    const std::uint64_t length =
        std::uint64_t{chunk[0]} << 24 | std::uint64_t{chunk[1]} << 16 | std::uint64_t{chunk[2]} << 8 | chunk[3];
    if (length > size - position - 8) return true;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) return false;
    position += 8 + length;
    if (size - position < 4) return false;  // a missing checksum is libpng's to report
    position += 4;
  }
  return false;
}

struct PngHeader {
  png_uint_32 width, height;
  int depth, colorType, interlace;
};

// The functions below call setjmp: nothing in their frames has a destructor. Each answers false
// after a libpng error, whose text is then in the stream.
bool readHeader(png_structp png, png_infop info, PngStream& stream, PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &stream, readData);
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxChunks);
  png_read_info(png, info);
  int filter = 0, compression = 0;
  png_get_IHDR(png, info, &header.width, &header.height, &header.depth, &header.colorType, &header.interlace,
               &compression, &filter);
  if (header.depth < 8) png_set_packing(png);
  if (header.depth == 16 && kLittleEndian) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool readRowsInto(png_structp png, std::uint8_t* samples, std::size_t rowBytes, int rows, bool last) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int y = 0; y < rows; ++y) png_read_row(png, samples + static_cast<std::size_t>(y) * rowBytes, nullptr);
  if (last) png_read_end(png, nullptr);
  return true;
}

bool readImageInto(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Owns libpng's structures, so that they go however the reader ends, also while it opens.
struct PngHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngHandle() { png_destroy_read_struct(&png, &info, nullptr); }
};

class PngReader : public ImageReader {
 public:
  explicit PngReader(std::shared_ptr<ByteSource> source) : source_(std::move(source)) {
    stream_.source = source_.get();
    stream_.reader = this;
    png_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &stream_, onError, onWarning);
    png_.info = png_.png ? png_create_info_struct(png_.png) : nullptr;
    if (!png_.info) throw HostError("out of memory");
    try {
      open();
    } catch (const HostError& e) {
      // Nobody can take the warnings of a reader that never opened: they go with the reason.
      throw HostError(withWarnings(e.what(), takeWarnings()));
    }
  }

  bool randomAccess() const override { return false; }

  void readRows(int firstRow, int rows, std::uint8_t* samples) override {
    if (!failure_.empty()) throw HostError(failure_);
    if (firstRow != nextRow_)
      throw HostError("PNG rows are read in order: row " + std::to_string(firstRow) + " asked for, row " +
                      std::to_string(nextRow_) + " next");
    if (rows <= 0 || rows > header_.height - firstRow) throw HostError("rows outside the image");
    const std::size_t rowBytes = header_.rowsBytes(1);
    const bool last = firstRow + rows == header_.height;
    if (interlaced_) {
      if (firstRow == 0) readWhole();
      std::memcpy(samples, whole_.data() + rowBytes * static_cast<std::size_t>(firstRow), header_.rowsBytes(rows));
      if (last) SampleBuffer().swap(whole_);
    } else if (!readRowsInto(png_.png, samples, rowBytes, rows, last)) {
      fail();
    }
    nextRow_ = firstRow + rows;
    if (header_.model == ColorModel::Palette) checkPaletteIndices(header_, samples, header_.rowsElements(rows));
  }

  void addWarning(const char* message) noexcept {
    try {
      warn(std::string("PNG: ") + message);
    } catch (...) {  // out of memory for a warning: the conversion may still succeed
    }
  }

 private:
  void open() {
    PngHeader png{};
    if (!readHeader(png_.png, png_.info, stream_, png)) fail();
    ImageHeader& h = header_;
    switch (png.colorType) {
      case PNG_COLOR_TYPE_GRAY:
        h.model = ColorModel::Gray;
        h.samples = 1;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        h.model = ColorModel::Gray;
        h.samples = 2;
        h.alpha = true;
        break;
      case PNG_COLOR_TYPE_RGB:
        h.model = ColorModel::RGB;
        h.samples = 3;
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        h.model = ColorModel::RGB;
        h.samples = 4;
        h.alpha = true;
        break;
      case PNG_COLOR_TYPE_PALETTE:
        h.model = ColorModel::Palette;
        h.samples = 1;
        break;
      default:
        throw HostError("unsupported PNG colour type");
    }
    h.bits = png.depth;
    h.format = png.depth == 16 ? SampleFormat::UInt16 : SampleFormat::UInt8;
    checkImageSize(png.width, png.height, h.samples, h.elementSize());
    h.width = static_cast<int>(png.width);
    h.height = static_cast<int>(png.height);
    if (png.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp entries = nullptr;
      int count = 0;
      if (png_get_PLTE(png_.png, png_.info, &entries, &count) && count > 0) {
        h.palette.resize(static_cast<std::size_t>(count) * 3);
        for (int i = 0; i < count; ++i) {
          h.palette[3 * i] = entries[i].red;
          h.palette[3 * i + 1] = entries[i].green;
          h.palette[3 * i + 2] = entries[i].blue;
        }
      }
      png_bytep alpha = nullptr;
      int alphaCount = 0;
      if (png_get_tRNS(png_.png, png_.info, &alpha, &alphaCount, nullptr) && alpha && alphaCount > 0)
        h.paletteAlpha.assign(alpha, alpha + alphaCount);
    }
    readMeaning(png.colorType);
    interlaced_ = png.interlace == PNG_INTERLACE_ADAM7;
    h.layout = interlaced_ ? "interlaced" : "not interlaced";
  }

  // The colour key, resolution and ICC profile, all from chunks before the first IDAT.
  void readMeaning(int colorType) {
    ImageHeader& h = header_;
    png_color_16p key = nullptr;
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB) &&
        png_get_tRNS(png_.png, png_.info, nullptr, nullptr, &key) && key) {
      if (colorType == PNG_COLOR_TYPE_GRAY)
        h.colorKey = {key->gray};
      else
        h.colorKey = {key->red, key->green, key->blue};
    }
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png_.png, png_.info, &x, &y, &unit) && x > 0 && y > 0) {
      // Metres become centimetres: one division, as exact as a double holds it.
      const bool metre = unit == PNG_RESOLUTION_METER;
      h.resolution.x = metre ? x / 100.0 : x;
      h.resolution.y = metre ? y / 100.0 : y;
      h.resolution.unit = metre ? ImageHeader::ResolutionUnit::Centimetre : ImageHeader::ResolutionUnit::None;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png_.png, png_.info, &name, &compression, &profile, &length) && profile && length > 0)
      h.iccProfile.assign(profile, profile + length);
  }

  // Adam7 spreads every row over seven passes: the whole image is decoded at once.
  void readWhole() {
    checkWholeImageSize(header_.width, header_.height, header_.samples, header_.elementSize());
    const std::size_t rowBytes = header_.rowsBytes(1);
    whole_.assign(header_.rowsBytes(header_.height), 0);
    std::vector<png_bytep> rows(static_cast<std::size_t>(header_.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = whole_.data() + y * rowBytes;
    if (!readImageInto(png_.png, rows.data())) fail();
  }

  [[noreturn]] void fail() {
    failure_ = stream_.readError[0] ? std::string(stream_.readError) : std::string("PNG: ") + stream_.error;
    SampleBuffer().swap(whole_);
    throw HostError(failure_);
  }

  std::shared_ptr<ByteSource> source_;
  PngStream stream_;
  PngHandle png_;
  bool interlaced_ = false;
  int nextRow_ = 0;
  std::string failure_;  // after a libpng error the decoder cannot go on
  SampleBuffer whole_;   // an interlaced image, until its last row is read
};

void warnOf(PngReader& reader, const char* message) noexcept { reader.addWarning(message); }

}  // namespace

std::unique_ptr<ImageReader> openPng(std::shared_ptr<ByteSource> source) {
  std::uint8_t signature[8];
  if (source->read(0, signature, sizeof signature) < sizeof signature || !looksLikePng(signature, sizeof signature))
    throw HostError("not a PNG file");
  if (chunkRunsPastTheEnd(*source)) throw HostError("PNG chunk runs past the end of the file");
  return std::make_unique<PngReader>(std::move(source));
}

}  // namespace Host
}  // namespace Vornax
