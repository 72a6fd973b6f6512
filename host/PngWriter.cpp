/*
 * Encodes image rows as a PNG on a file descriptor in two stages. encode() filters one band of
 * rows, deflates it into a raw piece and notes the Adler-32 and length of the filtered bytes; the
 * only writer state it changes is the locked pool of deflate streams. write() then takes the bands
 * strictly in row order, wraps each in IDAT and merges the checksums, so that all pieces read as a
 * single zlib stream. The first write() also emits the signature and the chunks before IDAT, and
 * finish() must follow the last band to add IEND. createPngWriter() refuses layouts and settings
 * the writer does not handle before one is built.
 */
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "host/PngCodec.h"

namespace Vornax {
namespace Host {
namespace {

// An IDAT may hold 2^31 - 1 bytes; a band beyond this goes into several.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;
// Pieces smaller than this are gathered and written together.
constexpr std::size_t kGatherBytes = 4096;
// deflate's counts are 32-bit.
constexpr std::size_t kDeflateSlice = std::size_t{1} << 30;

// The defaults and the figures behind them are in PngCodec.h.
constexpr int kDefaultLevel = 4;
constexpr PngFilter kDefaultFilter = PngFilter::Up;

// Z_FILTERED (libpng's choice for filtered rows) costs nothing from level 5 up, but below it
// slows deflate by a quarter for 1% in size.
int strategyFor(PngFilter filter, int level) {
  // Up at the default level 4 therefore runs with Z_DEFAULT_STRATEGY, and at level 6 with
  // Z_FILTERED.
  return filter != PngFilter::None && level >= 5 ? Z_FILTERED : Z_DEFAULT_STRATEGY;
}

// The values are PNG's own filter type bytes; filterRow stores them unchanged in front of each
// row.
enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// PNG integers are stored most significant byte first: 258 becomes 0, 0, 1, 2.
void putBig32(std::uint8_t* to, std::uint32_t v) {
  to[0] = static_cast<std::uint8_t>(v >> 24);
  to[1] = static_cast<std::uint8_t>(v >> 16);
  to[2] = static_cast<std::uint8_t>(v >> 8);
  to[3] = static_cast<std::uint8_t>(v);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // write() may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO; going round again could loop forever.
    if (n <= 0) throw HostError(std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // The tie order left, above, above-left is fixed by PNG, as the decoder repeats the choice. With
  // a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is taken.
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each filter's prediction of byte i from the pixel to the left, above and above-left (zero
// left of the row).
struct Predictors {
  static std::uint8_t sub(std::uint8_t left, std::uint8_t, std::uint8_t) { return left; }
  static std::uint8_t up(std::uint8_t, std::uint8_t above, std::uint8_t) { return above; }
  static std::uint8_t average(std::uint8_t left, std::uint8_t above, std::uint8_t) {
    // The operands are promoted to int, so 255 + 255 is halved from 510 and does not wrap first.
    return static_cast<std::uint8_t>((left + above) >> 1);
  }
  static std::uint8_t paeth(std::uint8_t left, std::uint8_t above, std::uint8_t aboveLeft) {
    return paethPredictor(left, above, aboveLeft);
  }
};

// Differences wrap modulo 256, which the decoder undoes by adding: a byte of 3 predicted as 5 is
// stored as 254. Predictions come from unfiltered bytes, so `out` must not overlap `row` or
// `above`.
template <std::uint8_t (*Predict)(std::uint8_t, std::uint8_t, std::uint8_t)>
void filterWith(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp, std::uint8_t* out) {
  // The first pixel has no left neighbour, so its bytes (0 to 2 when bpp is 3) are handled apart
  // and row[i - bpp] never reaches before the row.
  const std::size_t edge = std::min(bpp, n);
  for (std::size_t i = 0; i < edge; ++i) out[i] = static_cast<std::uint8_t>(row[i] - Predict(0, above[i], 0));
  for (std::size_t i = edge; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - Predict(row[i - bpp], above[i], above[i - bpp]));
}

// libpng's measure of a filtered row: the sum of its bytes read as signed magnitudes. Stops
// once past `limit`, since then the row cannot win.
std::size_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Computes the same bytes as filterWith but only adds up their magnitudes, so a losing filter
// costs no output.
template <std::uint8_t (*Predict)(std::uint8_t, std::uint8_t, std::uint8_t)>
std::size_t costWith(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp,
                     std::size_t limit) {
  const std::size_t edge = std::min(bpp, n);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < edge; ++i) sum += magnitude(static_cast<std::uint8_t>(row[i] - Predict(0, above[i], 0)));
  for (std::size_t i = edge; i < n;) {
    const std::size_t end = std::min(n, i + 256);
    for (; i < end; ++i)
      sum += magnitude(static_cast<std::uint8_t>(row[i] - Predict(row[i - bpp], above[i], above[i - bpp])));
    // Testing once per 256 bytes keeps the inner loop free of the comparison. The sum returned
    // after a break is partial, yet already above the limit, so the caller's cost < best still
    // rejects it.
    if (sum > limit) break;
  }
  return sum;
}

// Writes the filter type byte and the filtered row. `above` is the unfiltered row above, or
// zeros for the first row.
void filterRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, bool first, std::size_t n,
               std::size_t bpp, std::uint8_t* out) {
  std::uint8_t type = kNone;
  if (filter == PngFilter::Up) {
    type = first ? kNone : kUp;  // the same bytes on the first row
  } else if (filter == PngFilter::Adaptive) {
    // The lowest cost wins, the earlier filter on a tie: None, Sub, Up, Average, Paeth.
    std::size_t best = 0;
    // Here `best` starts as the cost of the unfiltered row, which is both the score to beat and
    // the first limit.
    for (std::size_t i = 0; i < n; ++i) best += magnitude(row[i]);
    auto consider = [&](std::uint8_t candidate, std::size_t cost) {
      if (cost < best) best = cost, type = candidate;
    };
    // Each call passes the `best` left by the one before, so later filters give up sooner.
    consider(kSub, costWith<Predictors::sub>(row, above, n, bpp, best));
    consider(kUp, costWith<Predictors::up>(row, above, n, bpp, best));
    consider(kAverage, costWith<Predictors::average>(row, above, n, bpp, best));
    consider(kPaeth, costWith<Predictors::paeth>(row, above, n, bpp, best));
  }
  out[0] = type;
  switch (type) {
    case kSub:
      filterWith<Predictors::sub>(row, above, n, bpp, out + 1);
      break;
    case kUp:
      // Up looks only at the byte above, so the first pixel needs no separate case.
      for (std::size_t i = 0; i < n; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
      break;
    case kAverage:
      filterWith<Predictors::average>(row, above, n, bpp, out + 1);
      break;
    case kPaeth:
      filterWith<Predictors::paeth>(row, above, n, bpp, out + 1);
      break;
    default:
      std::memcpy(out + 1, row, n);
      break;
  }
}

// zlib's FLEVEL for a stream deflated at `level` with `strategy`, as deflate.c writes it.
std::uint8_t zlibHeaderFlags(int level, int strategy) {
  // The low five bits make the two header bytes, read as one big-endian number, a multiple of 31.
  // For level 4 with the default strategy flevel is 1 and flags 64; 30784 % 31 is 1, so the result
  // is 64 + 31 - 1 = 94. At most 31 is added, which leaves the preset dictionary bit clear.
  const int flevel = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const int flags = flevel << 6;
  return static_cast<std::uint8_t>(flags + 31 - (0x78 * 256 + flags) % 31);
}

// Raw deflate streams kept for reuse across bands and threads.
class DeflatePool {
 public:
  DeflatePool(int level, int strategy) : level_(level), strategy_(strategy) {}
  // Only idle streams are freed here, so every stream taken must have been given back before the
  // pool goes.
  ~DeflatePool() {
    for (z_stream* stream : idle_) {
      deflateEnd(stream);
      delete stream;
    }
  }

  // Hands over an idle stream or makes a new one; the caller alone uses it until give(). The lock
  // is released before deflateInit2, so its allocations hold up no other thread.
  z_stream* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        z_stream* stream = idle_.back();
        idle_.pop_back();
        return stream;
      }
    }
    auto* stream = new z_stream{};
    // Negative window bits ask for raw deflate with a 32 KB window and no zlib header or trailer;
    // write() supplies those once for the whole image.
    if (deflateInit2(stream, level_, Z_DEFLATED, -15, 8, strategy_) != Z_OK) {
      delete stream;
      throw HostError("out of memory");
    }
    return stream;
  }

