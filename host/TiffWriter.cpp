/*
 * Turns bands of 8-bit interleaved rows into the strips of a TIFF file with one or more pages.
 * encode() applies the predictor and compresses without touching libtiff, drawing its contexts
 * from locked pools, so several threads can encode bands of one page together. write() then
 * appends the strips in order through libtiff, which reaches the descriptor by the fd callbacks.
 * The constructor begins the first page, startPage() each later one, and finish() closes the last.
 * encode() reads fields that startPage() replaces, so a page's encoding must be over before the
 * next page starts.
 */
#include <libdeflate.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "host/TiffCodec.h"
#include "host/TiffHandle.h"

namespace Vornax {
namespace Host {
namespace {

// Strips of about this many bytes before compression.
constexpr std::size_t kStripBytes = 65536;

// Levels when none is given. 8192x8192 RGB in these strips, predictor on, bytes and seconds on
// 1 / 6 threads (libdeflate 1.14, libzstd 1.5.4):
//   photo-like (textured, 1 sample in 8 off by one)  deflate 6  84,883,002  5.13 / 0.98
//                                                    deflate 7  84,835,188  6.56 / 1.54
//                                                    zstd 3     88,079,144  2.32 / 0.47
//                                                    zstd 9     86,955,710  7.38 / 1.64
//   makeRgbPattern (smooth, synthetic)               deflate 6     765,150  0.60 / 0.10
//                                                    deflate 7     569,988  0.57 / 0.09
// Level 7 saves nothing on texture for a third more time; where it saves a quarter, the file is
// tiny either way. Without the predictor the photo-like file doubles (170,935,514 at 6).
constexpr int kDefaultDeflateLevel = 6;
constexpr int kDefaultZstdLevel = 3;

// The output file, written and read at our own offset; never closed here.
struct FdFile {
  int fd;
  std::uint64_t position = 0;
  std::uint64_t size = 0;   // of what we wrote: the file starts empty
  int error = 0;            // errno of the first failed write
  bool discarding = false;  // an unfinished file is abandoned: write nothing more
};

// Returns fewer bytes than asked at the end of the file, and -1 on an error, in which case the
// position stays where it was.
tmsize_t fdRead(thandle_t client, void* to, tmsize_t n) {
  auto* file = static_cast<FdFile*>(client);
  std::size_t done = 0;
  while (n > 0 && done < static_cast<std::size_t>(n)) {
    const ssize_t got = pread(file->fd, static_cast<char*>(to) + done, static_cast<std::size_t>(n) - done,
                              static_cast<off_t>(file->position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  file->position += done;
  return static_cast<tmsize_t>(done);
}

// Loops because pwrite may take only part of the buffer. After the first failure or once
// discarding is set, each call is refused, so libtiff cannot add to a broken file.
tmsize_t fdWrite(thandle_t client, void* from, tmsize_t n) {
  auto* file = static_cast<FdFile*>(client);
  if (file->discarding || file->error || n < 0) return -1;
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(n)) {
    const ssize_t put = pwrite(file->fd, static_cast<const char*>(from) + done, static_cast<std::size_t>(n) - done,
                               static_cast<off_t>(file->position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A pwrite that returns 0 sets no errno, and error must become nonzero to mark the failure.
      file->error = put < 0 ? errno : ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(put);
  }
  file->position += done;
  // Rewriting bytes inside the file leaves the size alone: 4 bytes put at offset 4 of a 1000-byte
  // file move the position to 8 and keep size at 1000.
  file->size = std::max(file->size, file->position);
  return n;
}

// Offsets are unsigned, so a step back arrives as a huge number and the addition wraps: position
// 100 with offset 2^64 - 20 gives 80. A target before the start wraps to a value above 2^62 and is
// refused. Seeking past the end is allowed and changes no size.
toff_t fdSeek(thandle_t client, toff_t offset, int whence) {
  auto* file = static_cast<FdFile*>(client);
  const std::uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
  const std::uint64_t target = base + offset;
  if (target > std::uint64_t{1} << 62) return static_cast<toff_t>(-1);
  file->position = target;
  return target;
}

toff_t fdSize(thandle_t client) { return static_cast<FdFile*>(client)->size; }

// Compression contexts, each used by one thread at a time and kept for the next band.
template <typename T>
class ContextPool {
 public:
  // Creates nothing yet: create runs when take() finds no idle context, so it may read members
  // that are set after the pool is built.
  ContextPool(std::function<T*()> create, void (*destroy)(T*)) : create_(std::move(create)), destroy_(destroy) {}
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;
  // Frees idle contexts only, so every lease must have ended before the pool goes.
  ~ContextPool() {
    for (T* context : idle_) destroy_(context);
  }

  // Returns its context to the pool on leaving scope, also when an exception unwinds. It cannot be
  // copied, since two leases would put one context back twice.
  class Lease {
   public:
    Lease(ContextPool& pool, T* context) : pool_(pool), context_(context) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.put(context_); }
    T* get() const { return context_; }

   private:
    ContextPool& pool_;
    T* context_;
  };

  Lease take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        T* context = idle_.back();
        idle_.pop_back();
        return Lease(*this, context);
      }
    }
    // Runs outside the lock, so a slow allocation holds up no other thread. The pool grows to at
    // most the number of contexts leased at one time.
    T* context = create_();
    if (!context) throw HostError("out of memory");
    return Lease(*this, context);
  }

 private:
  void put(T* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(context);
  }

  std::function<T*()> create_;
  void (*destroy_)(T*);
  std::mutex mutex_;
  std::vector<T*> idle_;
};

// TIFF's horizontal predictor on 8-bit rows: each sample less the same sample one pixel left.
void differenceRows(const std::uint8_t* in, std::size_t rows, std::size_t rowBytes, std::size_t stride,
                    std::uint8_t* out) {
  for (std::size_t r = 0; r < rows; ++r, in += rowBytes, out += rowBytes) {
    // The first pixel of each row has no left neighbour and is stored as it is, so rows never
    // depend on one another.
    std::memcpy(out, in, std::min(stride, rowBytes));
    // Differences wrap modulo 256: a sample of 10 after one of 250 is stored as 16, and adding 250
    // back gives 10. Reading from the untouched input keeps each difference against the original
    // sample.
    for (std::size_t i = stride; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - stride]);
  }
}

std::uint16_t tiffScheme(Compression compression) {
  switch (compression) {
    case Compression::None:
      return COMPRESSION_NONE;
    case Compression::Deflate:
      // This scheme announces zlib streams, so it must stay matched with the libdeflate_zlib calls
      // in encode().
      return COMPRESSION_ADOBE_DEFLATE;
    case Compression::LZW:
      return COMPRESSION_LZW;
    case Compression::Zstd:
      return COMPRESSION_ZSTD;
  }
  return COMPRESSION_NONE;
}

std::size_t compressBound(Compression compression, std::size_t bytes) {
  switch (compression) {
    case Compression::None:
      return bytes;
    case Compression::Deflate:
      // Without a compressor libdeflate gives a bound that holds for any level.
      return libdeflate_zlib_compress_bound(nullptr, bytes);
    case Compression::Zstd:
      return ZSTD_compressBound(bytes);
    case Compression::LZW:
      return bytes + bytes / 2 + 64;  // a code of at most 12 bits for each byte
  }
  return bytes;
}

// RGB rows of 8192 pixels take 24576 bytes, so a strip gets 2 rows. A row longer than kStripBytes
// still gets a strip of its own, and a small image becomes a single strip of its full height. The
// inner max calls keep out a division by zero and an upper limit below 1.
int stripRows(std::size_t rowBytes, int height) {
  return static_cast<int>(std::clamp<std::size_t>(kStripBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                                  static_cast<std::size_t>(std::max(height, 1))));
}

// The most a page's strips can take, compressed at their worst, with their directory and a margin.
std::uint64_t worstCaseBytes(const PageSize& page) {
  const std::size_t rowBytes = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.samples);
  const int rowsPerStrip = stripRows(rowBytes, page.height);
  const auto fullStrips = static_cast<std::uint64_t>(page.height / rowsPerStrip);
  const auto lastRows = static_cast<std::size_t>(page.height % rowsPerStrip);
  const std::uint64_t strips = fullStrips + (lastRows ? 1 : 0);
  // Sixteen bytes a strip hold its offset and its byte count at 8 bytes each, as BigTIFF may store
  // them. With 5 rows at 2 a strip, this counts two full strips and one of a single row.
  return fullStrips * compressBound(page.compression, rowBytes * static_cast<std::size_t>(rowsPerStrip)) +
         (lastRows ? compressBound(page.compression, rowBytes * lastRows) : 0) + strips * 16 + (std::uint64_t{1} << 16);
}

class TiffWriter final : public ImageWriter {
 public:
  TiffWriter(int fd, const ImageHeader& header, const WriteOptions& options);
  ~TiffWriter() override;

