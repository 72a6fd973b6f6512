/*
 * Connects the program's images to libtiff: it opens handles over caller-supplied I/O functions,
 * turns an image header into tags, and converts whole images to and from TIFF bytes in memory.
 * Each handle reports into its own TiffMessages, from which the text of a HostError is taken.
 * writeTiff() opens a handle over a growing vector, sets the tags, packs and writes the samples,
 * writes the directory, closes the handle and only then looks for leftover errors. Reading is
 * passed on to the reader from openTiffReader().
 */
#include "host/TiffCodec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/SampleUnpacking.h"
#include "host/TiffHandle.h"

namespace Vornax {
namespace Host {
namespace {

std::string formatMessage(const char* module, const char* format, va_list args) {
  // Longer messages are cut to 511 characters; vsnprintf still terminates them.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  return module && *module ? std::string(module) + ": " + text : std::string(text);
}

// Keeps the first error only, so that follow-on errors do not hide the cause. A nonzero return
// tells libtiff the message is dealt with and the process-wide handler is not to be called.
int errorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  if (messages->error.empty()) messages->error = formatMessage(module, format, args);
  return 1;
}

int warningHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  // Without a callback, warnings are dropped.
  if (messages->warning) messages->warning(formatMessage(module, format, args));
  return 1;
}

// The storage behind the handle belongs to the client, so closing the TIFF releases nothing.
int closeProc(thandle_t) { return 0; }
// Returning 0 says that mapping is not available, which makes libtiff use the read and seek
// functions.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// A TIFF file growing in memory as libtiff writes it.
struct MemoryFile {
  // Borrowed, so the vector must outlive the handle that writes to it.
  std::vector<std::uint8_t>& bytes;
  std::size_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  // A seek may have left the position past the end; that reads as end of file, not as an error.
  if (size <= 0 || file->position >= file->bytes.size()) return 0;
  const std::size_t n = std::min(file->bytes.size() - file->position, static_cast<std::size_t>(size));
  std::memcpy(buffer, file->bytes.data() + file->position, n);
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const std::size_t end = file->position + static_cast<std::size_t>(size);
  // The file grows only when a write passes its end, and resize() fills any gap with zeros: 4
  // bytes written at position 12 of an 8-byte file make 16 bytes, with 8 to 11 zero. Writes
  // further back, as when libtiff patches an offset, keep the size.
  if (end > file->bytes.size()) file->bytes.resize(end);
  if (size > 0) std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
  file->position = end;
  return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  // toff_t is unsigned, so a backward seek arrives wrapped round; the cast restores its sign.
  const auto delta = static_cast<std::int64_t>(offset);
  const std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(file->position)
                            : whence == SEEK_END ? static_cast<std::int64_t>(file->bytes.size())
                                                 : 0;
  // Accepts targets from 0 to 2^40 and leaves the position alone otherwise. From position 10, a
  // SEEK_CUR of -12 fails because -12 < -10. Comparing against differences keeps base + delta from
  // overflowing.
  if (delta < -base || delta > (std::int64_t{1} << 40) - base) return static_cast<toff_t>(-1);
  file->position = static_cast<std::size_t>(base + delta);
  return file->position;
}

toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

}  // namespace

// The handle keeps a pointer to `messages`, which must therefore outlive it, closing included. The
// result is null if libtiff cannot open the file, and the reason is then in `messages`.
TiffPtr openTiffClient(const char* mode, thandle_t client, const TiffClientProcs& procs, TiffMessages& messages) {
  // The process-wide handlers would print on their own; every message goes through the handle's.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) throw HostError("out of memory");
  // Caps each single allocation libtiff makes for this handle, so that a size field in a file
  // cannot ask for any amount.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &messages);
  return TiffPtr(TIFFClientOpenExt("", mode, client, procs.read, procs.write, procs.seek, closeProc, procs.size,
                                   mapProc, unmapProc, options.get()));
}

std::string tiffFailure(const TiffMessages& messages, const std::string& what) {
  return messages.error.empty() ? what : "TIFF: " + messages.error;
}

void setImageTags(TIFF* tif, const ImageHeader& header) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.height));
  // Bits and samples per pixel must be set before the tags below: libtiff sizes the colour map
  // from the first and checks the extra sample count against the second.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(header.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(header.samples));
  const bool floats = header.format == SampleFormat::Float32 || header.format == SampleFormat::Float64;
  const bool signedSamples = header.format == SampleFormat::Int8 || header.format == SampleFormat::Int16 ||
                             header.format == SampleFormat::Int32;
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
               floats          ? SAMPLEFORMAT_IEEEFP
               : signedSamples ? SAMPLEFORMAT_INT
                               : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, header.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  switch (header.model) {
    case ColorModel::Gray:
      photometric = header.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
      break;
    case ColorModel::RGB:
      photometric = PHOTOMETRIC_RGB;
      break;
    case ColorModel::CMYK:
      photometric = PHOTOMETRIC_SEPARATED;
      TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
      break;
    case ColorModel::Palette:
      photometric = PHOTOMETRIC_PALETTE;
      break;
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  const int extras = header.samples - header.colorChannels();
  if (extras > 0) {
    // Only the first extra sample can be alpha; others stay unspecified. RGBA has 4 - 3 = 1 extra,
    // which is the alpha.
    std::vector<std::uint16_t> kinds(static_cast<std::size_t>(extras), EXTRASAMPLE_UNSPECIFIED);
    if (header.alpha) kinds[0] = header.associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extras), kinds.data());
  }
  const ImageHeader::Resolution& resolution = header.resolution;
  if (resolution.x > 0 && resolution.y > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution.x);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution.y);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                 resolution.unit == ImageHeader::ResolutionUnit::Inch         ? RESUNIT_INCH
                 : resolution.unit == ImageHeader::ResolutionUnit::Centimetre ? RESUNIT_CENTIMETER
                                                                              : RESUNIT_NONE);
  }
  if (!header.iccProfile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(header.iccProfile.size()),
                 header.iccProfile.data());
  if (header.model == ColorModel::Palette) {
    const std::size_t entries = std::size_t{1} << header.bits;
    // TIFF wants all reds, then all greens, then all blues in 16 bits, while the palette is
    // interleaved bytes. At 4 bits, entry 2's green moves from palette[7] to map[18]. Multiplying
    // by 257 takes 255 to exactly 65535, and entries the palette lacks stay black.
    std::vector<std::uint16_t> map(entries * 3, 0);
    for (std::size_t i = 0; i < entries && 3 * i + 2 < header.palette.size(); ++i)
      for (std::size_t c = 0; c < 3; ++c)
        map[c * entries + i] = static_cast<std::uint16_t>(header.palette[3 * i + c] * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
  }
}