  // The reset drops the old band's history and state, so that the next taker starts afresh. This
  // runs from a destructor and must not throw: if the list cannot grow, the stream is freed
  // instead of kept.
  void give(z_stream* stream) noexcept {
    deflateReset(stream);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.push_back(stream);
      return;
    } catch (...) {
    }
    deflateEnd(stream);
    delete stream;
  }

 private:
  const int level_, strategy_;
  std::mutex mutex_;
  std::vector<z_stream*> idle_;
};

class PngWriter : public ImageWriter {
 public:
  PngWriter(int fd, const ImageHeader& header, int level, int strategy, PngFilter filter)
      : fd_(fd),
        header_(header),
        filter_(filter),
        level_(level),
        strategy_(strategy),
        rowBytes_(header.rowsBytes(1)),
        zeros_(filter == PngFilter::None ? 0 : rowBytes_, 0),
        pool_(level, strategy) {}

  bool needsRowAbove() const override { return filter_ != PngFilter::None; }

  void encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t* above,
              EncodedBand& out) const override {
    // Comparing with height - firstRow avoids the overflow that firstRow + rows could run into.
    if (firstRow < 0 || rows <= 0 || rows > header_.height - firstRow) throw HostError("rows outside the image");
    if (firstRow > 0 && needsRowAbove() && !above) throw HostError("PNG filters need the row above the band");
    if (header_.model == ColorModel::Palette) checkPaletteIndices(header_, samples, header_.rowsBytes(rows));
    // Each filtered row is one byte longer than its samples, for the filter type.
    const std::size_t stride = rowBytes_ + 1;
    const std::size_t size = checkedMultiply(static_cast<std::size_t>(rows), stride);
    out.scratch.resize(size);
    const auto bpp = static_cast<std::size_t>(header_.samples);
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* row = samples + static_cast<std::size_t>(y) * rowBytes_;
      const bool first = firstRow + y == 0;
      // The image's first row is filtered against zeros, a later row of the band against the raw
      // samples before it, and the band's first row against the caller's `above`. With no filter
      // the pointer may be null, as filterRow then does not read it.
      const std::uint8_t* up = first ? zeros_.data() : y > 0 ? row - rowBytes_ : above;
      filterRow(filter_, row, up, first, rowBytes_, bpp, out.scratch.data() + static_cast<std::size_t>(y) * stride);
    }
    // The checksum covers the filtered bytes with their type bytes, which is what a decoder gets
    // from inflating. adler32_z takes a size_t, so bands over 4 GB need no splitting here.
    out.check = static_cast<std::uint32_t>(adler32_z(adler32(0, nullptr, 0), out.scratch.data(), size));
    out.checkedLength = size;
    deflateBand(out.scratch.data(), size, firstRow + rows == header_.height, out.bytes);
    out.pieces.assign(1, out.bytes.size());
  }

  void write(const EncodedBand& band) override {
    const std::size_t stride = rowBytes_ + 1;
    if (band.pieces.size() != 1 || band.pieces[0] != band.bytes.size() || band.checkedLength == 0 ||
        band.checkedLength % stride != 0 ||
        band.checkedLength / stride > static_cast<std::size_t>(header_.height - rowsWritten_))
      throw HostError("PNG band does not follow the rows written");
    const bool first = rowsWritten_ == 0;
    if (first) writeHeader();
    // This must come before `last` is computed, which asks whether this band completes the image.
    rowsWritten_ += static_cast<int>(band.checkedLength / stride);
    // adler32_combine derives the checksum of the joined data from both sums and the second
    // length, so the filtered bytes are not needed again.
    adler_ = adler32_combine(adler_, band.check, static_cast<z_off_t>(band.checkedLength));
    // The zlib header opens the first IDAT, the Adler-32 of every filtered byte ends the last.
    const std::uint8_t zlibHeader[2] = {0x78, zlibHeaderFlags(level_, strategy_)};
    std::uint8_t trailer[4];
    putBig32(trailer, static_cast<std::uint32_t>(adler_));
    const bool last = rowsWritten_ == header_.height;
    // Spans of size 0 drop out in chunk(), so a band in the middle carries its deflate bytes
    // alone.
    chunk("IDAT", {{zlibHeader, first ? sizeof zlibHeader : 0},
                   {band.bytes.data(), band.bytes.size()},
                   {trailer, last ? sizeof trailer : 0}});
    flush();
  }

  void finish() override {
    if (rowsWritten_ != header_.height)
      throw HostError("PNG output ended after " + std::to_string(rowsWritten_) + " of " +
                      std::to_string(header_.height) + " rows");
    chunk("IEND", {});
    flush();
  }

 private:
  // Points at borrowed bytes, which must stay valid until chunk() returns.
  struct Span {
    const std::uint8_t* data;
    std::size_t size;
  };

  // One raw deflate piece; the image's last ends the stream, the others a byte boundary.
  void deflateBand(const std::uint8_t* data, std::size_t size, bool last, std::vector<std::uint8_t>& bytes) const {
    z_stream* stream = pool_.take();
    // The destructor returns the stream to the pool on every way out, including the throws below.
    struct Return {
      DeflatePool& pool;
      z_stream* stream;
      ~Return() { pool.give(stream); }
    } giveBack{pool_, stream};
    // Room for every flush marker, so each deflate call finishes what it was given.
    const std::size_t room = deflateBound(stream, size) + 64;
    bytes.resize(room);
    stream->next_out = bytes.data();
    std::size_t done = 0;
    int status = Z_OK;
    do {
      const std::size_t slice = std::min(size - done, kDeflateSlice);
      stream->next_in = const_cast<Bytef*>(data + done);
      stream->avail_in = static_cast<uInt>(slice);
      done += slice;
      // Only the image's last slice may use Z_FINISH: it marks the final block, where a decoder
      // stops reading. Earlier slices of a band use Z_NO_FLUSH, so a band of 2.5 GiB goes in as 1,
      // 1 and 0.5 GiB and is flushed once.
      const int flush = done < size ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
      do {
        const std::size_t used = static_cast<std::size_t>(stream->next_out - bytes.data());
        // Without this test a full buffer would give avail_out = 0 on every pass, and the loop
        // would not end.
        if (used == room) throw HostError("PNG: deflate output exceeds its bound");
        stream->avail_out = static_cast<uInt>(std::min(room - used, kDeflateSlice));
        status = deflate(stream, flush);
        if (status == Z_STREAM_ERROR) throw HostError("PNG: deflate failed");
      } while (stream->avail_out == 0 || stream->avail_in > 0);
    } while (done < size);
    if (last && status != Z_STREAM_END) throw HostError("PNG: deflate did not end the stream");
    bytes.resize(static_cast<std::size_t>(stream->next_out - bytes.data()));
  }

  void writeHeader() {
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    put(signature, sizeof signature);
    const bool palette = header_.model == ColorModel::Palette;
    const std::uint8_t colorType = palette                             ? 3
                                   : header_.model == ColorModel::Gray ? (header_.alpha ? 4 : 0)
                                                                       : (header_.alpha ? 6 : 2);
    // After the two sizes come bit depth 8, the colour type, and zeros for the compression method,
    // the filter method and no interlacing.
    std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, colorType, 0, 0, 0};
    putBig32(ihdr, static_cast<std::uint32_t>(header_.width));
    putBig32(ihdr + 4, static_cast<std::uint32_t>(header_.height));
    chunk("IHDR", {{ihdr, sizeof ihdr}});
    if (!header_.iccProfile.empty()) {
      // Before PLTE and IDAT: the profile's name, a zero, method 0, the zlib stream.
      static const std::uint8_t name[] = "ICC profile";
      const std::uint8_t method = 0;
      // Here `size` goes in as the buffer's capacity and comes back as the packed length, so the
      // chunk below uses it rather than packed.size().
      uLongf size = compressBound(static_cast<uLong>(header_.iccProfile.size()));
      std::vector<std::uint8_t> packed(size);
      if (compress2(packed.data(), &size, header_.iccProfile.data(), static_cast<uLong>(header_.iccProfile.size()),
                    Z_BEST_COMPRESSION) != Z_OK)
        throw HostError("PNG: the ICC profile cannot be compressed");
      // sizeof counts the literal's terminator, which serves as the zero after the name.
      chunk("iCCP", {{name, sizeof name}, {&method, 1}, {packed.data(), size}});
    }
    if (const std::optional<PngResolution> phys = pngResolution(header_.resolution)) {
      std::uint8_t data[9];
      putBig32(data, phys->x);
      putBig32(data + 4, phys->y);
      data[8] = phys->metre ? 1 : 0;
      chunk("pHYs", {{data, sizeof data}});
    }
    if (!palette) return;
    chunk("PLTE", {{header_.palette.data(), header_.palette.size()}});
    // Entries past the palette's name nothing.
    const std::size_t alpha = std::min(header_.paletteAlpha.size(), header_.palette.size() / 3);
    if (alpha > 0) chunk("tRNS", {{header_.paletteAlpha.data(), alpha}});
  }

  // A chunk whose data is the spans one after the other.
  void chunk(const char* type, std::initializer_list<Span> spans) {
    std::size_t total = 0;
    for (const Span& s : spans) total += s.size;
    const auto* typeBytes = reinterpret_cast<const std::uint8_t*>(type);
    const Span* span = spans.begin();
    // Position and span carry over from one chunk to the next when the data is split. Empty and
    // used-up spans are skipped only while bytes are still due, so the walk cannot pass the last
    // span.
    std::size_t offset = 0;
    // The body runs once even for no data, which is how IEND gets its empty chunk.
    do {
      const std::size_t size = std::min(total, kMaxChunkData);
      std::uint8_t head[8];
      putBig32(head, static_cast<std::uint32_t>(size));
      std::memcpy(head + 4, type, 4);
      put(head, sizeof head);
      // The CRC covers the type and the data but not the length field.
      uLong crc = crc32(crc32(0, nullptr, 0), typeBytes, 4);
      for (std::size_t left = size; left > 0;) {
        while (offset == span->size) ++span, offset = 0;
        const std::size_t n = std::min(left, span->size - offset);
        put(span->data + offset, n);
        crc = crc32_z(crc, span->data + offset, n);
        offset += n;
        left -= n;
      }
      std::uint8_t tail[4];
      putBig32(tail, static_cast<std::uint32_t>(crc));
      put(tail, sizeof tail);
      total -= size;
    } while (total > 0);
  }

  void put(const std::uint8_t* data, std::size_t size) {
    if (size < kGatherBytes) {
      gathered_.insert(gathered_.end(), data, data + size);
      return;
    }
    // Gathered bytes come earlier in the file, so they must go out before this block, which is
    // written without a copy.
    flush();
    writeAll(fd_, data, size);
  }

  void flush() {
    writeAll(fd_, gathered_.data(), gathered_.size());
    gathered_.clear();
  }

  const int fd_;
  const ImageHeader header_;
  const PngFilter filter_;
  const int level_, strategy_;
  const std::size_t rowBytes_;
  const std::vector<std::uint8_t> zeros_;  // the row above the first
  // Mutable because the const encode() borrows streams; the pool does its own locking.
  mutable DeflatePool pool_;
  int rowsWritten_ = 0;
  uLong adler_ = adler32(0, nullptr, 0);
  std::vector<std::uint8_t> gathered_;
};

}  // namespace