  int rowsPerPiece() const override { return rowsPerStrip_; }
  void encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t* above,
              EncodedBand& out) const override;
  void write(const EncodedBand& band) override;
  void startPage(const ImageHeader& header, const WriteOptions& options) override;
  void finish() override;

 private:
  // Checks a page and sets its tags in the current directory.
  void beginPage(const ImageHeader& header, const WriteOptions& options);
  [[noreturn]] void fail(const std::string& what);

  ImageHeader header_;
  // From here to strips_, and in nextStrip_, the values belong to the current page and are set
  // anew by beginPage().
  Compression compression_ = Compression::Deflate;
  int level_ = 0;
  bool predictor_ = false;
  std::size_t rowBytes_ = 0;
  int rowsPerStrip_ = 1;
  std::uint32_t strips_ = 0;
  int page_ = 0;
  // Fixed at construction, because the choice of BigTIFF and the page numbers rest on it.
  int pages_ = 1;
  // libtiff holds the address of this member as its client handle, so it must not move while tif_
  // is open.
  FdFile file_;
  TiffMessages messages_;
  TiffPtr tif_;  // after the file and messages it uses, so that it closes first
  // The strip of the current page that write() fills next; equal to strips_ when the page is
  // complete.
  std::uint32_t nextStrip_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  std::vector<std::uint8_t> lzwStrip_;
  // Mutable because encode() is const yet borrows contexts; the pools do their own locking.
  mutable ContextPool<libdeflate_compressor> deflaters_;
  mutable ContextPool<ZSTD_CCtx> zstdContexts_;
};

