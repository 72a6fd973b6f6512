/*
 * Reads TIFF images through libtiff, with bytes supplied by a shared source instead of a file
 * name. Opening a page reads its directory once, checks the sizes and sample layout it declares,
 * and fixes the block geometry that later reads depend on. After that, bands of rows are decoded
 * either block by block, on handles borrowed from a pool so that several threads can work at once,
 * or one scanline at a time in strict order when strips are very large. Both paths unpack samples
 * into whole elements. A separate walk over the directory links lists the pages without using
 * libtiff.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "host/SampleUnpacking.h"
#include "host/TiffCodec.h"
#include "host/TiffHandle.h"

namespace Vornax {
namespace Host {

// The byte order mark (II little-endian, MM big-endian) decides which way round the version is
// stored: 42 is classic TIFF, 43 is BigTIFF. The size is tested first, so a head shorter than 4
// bytes is refused without being looked at.
bool looksLikeTiff(const std::uint8_t* f, std::size_t size) {
  return size >= 4 && ((f[0] == 'I' && f[1] == 'I' && (f[2] == 42 || f[2] == 43) && f[3] == 0) ||
                       (f[0] == 'M' && f[1] == 'M' && f[2] == 0 && (f[3] == 42 || f[3] == 43)));
}

namespace {

// Strips that decode to more than this (a whole image in one compressed strip, typically) are
// not decoded whole on every thread: they are read a row at a time, in order.
constexpr tmsize_t kMaxStripBytes = tmsize_t{16} << 20;

// Rounds to nearest, since 65535 is 255 * 257: 65535 gives 255, 128 gives 0 and 129 gives 1. The
// sum is made in int, so adding 128 to a large value does not wrap.
std::uint8_t roundTo8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

// One libtiff handle on the shared source: its own position, messages and decoded block.
struct Handle {
  const ByteSource* source = nullptr;
  // Moved by sourceSeek and sourceRead only. It may lie past the end of the source.
  std::uint64_t position = 0;
  std::string readError;  // the source's own failure, which explains libtiff's
  TiffMessages messages;
  // Declared after the messages, so it is destroyed first: libtiff closes while what its callbacks
  // use still exists.
  TiffPtr tif;
  // Allocated by the first decode() rather than on opening, so a handle that decodes only whole
  // strips straight into the caller's buffer never pays for it.
  std::vector<std::uint8_t> block;
  std::int64_t blockIndex = -1;  // the strip or tile now in `block`
  // The header's link to the first directory as this handle reads it: the page's own directory,
  // so that libtiff opens it straight away instead of walking the chain to it (for every handle
  // of every page). linkBytes 0: the file's own.
  std::uint8_t link[8] = {};
  // The link's offset in the file: 4 in a classic header, 8 in a BigTIFF one.
  std::uint64_t linkAt = 0;
  std::size_t linkBytes = 0;
};

// Reads at the handle's own position and then lays the substitute link over whatever part of it
// the read covered. Returning fewer bytes than asked is how libtiff learns of the end of the file.
tmsize_t sourceRead(thandle_t client, void* to, tmsize_t n) {
  auto* handle = static_cast<Handle*>(client);
  if (n <= 0) return 0;
  try {
    const std::size_t got = handle->source->read(handle->position, to, static_cast<std::size_t>(n));
    // The overlap is tested byte by byte because a read may cover the link partly. With a 4-byte
    // link at 4, a read of 8 bytes from 0 has its bytes 4 to 7 replaced, while a read from 6 gets
    // link[2] and link[3] as its first two.
    for (std::size_t i = 0; i < handle->linkBytes; ++i)
      if (handle->linkAt + i >= handle->position && handle->linkAt + i < handle->position + got)
        static_cast<std::uint8_t*>(to)[handle->linkAt + i - handle->position] = handle->link[i];
    handle->position += got;
    return static_cast<tmsize_t>(got);
  } catch (const HostError& e) {  // never through libtiff's frames
    // The first failure is kept, as later ones tend to follow from it; fail() prefers it to
    // libtiff's own text.
    if (handle->readError.empty()) handle->readError = e.what();
    return -1;
  }
}

// Handles are opened for reading only, but libtiff still takes a write procedure.
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t sourceSeek(thandle_t client, toff_t offset, int whence) {
  auto* handle = static_cast<Handle*>(client);
  const std::uint64_t base = whence == SEEK_CUR ? handle->position : whence == SEEK_END ? handle->source->size() : 0;
  // Offsets are unsigned: from position 10, a step of -20 gives 2^64 - 10, which exceeds the limit
  // below. The position is then left as it was. The limit also leaves room for adding a read's
  // length to any accepted position.
  const std::uint64_t target = base + offset;  // a step back before the start wraps, and is refused
  if (target > std::uint64_t{1} << 62) return static_cast<toff_t>(-1);
  handle->position = target;
  return target;
}

toff_t sourceSize(thandle_t client) { return static_cast<Handle*>(client)->source->size(); }

// The text for the header's layout line. Schemes without a fixed name here take libtiff's codec
// name in lower case, or their number when libtiff knows no codec for them.
std::string compressionName(std::uint16_t scheme) {
  switch (scheme) {
    case COMPRESSION_NONE:
      return "uncompressed";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "deflate";
    case COMPRESSION_LZW:
      return "lzw";
    case COMPRESSION_ZSTD:
      return "zstd";
  }
  const TIFFCodec* codec = TIFFFindCODEC(scheme);
  std::string name = codec ? codec->name : "compression " + std::to_string(scheme);
  // The character is taken as unsigned because tolower is undefined for negative values other than
  // EOF.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// Both deflate codes map to the same value. A scheme that can be read but has no Compression
// counterpart gives nullopt, which is not an error.
std::optional<Compression> compressionOf(std::uint16_t scheme) {
  switch (scheme) {
    case COMPRESSION_NONE:
      return Compression::None;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return Compression::Deflate;
    case COMPRESSION_LZW:
      return Compression::LZW;
    case COMPRESSION_ZSTD:
      return Compression::Zstd;
  }
  return std::nullopt;
}

// Orientation, resolution and the ICC profile: what the samples mean beyond their values.
void readMeaning(TIFF* tif, ImageHeader& image) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  image.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;  // unknown: as stored
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  // Both resolutions must be present, positive and finite, or the header's resolution stays
  // untouched. The comparison with 0 already rejects NaN; isfinite is there for infinities.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
      std::isfinite(x) && std::isfinite(y)) {
    // The defaulted getter supplies inches when the file has no unit tag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    image.resolution.x = x;
    image.resolution.y = y;
    image.resolution.unit = unit == RESUNIT_CENTIMETER ? ImageHeader::ResolutionUnit::Centimetre
                            : unit == RESUNIT_INCH     ? ImageHeader::ResolutionUnit::Inch
                                                       : ImageHeader::ResolutionUnit::None;
  }
  std::uint32_t length = 0;
  void* profile = nullptr;
  // The profile's memory belongs to the libtiff handle, so the bytes are copied into the header,
  // which outlives it.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    image.iccProfile.assign(bytes, bytes + length);
  }
}

// How the file's samples are held in memory; throws HostError for what is not read. Depths that
// are not whole bytes are unpacked: up to 8 bits into bytes, 9 to 15 into 16-bit elements.
SampleFormat sampleFormatOf(std::uint16_t sampleFormat, std::uint16_t bits, const ImageHeader& image) {
  // Relies on the model and minIsWhite of the header being set already.
  const bool palette = image.model == ColorModel::Palette;
  switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
      if (bits >= 1 && bits <= 8) return SampleFormat::UInt8;
      if (bits > 8 && bits <= 16) return SampleFormat::UInt16;
      if (bits == 32) return SampleFormat::UInt32;
      throw HostError("unsupported TIFF bits per sample " + std::to_string(bits));
    case SAMPLEFORMAT_INT:
      if (palette) throw HostError("TIFF palette indices must be unsigned integers");
      if (image.minIsWhite) throw HostError("min-is-white signed samples are not supported");
      if (bits == 8) return SampleFormat::Int8;
      if (bits == 16) return SampleFormat::Int16;
      if (bits == 32) return SampleFormat::Int32;
      throw HostError("TIFF signed samples must have 8, 16 or 32 bits, not " + std::to_string(bits));
    case SAMPLEFORMAT_IEEEFP:
      if (palette) throw HostError("TIFF palette indices must be integers");
      if (image.minIsWhite) throw HostError("min-is-white float samples are not supported");
      if (bits == 32) return SampleFormat::Float32;
      if (bits == 64) return SampleFormat::Float64;
      throw HostError("TIFF float samples must have 32 or 64 bits, not " + std::to_string(bits));
  }
  throw HostError("unsupported TIFF sample format " + std::to_string(sampleFormat));
}

// Gives "1 row" but "8 rows".
std::string plural(std::uint32_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Everything open() works out about the layout stays fixed afterwards, so concurrent readRows()
// calls read it without a lock. Only the handle pool and the set of seen warnings are shared and
// changing, each behind its own mutex. The streamed state has no lock: its calls must come one
// after another, in row order.
class TiffReader final : public ImageReader {
 public:
  TiffReader(std::shared_ptr<ByteSource> source, std::uint64_t directory)
      : source_(std::move(source)), directory_(directory) {}

  // Reads the page's directory; throws HostError for what cannot be read.
  void open();

  bool randomAccess() const override { return !streamed_; }
  // Bands that begin and end on multiples of this never make two calls decode the same block.
  int rowsPerBlock() const override { return streamed_ ? 1 : static_cast<int>(blockRows_); }
  std::optional<Compression> compression() const override { return compression_; }
  void readRows(int firstRow, int rows, std::uint8_t* samples) override;

 private:
  std::unique_ptr<Handle> openHandle(bool first);
  std::unique_ptr<Handle> acquire();
  void note(std::string warning);
  [[noreturn]] void fail(const Handle& handle, const std::string& what) const;
  void decode(Handle& handle, std::uint32_t index, tmsize_t bytes) const;
  void readBlocks(Handle& handle, std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* samples) const;
  void readStreamed(std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* samples);

  std::shared_ptr<ByteSource> source_;
  // Zero leaves the header's link as the file has it; other values are substituted by
  // openHandle().
  std::uint64_t directory_;  // the offset of the directory every handle reads; 0: the first
  std::optional<Compression> compression_;
  bool tiled_ = false;
  bool streamed_ = false;
  // Contiguous RGB has 1 plane of 3 samples per pixel; planar RGB has 3 planes of 1 sample each.
  int planes_ = 1;
  int samplesInPlane_ = 1;
  std::uint32_t blockWidth_ = 0;   // a tile's, or the image's
  std::uint32_t blockRows_ = 0;    // rows per strip or tile
  // Rows are padded to whole bytes: 5 pixels of 3 samples at 12 bits are 180 bits, so 23 bytes.
  std::size_t blockRowBytes_ = 0;  // one row of a block, packed
  // As libtiff counts it, and checked by open() to be no less than blockRows_ rows of
  // blockRowBytes_.
  tmsize_t blockBytes_ = 0;        // a decoded strip or tile
  // Strips are numbered plane after plane, so plane p starts at strip p * stripsPerPlane_. Stays 0
  // for tiled images, whose indices libtiff computes.
  std::uint32_t stripsPerPlane_ = 0;

  // Guards idle_ alone. A handle taken from the pool belongs to one thread until it is put back,
  // so decoding needs no lock.
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Handle>> idle_;
  std::mutex seenMutex_;
  std::set<std::string> seen_;  // every handle decoding the same strip says the same thing

  // Streamed: a handle per plane, each at row nextRow_.
  std::vector<std::unique_ptr<Handle>> planeHandles_;
  // One packed scanline of one plane, sized by open() when the image is streamed.
  std::vector<std::uint8_t> row_;
  // The only first row that readStreamed() accepts.
  std::uint32_t nextRow_ = 0;
};

// Passes each distinct text on once for the life of the reader. The inner scope releases the lock
// before warn() is called.
void TiffReader::note(std::string warning) {
  {
    std::lock_guard<std::mutex> lock(seenMutex_);
    if (!seen_.insert(warning).second) return;
  }
  warn(std::move(warning));
}

// The source's own failure comes first, as it is the cause of whatever libtiff then reports;
// `what` is used only when neither has said anything.
void TiffReader::fail(const Handle& handle, const std::string& what) const {
  throw HostError(!handle.readError.empty() ? handle.readError : tiffFailure(handle.messages, what));
}

// The first handle reports what libtiff says while reading the directory; the others, which read
// the same directory, would only repeat it.
std::unique_ptr<Handle> TiffReader::openHandle(bool first) {
  auto handle = std::make_unique<Handle>();
  handle->source = source_.get();
  if (directory_ != 0) {
    std::uint8_t head[4];
    // Read straight from the source, not through sourceRead, because the link cannot be built
    // before the byte order and the header's kind are known.
    if (source_->read(0, head, sizeof head) < sizeof head || !looksLikeTiff(head, sizeof head))
      throw HostError("not a TIFF file");
    const bool little = head[0] == 'I', big = head[little ? 2 : 3] == 43;
    handle->linkAt = big ? 8 : 4;
    handle->linkBytes = big ? 8 : 4;
    // Writes the offset in the file's own byte order. In a classic file, 0x1234 becomes 34 12 00
    // 00 when little-endian and 00 00 12 34 when big-endian. Offsets from tiffPages() fit, having
    // been read from links of the same width.
    for (std::size_t i = 0; i < handle->linkBytes; ++i)
      handle->link[little ? i : handle->linkBytes - 1 - i] = static_cast<std::uint8_t>(directory_ >> (8 * i));
  }
  // Captures the reader, so no handle may outlive it; the reader owns its handles.
  auto warning = [this](std::string text) { note(std::move(text)); };
  if (first) handle->messages.warning = warning;
  // The "m" turns memory mapping off, so that every byte passes through sourceRead and its link
  // substitution. libtiff keeps the Handle's address, which is why handles live on the heap and
  // only their owning pointers move.
  handle->tif = openTiffClient("rm", handle.get(), {sourceRead, refuseWrite, sourceSeek, sourceSize}, handle->messages);
  if (!handle->tif) {
    if (!handle->readError.empty()) throw HostError(handle->readError);
    throw HostError(handle->messages.error.empty() ? "not a TIFF file" : "TIFF: " + handle->messages.error);
  }
  // From here on every handle reports its warnings, since those of decoding differ from strip to
  // strip; note() drops the repeats.
  handle->messages.warning = warning;
  return handle;
}

// Takes an idle handle or opens a new one, so the pool grows with the number of simultaneous
// reads. Opening happens after the lock is released and does not hold up other threads.
std::unique_ptr<Handle> TiffReader::acquire() {
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Handle> handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return openHandle(false);
}

// Must succeed before any rows are read. The checks come before the values that rely on them:
// model before sample format, size before buffers, block size before the offsets readBlocks()
// computes from it.
void TiffReader::open() {
  std::unique_ptr<Handle> handle = openHandle(true);
  TIFF* tif = handle->tif.get();
  ImageHeader& image = header_;

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = 0, planarConfig = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    fail(*handle, "TIFF without image size");
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarConfig);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  // TIFF defines no default for the photometric interpretation, so unlike the tags above its
  // absence is a failure.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) fail(*handle, "TIFF without photometric interpretation");

  image.bits = bits;
  image.samples = samples;
  // With a single sample, separate planes and contiguous samples are the same layout, and it is
  // treated as contiguous.
  image.planar = planarConfig == PLANARCONFIG_SEPARATE && samples > 1;
  // The number of colour samples the model needs; samples beyond it are extra ones.
  int base = 0;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      image.minIsWhite = true;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      image.model = ColorModel::Gray;
      base = 1;
      break;
    case PHOTOMETRIC_RGB:
      image.model = ColorModel::RGB;
      base = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      if (inkSet != INKSET_CMYK) throw HostError("separated TIFF with inks other than CMYK");
      image.model = ColorModel::CMYK;
      base = 4;
      break;
    }
    case PHOTOMETRIC_PALETTE:
      image.model = ColorModel::Palette;
      base = 1;
      break;
    default:
      throw HostError("unsupported TIFF photometric interpretation " + std::to_string(photometric));
  }
  if (samples < base) throw HostError("TIFF has fewer samples per pixel than its photometric needs");
  if (image.model == ColorModel::Palette) {
    // The limit of 8 bits keeps indices within a byte and the colour map within 256 entries.
    if (samples != 1 || bits < 1 || bits > 8) throw HostError("TIFF palette images need one sample of 1 to 8 bits");
  }
  // Comes after the switch because min-is-white and palette images refuse some formats.
  image.format = sampleFormatOf(sampleFormat, bits, image);
  if (samples > base) {
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    // Only the first extra sample is considered as alpha. Extra samples of other kinds still count
    // in image.samples and are delivered with the pixels, but leave alpha unset.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
      image.alpha = true;
      image.associatedAlpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  readMeaning(tif, image);
  // Done before the sizes are narrowed to int and before anything is allocated from them.
  checkImageSize(width, height, samples, image.elementSize());
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);

  if (image.model == ColorModel::Palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
      fail(*handle, "TIFF palette image without colour map");
    // The colour map has one 16-bit entry per possible index in each of its three tables: 4 bits
    // give 16 entries, hence 48 bytes once interleaved as RGB.
    const int entries = 1 << bits;
    image.palette.resize(static_cast<std::size_t>(entries) * 3);
    for (int i = 0; i < entries; ++i) {
      image.palette[3 * i] = roundTo8(red[i]);
      image.palette[3 * i + 1] = roundTo8(green[i]);
      image.palette[3 * i + 2] = roundTo8(blue[i]);
    }
  }

  std::uint16_t scheme = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &scheme);
  // libtiff can know a scheme by name without having been built to decode it, so this is asked
  // before any data is read.
  if (!TIFFIsCODECConfigured(scheme)) throw HostError("unsupported TIFF compression " + std::to_string(scheme));
  compression_ = compressionOf(scheme);
  // Uncompressed samples must be in the file: refuse before allocating for them.
  if (scheme == COMPRESSION_NONE &&
      checkedMultiply(width, height, checkedMultiply(samples, bits)) / 8 > source_->size())
    throw HostError("TIFF data is shorter than its image size");

  planes_ = image.planar ? samples : 1;
  samplesInPlane_ = image.planar ? 1 : samples;
  tiled_ = TIFFIsTiled(tif) != 0;
  std::string blocks;
  if (tiled_) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0 || tileWidth > static_cast<std::uint32_t>(kMaxDimension) ||
        tileHeight > static_cast<std::uint32_t>(kMaxDimension))
      fail(*handle, "TIFF with invalid tile size");
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const std::size_t tileRowBytes = (checkedMultiply(tileWidth, samplesInPlane_, bits) + 7) / 8;
    // unpackSamples is given row addresses up to tileHeight * tileRowBytes into the block, so
    // libtiff's size must cover them.
    if (tileBytes <= 0 || static_cast<std::size_t>(tileBytes) < checkedMultiply(tileRowBytes, tileHeight))
      fail(*handle, "TIFF with invalid tile size");
    // Tiles may be far larger than the image: a few header bytes must not buy a huge buffer.
    if (tileBytes > kMaxTiffAllocation) fail(*handle, "TIFF tiles are too large");
    blockWidth_ = tileWidth;
    blockRows_ = tileHeight;
    blockRowBytes_ = tileRowBytes;
    blockBytes_ = tileBytes;
    blocks = "tiles of " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight);
  } else {
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A missing tag gives the largest 32-bit value, meaning one strip for the whole image;
    // clamping to the height makes that usable in the arithmetic below.
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    const std::size_t rowBytes = (checkedMultiply(width, samplesInPlane_, bits) + 7) / 8;
    const tmsize_t stripBytes = TIFFStripSize(tif);
    if (stripBytes <= 0 || static_cast<std::size_t>(stripBytes) < checkedMultiply(rowBytes, rowsPerStrip))
      fail(*handle, "TIFF with invalid strip size");
    // Rounds up: 100 rows in strips of 32 make 4 strips, the last of 4 rows.
    stripsPerPlane_ = (height + rowsPerStrip - 1) / rowsPerStrip;
    // Multiplied in 64 bits so it cannot wrap. It ensures that every strip index readBlocks()
    // forms exists in the file.
    if (static_cast<std::uint64_t>(stripsPerPlane_) * planes_ > TIFFNumberOfStrips(tif))
      fail(*handle, "TIFF with too few strips");
    blockWidth_ = width;
    blockRows_ = rowsPerStrip;
    blockRowBytes_ = rowBytes;
    blockBytes_ = stripBytes;
    // Only strips are streamed; tiles of any accepted size are decoded whole.
    streamed_ = stripBytes > kMaxStripBytes;
    if (streamed_) {
      const tmsize_t scanline = TIFFScanlineSize(tif);
      if (scanline <= 0 || static_cast<std::size_t>(scanline) < rowBytes) fail(*handle, "TIFF with invalid row size");
      row_.resize(static_cast<std::size_t>(scanline));
    }
    blocks = "strips of " + plural(rowsPerStrip, "row");
  }
  image.layout = std::string(image.planar ? "planar, " : "contiguous, ") + blocks + ", " + compressionName(scheme);
  // libtiff can report an error and still return a usable-looking value, so a recorded error
  // counts as a failure even when each call succeeded.
  if (!handle->messages.error.empty()) fail(*handle, "TIFF cannot be read");
  // The handle starts the pool, so the first read need not open another.
  idle_.push_back(std::move(handle));
}

// For planar images the output holds all requested rows of the first plane, then all those of the
// next, and so on.
void TiffReader::readRows(int firstRow, int rows, std::uint8_t* samples) {
  if (firstRow < 0 || rows <= 0 || rows > header_.height - firstRow)
    throw HostError("rows " + std::to_string(firstRow) + " to " + std::to_string(firstRow + rows) +
                    " are outside the image");
  const auto first = static_cast<std::uint32_t>(firstRow), count = static_cast<std::uint32_t>(rows);
  if (streamed_) {
    readStreamed(first, count, samples);
  } else {
    // A handle that failed is dropped, not reused.
    std::unique_ptr<Handle> handle = acquire();
    readBlocks(*handle, first, count, samples);
    // Locked only to return the handle, after the decoding is done. An exception above skips this,
    // and the handle is closed with its local pointer.
    std::lock_guard<std::mutex> lock(poolMutex_);
    idle_.push_back(std::move(handle));
  }
  // Runs on the unpacked samples, so it covers the streamed and the block path alike.
  if (header_.model == ColorModel::Palette) checkPaletteIndices(header_, samples, header_.rowsElements(rows));
}

// Leaves the given strip or tile in handle.block. `bytes` is what a strip must yield, less than a
// full strip's for a short last one; tiles are always decoded at full size.
void TiffReader::decode(Handle& handle, std::uint32_t index, tmsize_t bytes) const {
  // Saves decoding again when successive bands cut through the same strip. The initial -1 equals
  // no unsigned 32-bit index.
  if (handle.blockIndex == index) return;
  // Cleared before the buffer is overwritten, so a failed decode cannot leave half-written data
  // marked as a valid block.
  handle.blockIndex = -1;
  if (handle.block.empty()) handle.block.assign(static_cast<std::size_t>(blockBytes_), 0);
  TIFF* tif = handle.tif.get();
  if (tiled_) {
    if (TIFFReadEncodedTile(tif, index, handle.block.data(), blockBytes_) < 0) fail(handle, "TIFF tile cannot be read");
  } else if (TIFFReadEncodedStrip(tif, index, handle.block.data(), bytes) < bytes) {
    fail(handle, "TIFF strip cannot be read");
  }
  handle.blockIndex = index;
}

void TiffReader::readBlocks(Handle& handle, std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* samples) const {
  TIFF* tif = handle.tif.get();
  const auto width = static_cast<std::uint32_t>(header_.width);
  const auto height = static_cast<std::uint32_t>(header_.height);
  const auto element = static_cast<std::size_t>(header_.elementSize());
  const std::size_t rowElements = std::size_t{width} * static_cast<std::size_t>(samplesInPlane_);
  const std::size_t planeBytes = rowElements * rows * element;
  const std::uint32_t end = firstRow + rows;
  for (int plane = 0; plane < planes_; ++plane) {
    std::uint8_t* planeOut = samples + planeBytes * static_cast<std::size_t>(plane);
    // Starts at the block that contains firstRow: with blocks of 32 rows, row 50 gives a top of
    // 32.
    for (std::uint32_t top = firstRow / blockRows_ * blockRows_; top < end; top += blockRows_) {
      // The last block is cut at the image's height: at height 100 a block from 96 ends at 100,
      // not 128. The next line then clips the block to the requested band.
      const std::uint32_t blockEnd = std::min(height - top, blockRows_) + top;
      const std::uint32_t from = std::max(top, firstRow), to = std::min(blockEnd, end);
      // Whole-byte depths have the same packed size in the file as in memory, so libtiff can write
      // straight to the output. Other depths must go through unpackSamples, and a partly wanted
      // strip would overrun the band.
      if (!tiled_ && header_.bits % 8 == 0 && from == top && to == blockEnd) {
        // A whole strip inside the band is decoded where it belongs: no copy, no strip buffer.
        const tmsize_t bytes = static_cast<tmsize_t>(blockRowBytes_ * (blockEnd - top));
        if (TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(plane) * stripsPerPlane_ + top / blockRows_,
                                 planeOut + (top - firstRow) * rowElements * element, bytes) < bytes)
          fail(handle, "TIFF strip cannot be read");
        // handle.block was not touched, so blockIndex still describes it correctly.
        continue;
      }
      // Runs once for strips, whose blockWidth_ is the image's width.
      for (std::uint32_t left = 0; left < width; left += blockWidth_) {
        if (tiled_) {
          decode(handle, TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(plane)), blockBytes_);
        } else {
          decode(handle, static_cast<std::uint32_t>(plane) * stripsPerPlane_ + top / blockRows_,
                 static_cast<tmsize_t>(blockRowBytes_ * (blockEnd - top)));
        }
        // Tiles at the right edge are padded: with a width of 100 and tiles of 64, the second
        // contributes 36 columns.
        const std::size_t columns = std::min(blockWidth_, width - left);
        // Source rows count from the block's top, output rows from the band's first row.
        for (std::uint32_t r = from; r < to; ++r)
          unpackSamples(handle.block.data() + (r - top) * blockRowBytes_, header_.bits, columns * samplesInPlane_,
                        planeOut + ((r - firstRow) * rowElements + left * samplesInPlane_) * element);
      }
    }
  }
  // Catches errors libtiff recorded without failing a call. The error stays on the handle, which
  // readRows() then drops.
  if (!handle.messages.error.empty()) fail(handle, "TIFF cannot be read");
}

// libtiff decodes a strip's rows in order without holding the strip decoded: one handle per
// plane keeps each plane's place.
void TiffReader::readStreamed(std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* samples) {
  // Going back would make libtiff decode the strip again from its start.
  if (firstRow != nextRow_) throw HostError("this TIFF's rows must be read in order");
  // Handles are set up at the first read: the first plane takes the one open() left in the pool,
  // the others get new ones. They stay here and never return to idle_.
  while (planeHandles_.size() < static_cast<std::size_t>(planes_))
    planeHandles_.push_back(planeHandles_.empty() ? acquire() : openHandle(false));
  const auto element = static_cast<std::size_t>(header_.elementSize());
  const std::size_t rowElements = static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(samplesInPlane_);
  const std::size_t rowBytes = rowElements * element;
  for (int plane = 0; plane < planes_; ++plane) {
    Handle& handle = *planeHandles_[static_cast<std::size_t>(plane)];
    std::uint8_t* planeOut = samples + rowBytes * rows * static_cast<std::size_t>(plane);
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (TIFFReadScanline(handle.tif.get(), row_.data(), firstRow + r, static_cast<std::uint16_t>(plane)) < 0)
        fail(handle, "TIFF row cannot be read");
      unpackSamples(row_.data(), header_.bits, rowElements, planeOut + r * rowBytes);
    }
    if (!handle.messages.error.empty()) fail(handle, "TIFF cannot be read");
  }
  // Advanced only once all planes have delivered the band, so the planes stay in step.
  nextRow_ = firstRow + rows;
}

}  // namespace

// On success the warnings stay in the reader for takeWarnings(). On failure they are taken out
// before the reader is destroyed, and the original exception is rethrown unless they have to be
// added to its text.
std::unique_ptr<ImageReader> openTiffReader(std::shared_ptr<ByteSource> source,
                                            std::vector<std::string>* warningsOnFailure, std::uint64_t offset) {
  auto reader = std::make_unique<TiffReader>(std::move(source), offset);
  try {
    reader->open();
  } catch (const HostError& e) {
    std::vector<std::string> warnings = reader->takeWarnings();
    if (warningsOnFailure) {
      for (std::string& w : warnings) warningsOnFailure->push_back(std::move(w));
      throw;
    }
    if (warnings.empty()) throw;
    // No reader is left to ask for them, so they explain the failure here.
    throw HostError(withWarnings(e.what(), warnings));
  }
  return reader;
}

std::unique_ptr<ImageReader> openTiff(std::shared_ptr<ByteSource> source) {
  return openTiffReader(std::move(source), nullptr);
}

std::unique_ptr<ImageReader> openTiffPage(std::shared_ptr<ByteSource> source, std::uint64_t offset) {
  return openTiffReader(std::move(source), nullptr, offset);
}

// Follows count and link of each directory, reading two small fields per page and no entries. An
// offset is listed only once its link has been read as well.
std::vector<std::uint64_t> tiffPages(const ByteSource& source, std::vector<std::string>& warnings) {
  std::uint8_t head[16];
  const std::size_t got = source.read(0, head, sizeof head);
  if (!looksLikeTiff(head, got)) throw HostError("not a TIFF file");
  const bool little = head[0] == 'I';
  const bool big = head[little ? 2 : 3] == 43;
  // Assembles n bytes, most significant first, in the file's order: the bytes 10 02 (hex) are
  // 0x0210 in a little-endian file and 0x1002 in a big-endian one.
  auto number = [little](const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes[little ? n - 1 - i : i];
    return v;
  };
  const std::size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, linkBytes = big ? 8 : 4;
  // A classic header takes 8 bytes. A BigTIFF one takes 16, with 4 more between the version and
  // the link.
  if (got < 4 + linkBytes + (big ? 4 : 0)) throw HostError("not a TIFF file");
  std::vector<std::uint64_t> pages;
  std::set<std::uint64_t> seen;
  std::uint8_t field[8];
  // There is no step expression: the body moves offset to the next link, and a link of 0 ends the
  // chain.
  for (std::uint64_t offset = number(head + (big ? 8 : 4), linkBytes); offset != 0;) {
    const char* broken = nullptr;
    // Every visited offset is remembered, so a link to any earlier directory, or to the same one,
    // stops the walk.
    if (!seen.insert(offset).second) {
      broken = "the directories loop";
    } else if (source.read(offset, field, countBytes) < countBytes) {
      broken = "the next directory is outside the file";
    } else {
      const std::uint64_t count = number(field, countBytes);
      // Bounding the count first keeps count * entryBytes within the source's size, so the product
      // cannot wrap. The read then replaces the count in `field` with the link that follows the
      // entries.
      if (count > source.size() / entryBytes ||
          source.read(offset + countBytes + count * entryBytes, field, linkBytes) < linkBytes)
        broken = "the next directory runs past the end of the file";
    }
    if (broken) {
      // With no page found yet there is nothing to warn about: the walk ends and the function
      // throws below.
      if (!pages.empty())
        warnings.push_back("pages after page " + std::to_string(pages.size()) + " cannot be read: " + broken);
      break;
    }
    pages.push_back(offset);
    // Keeps the number of pages within the range of an int.
    if (pages.size() == static_cast<std::size_t>(std::numeric_limits<int>::max())) break;
    offset = number(field, linkBytes);
  }
  // libtiff's own reason is the better one.
  if (pages.empty()) throw HostError("TIFF without a directory");
  return pages;
}

}  // namespace Host
}  // namespace Vornax