// Picks the filter and level by the same defaults as createPngWriter; the two must change together
// or the description will not match the output.
std::string describePngOutput(const ImageHeader& header, const WriteOptions& options) {
  const PngFilter filter =
      options.pngFilter.value_or(header.model == ColorModel::Palette ? PngFilter::None : kDefaultFilter);
  const char* name = filter == PngFilter::None ? "no filter"
                     : filter == PngFilter::Up ? "up filter"
                                               : "adaptive filters";
  return std::string("deflate level ") + std::to_string(options.level.value_or(kDefaultLevel)) + ", " + name;
}

std::unique_ptr<ImageWriter> createPngWriter(int fd, const ImageHeader& header, const WriteOptions& options) {
  if (header.model == ColorModel::CMYK) throw HostError("CMYK output needs TIFF");
  // The only sample allowed beyond the colour channels is one alpha, and a palette image keeps its
  // transparency in paletteAlpha instead.
  if (header.format != SampleFormat::UInt8 || header.planar ||
      header.samples != header.colorChannels() + header.alpha || (header.model == ColorModel::Palette && header.alpha))
    throw HostError("PNG cannot hold this layout");
  checkImageSize(header.width, header.height, header.samples, 1);
  if (header.model == ColorModel::Palette &&
      (header.palette.empty() || header.palette.size() % 3 != 0 || header.palette.size() > 3 * 256))
    throw HostError("PNG palettes hold 1 to 256 RGB entries");
  const int level = options.level.value_or(kDefaultLevel);
  if (level < 0 || level > 9) throw HostError("PNG deflate level " + std::to_string(level) + " is not 0 to 9");
  const PngFilter filter =
      options.pngFilter.value_or(header.model == ColorModel::Palette ? PngFilter::None : kDefaultFilter);
  return std::make_unique<PngWriter>(fd, header, level, strategyFor(filter, level), filter);
}

}  // namespace Host
}  // namespace Vornax