TiffWriter::TiffWriter(int fd, const ImageHeader& header, const WriteOptions& options)
    : pages_(1 + static_cast<int>(options.laterPages.size())),
      file_{fd},
      // The deflate level is the same on every page: options.level, or the default.
      deflaters_([this] { return libdeflate_alloc_compressor(level_); }, libdeflate_free_compressor),
      zstdContexts_([] { return ZSTD_createCCtx(); }, [](ZSTD_CCtx* c) { ZSTD_freeCCtx(c); }) {
  checkImageSize(header.width, header.height, header.samples, 1);
  // BigTIFF is chosen before anything is written: when the largest file the strips of every page
  // could make might pass classic TIFF's 4 GiB.
  std::uint64_t worstCase = 16 + worstCaseBytes({header.width, header.height, header.samples,
                                                 options.compression.value_or(Compression::Deflate)});
  for (const PageSize& page : options.laterPages) worstCase += worstCaseBytes(page);
  // The bound counts incompressible data: 40000x40000 RGB is 4.8 billion bytes raw, so it gets
  // BigTIFF even if it would compress to far less.
  const bool bigTiff = options.bigTiff || worstCase >= std::uint64_t{1} << 32;

  // In the mode string w creates the file, 8 asks for BigTIFF and l for little-endian order.
  tif_ = openTiffClient(bigTiff ? "w8l" : "wl", &file_, {fdRead, fdWrite, fdSeek, fdSize}, messages_);
  if (!tif_) fail("TIFF cannot be written");
  beginPage(header, options);
}

void TiffWriter::beginPage(const ImageHeader& header, const WriteOptions& options) {
  compression_ = options.compression.value_or(Compression::Deflate);
  predictor_ =
      compression_ != Compression::None && header.model != ColorModel::Palette && options.predictor.value_or(true);
  if (header.format != SampleFormat::UInt8 || header.bits != 8 || header.planar)
    throw HostError("TIFF output takes 8-bit interleaved samples");
  checkImageSize(header.width, header.height, header.samples, 1);
  if (header.samples < header.colorChannels()) throw HostError("TIFF output has fewer samples than its colours");
  // The palette holds three bytes an entry, so 768 bytes are 256 entries, the most an 8-bit index
  // can reach.
  if (header.model == ColorModel::Palette &&
      (header.samples != 1 || header.palette.empty() || header.palette.size() % 3 != 0 || header.palette.size() > 768))
    throw HostError("TIFF palette output needs one sample and 1 to 256 palette entries");
  if (compression_ == Compression::Deflate || compression_ == Compression::Zstd) {
    // A pooled deflate compressor keeps the level it was created with, so deflate pages of one
    // file must share a level. zstd is given its level on each call.
    level_ = options.level.value_or(compression_ == Compression::Deflate ? kDefaultDeflateLevel : kDefaultZstdLevel);
    if (level_ < 1 || level_ > 9) throw HostError("TIFF compression level must be 1 to 9");
  }

  header_ = header;
  rowBytes_ = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.samples);
  rowsPerStrip_ = stripRows(rowBytes_, header.height);
  // Rounds up, so that a shorter last strip counts: 8191 rows at 2 a strip make 4096 strips.
  strips_ = static_cast<std::uint32_t>((header.height + rowsPerStrip_ - 1) / rowsPerStrip_);
  nextStrip_ = 0;

  TIFF* tif = tif_.get();
  // Nothing is returned here; an error libtiff reports meanwhile is caught by the messages_.error
  // test below.
  setImageTags(tif, header_);
  // Pages are numbered only in a file of several.
  if (pages_ > 1 && (!TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) ||
                     !TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(std::min(page_, 0xFFFF)),
                                   static_cast<std::uint16_t>(std::min(pages_, 0xFFFF)))))
    fail("TIFF tags cannot be set");
  // The compression comes first because libtiff knows the predictor tag only once a codec that has
  // it is chosen.
  if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, tiffScheme(compression_)) ||
      (predictor_ && !TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) ||
      !TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip_)) || !messages_.error.empty())
    fail("TIFF tags cannot be set");
}