Image readTiff(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings) {
  std::unique_ptr<ImageReader> reader = openTiffReader(ByteSource::fromMemory(file.data(), file.size()), warnings);
  return readWholeImage(*reader, warnings);
}

std::vector<std::uint8_t> writeTiff(const Image& image, const TiffWriteOptions& options) {
  std::vector<std::uint8_t> bytes;
  MemoryFile file{bytes};
  TiffMessages messages;
  {
    // The inner scope closes the handle before `bytes` is returned, since closing can still write
    // and report errors. `file` and `messages` are declared outside it because the handle uses
    // both until then.
    TiffPtr handle = openTiffClient(options.bigEndian ? "wb" : "wl", &file,
                                    {memoryRead, memoryWrite, memorySeek, memorySize}, messages);
    if (!handle) throw HostError(tiffFailure(messages, "TIFF cannot be written"));
    TIFF* tif = handle.get();
    auto fail = [&](const char* what) { throw HostError(tiffFailure(messages, what)); };
    setImageTags(tif, image);
    // Orientation 1 is what TIFF assumes when the tag is absent.
    if (image.orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(image.orientation));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);

    // Planar images are written as one plane per sample with one sample per pixel, others as a
    // single plane, for which planeElements is never more than a zero offset.
    const int planes = image.planar ? image.samples : 1;
    const int samplesInPlane = image.planar ? 1 : image.samples;
    const std::size_t element = static_cast<std::size_t>(image.elementSize());
    const std::size_t planeElements = image.planar ? checkedMultiply(image.width, image.height) : 0;
    const std::size_t rowElements = checkedMultiply(image.width, samplesInPlane);
    if (options.tiled) {
      const std::uint32_t size = static_cast<std::uint32_t>(options.tileSize);
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, size);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, size);
      const std::size_t tileRowBytes = (checkedMultiply(size, samplesInPlane, image.bits) + 7) / 8;
      std::vector<std::uint8_t> buffer(tileRowBytes * size);
      for (int plane = 0; plane < planes; ++plane)
        for (int ty = 0; ty < image.height; ty += static_cast<int>(size))
          for (int tx = 0; tx < image.width; tx += static_cast<int>(size)) {
            // Tiles are stored at full size even at the right and bottom edges. Clearing keeps the
            // previous tile's samples out of the padding: at width 100 and tile size 64, the
            // second tile fills only 36 columns.
            std::fill(buffer.begin(), buffer.end(), 0);
            const int columns = std::min(static_cast<int>(size), image.width - tx);
            const int rows = std::min(static_cast<int>(size), image.height - ty);
            for (int r = 0; r < rows; ++r) {
              // Counted in memory elements, one per sample whatever the bit depth, and turned into
              // bytes by `element` below.
              const std::size_t rowStart = planeElements * plane + (ty + r) * rowElements + tx * samplesInPlane;
              packSamples(image.data.data() + rowStart * element, image.bits,
                          static_cast<std::size_t>(columns) * samplesInPlane, buffer.data() + r * tileRowBytes);
            }
            const ttile_t tile = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
            if (TIFFWriteEncodedTile(tif, tile, buffer.data(), static_cast<tmsize_t>(buffer.size())) < 0)
              fail("TIFF tile cannot be written");
          }
    } else {
      // TIFFDefaultStripSize works from the row size, so the size, depth and layout tags must
      // already be set.
      const std::uint32_t rowsPerStrip =
          options.rowsPerStrip > 0 ? static_cast<std::uint32_t>(options.rowsPerStrip) : TIFFDefaultStripSize(tif, 0);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
      // Each row starts on a byte boundary: 5 pixels of 3 samples at 12 bits are 180 bits, rounded
      // up to 23 bytes.
      const std::size_t rowBytes = (checkedMultiply(image.width, samplesInPlane, image.bits) + 7) / 8;
      std::vector<std::uint8_t> row(rowBytes);
      for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < image.height; ++y) {
          const std::size_t rowStart = planeElements * plane + y * rowElements;
          packSamples(image.data.data() + rowStart * element, image.bits, rowElements, row.data());
          // Rows go in order within a plane, and planes one after the other, because libtiff
          // cannot write the rows of a compressed strip out of order.
          if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
            fail("TIFF row cannot be written");
        }
    }
    if (!TIFFWriteDirectory(tif)) fail("TIFF cannot be written");
  }
  // Catches errors that no return value above revealed, such as a tag refused in setImageTags or a
  // failed write while closing.
  if (!messages.error.empty()) throw HostError("TIFF: " + messages.error);
  return bytes;
}

}  // namespace Host
}  // namespace Vornax