TiffWriter::~TiffWriter() {
  // Closing would write the directory of a file that is being given up.
  if (!finished_) file_.discarding = true;
}

// Marks the writer unusable before throwing. A recorded errno is preferred to libtiff's message,
// as it names the cause.
void TiffWriter::fail(const std::string& what) {
  failed_ = true;
  file_.discarding = true;
  if (file_.error) throw HostError(std::string("cannot write: ") + std::strerror(file_.error));
  throw HostError(tiffFailure(messages_, what));
}

// The row above is not needed, since the horizontal predictor looks only to the left.
void TiffWriter::encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t*,
                        EncodedBand& out) const {
  const int height = header_.height;
  // With 10 rows at 4 a strip, bands of 4 rows from 0 or 6 rows from 4 pass; 6 rows from 0 would
  // end inside a strip and throw. Comparing with height - firstRow avoids overflow in the sum.
  if (firstRow < 0 || rows <= 0 || rows > height - firstRow || firstRow % rowsPerStrip_ != 0 ||
      (rows % rowsPerStrip_ != 0 && firstRow + rows != height))
    throw HostError("TIFF bands must be whole strips");
  // The strips lie end to end in bytes, and pieces holds the length of each, which write() needs
  // to split them again.
  out.bytes.clear();
  out.pieces.clear();
  const bool raw = compression_ == Compression::None || compression_ == Compression::LZW;
  for (int row = 0; row < rows; row += rowsPerStrip_) {
    const std::size_t stripRows = static_cast<std::size_t>(std::min(rowsPerStrip_, rows - row));
    const std::size_t n = stripRows * rowBytes_;
    const std::uint8_t* data = samples + static_cast<std::size_t>(row) * rowBytes_;
    if (raw) {  // LZW is libtiff's to encode, in write()
      out.bytes.insert(out.bytes.end(), data, data + n);
      out.pieces.push_back(n);
      continue;
    }
    // These strips bypass libtiff's own predictor, so it is applied here to match the tag. LZW
    // strips have left the loop body already: libtiff differences them itself, and doing it twice
    // would spoil the pixels.
    if (predictor_) {
      out.scratch.resize(n);
      differenceRows(data, stripRows, rowBytes_, static_cast<std::size_t>(header_.samples), out.scratch.data());
      data = out.scratch.data();
    }
    const std::size_t at = out.bytes.size();
    const std::size_t capacity = compressBound(compression_, n);
    // Grows to the worst case and is trimmed to the real size below. The resize may move the
    // buffer, so the output pointer is taken only afterwards.
    out.bytes.resize(at + capacity);
    std::size_t size = 0;
    if (compression_ == Compression::Deflate) {
      const auto lease = deflaters_.take();
      size = libdeflate_zlib_compress(lease.get(), data, n, out.bytes.data() + at, capacity);
      // libdeflate returns 0 when the result does not fit.
      if (size == 0) throw HostError("TIFF strip cannot be compressed");
    } else {
      const auto lease = zstdContexts_.take();
      size = ZSTD_compressCCtx(lease.get(), out.bytes.data() + at, capacity, data, n, level_);
      // The returned value is either a size or an error code, so it must be tested before use as a
      // length.
      if (ZSTD_isError(size))
        throw HostError(std::string("TIFF strip cannot be compressed: ") + ZSTD_getErrorName(size));
    }
    out.bytes.resize(at + size);
    out.pieces.push_back(size);
  }
}

// Bands carry no strip numbers: each piece becomes the next strip, so they must be written from
// top to bottom.
void TiffWriter::write(const EncodedBand& band) {
  if (failed_ || finished_) throw HostError("TIFF output already failed or finished");
  TIFF* tif = tif_.get();
  std::size_t at = 0;
  for (const std::size_t length : band.pieces) {
    // at never exceeds the size of bytes, so the subtraction cannot wrap.
    if (nextStrip_ >= strips_ || length > band.bytes.size() - at) throw HostError("TIFF band beyond the image");
    const auto n = static_cast<tmsize_t>(length);
    // libtiff leaves raw strips as they are; the encoder of LZW may change what it is given.
    const bool written =
        compression_ == Compression::LZW
            ? (lzwStrip_.assign(band.bytes.begin() + at, band.bytes.begin() + at + length),
               TIFFWriteEncodedStrip(tif, nextStrip_, lzwStrip_.data(), n) >= 0)
            : TIFFWriteRawStrip(tif, nextStrip_, const_cast<std::uint8_t*>(band.bytes.data() + at), n) == n;
    // An error that libtiff reported through its handler counts even when the call itself claims
    // success.
    if (!written || !messages_.error.empty()) fail("TIFF strip cannot be written");
    at += length;
    ++nextStrip_;
  }
}

void TiffWriter::startPage(const ImageHeader& header, const WriteOptions& options) {
  if (failed_ || finished_) throw HostError("TIFF output already failed or finished");
  if (nextStrip_ != strips_)
    throw HostError("TIFF page ends after " + std::to_string(nextStrip_) + " of its " + std::to_string(strips_) +
                    " strips");
  if (page_ + 1 >= pages_) throw HostError("TIFF output has more pages than it was created for");
  // Writes the finished page's directory and leaves an empty one, in which beginPage() sets the
  // next tags.
  if (!TIFFWriteDirectory(tif_.get())) fail("TIFF directory cannot be written");
  // Comes before beginPage(), which stores page_ as the page's number, counted from 0.
  ++page_;
  beginPage(header, options);
}

void TiffWriter::finish() {
  if (failed_ || finished_) throw HostError("TIFF output already failed or finished");
  if (page_ + 1 != pages_)
    throw HostError("TIFF output ends after " + std::to_string(page_ + 1) + " of its " + std::to_string(pages_) +
                    " pages");
  if (nextStrip_ != strips_)
    throw HostError("TIFF output ends after " + std::to_string(nextStrip_) + " of its " + std::to_string(strips_) +
                    " strips");
  if (!TIFFWriteDirectory(tif_.get())) fail("TIFF directory cannot be written");
  // Closed here and not in the destructor, because closing may still write and returns no status;
  // a failure shows only in file_.error or the messages tested next.
  tif_.reset();
  if (file_.error || !messages_.error.empty()) fail("TIFF cannot be written");
  finished_ = true;
}

}  // namespace

// Repeats the defaults and the predictor rule of beginPage(), so the two must change together. An
// RGB image 8192 pixels wide with default options gives "deflate level 6, horizontal predictor,
// strips of 2 rows". BigTIFF is named only when asked for, not when the size would force it.
std::string describeTiffOutput(const ImageHeader& header, const WriteOptions& options) {
  const Compression compression = options.compression.value_or(Compression::Deflate);
  std::string text;
  switch (compression) {
    case Compression::None:
      text = "uncompressed";
      break;
    case Compression::Deflate:
      text = "deflate level " + std::to_string(options.level.value_or(kDefaultDeflateLevel));
      break;
    case Compression::LZW:
      text = "LZW";
      break;
    case Compression::Zstd:
      text = "zstd level " + std::to_string(options.level.value_or(kDefaultZstdLevel));
      break;
  }
  if (compression != Compression::None && header.model != ColorModel::Palette && options.predictor.value_or(true))
    text += ", horizontal predictor";
  const int rows =
      stripRows(static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.samples), header.height);
  text += ", strips of " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
  if (options.bigTiff) text += ", BigTIFF";
  return text;
}

// The first page's header is checked and its tags are set here, so unsuitable input throws before
// any band is encoded. The descriptor must stay open as long as the writer lives.
std::unique_ptr<ImageWriter> createTiffWriter(int fd, const ImageHeader& header, const WriteOptions& options) {
  return std::make_unique<TiffWriter>(fd, header, options);
}

}  // namespace Host
}  // namespace Vornax
