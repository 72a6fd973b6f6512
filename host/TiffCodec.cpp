#include "host/TiffCodec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/SampleUnpacking.h"

namespace Vornax {
namespace Host {
namespace {

constexpr tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;

// A TIFF file in memory, readable or growing as libtiff writes it.
struct MemoryFile {
  std::vector<std::uint8_t>* bytes;
  const std::vector<std::uint8_t>* input;
  toff_t position = 0;
  std::string error;
  std::vector<std::string>* warnings = nullptr;

  std::size_t size() const { return input ? input->size() : bytes->size(); }
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->position >= file->size()) return 0;
  const std::size_t available = file->size() - static_cast<std::size_t>(file->position);
  const std::size_t n = std::min(available, static_cast<std::size_t>(size));
  const std::uint8_t* from = file->input ? file->input->data() : file->bytes->data();
  std::memcpy(buffer, from + file->position, n);
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (!file->bytes || size < 0) return -1;
  const std::size_t end = static_cast<std::size_t>(file->position) + static_cast<std::size_t>(size);
  if (end > file->bytes->size()) file->bytes->resize(end);
  std::memcpy(file->bytes->data() + file->position, buffer, static_cast<std::size_t>(size));
  file->position = end;
  return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  long double base = 0;
  if (whence == SEEK_CUR) base = static_cast<long double>(file->position);
  if (whence == SEEK_END) base = static_cast<long double>(file->size());
  const long double target = base + static_cast<long double>(static_cast<std::int64_t>(offset));
  if (target < 0 || target > static_cast<long double>(std::size_t{1} << 40)) return static_cast<toff_t>(-1);
  file->position = static_cast<toff_t>(target);
  return file->position;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int errorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int warningHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->warnings) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->warnings->push_back(module && *module ? std::string(module) + ": " + text : std::string(text));
  }
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open(MemoryFile& file, const char* mode) {
  // Process-wide handlers would print on their own; every message goes through the file's.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) throw HostError("out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &file);
  TIFF* tif = TIFFClientOpenExt("memory", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc, options.get());
  if (!tif) throw HostError(file.error.empty() ? "not a TIFF file" : "TIFF: " + file.error);
  return TiffHandle(tif);
}

[[noreturn]] void fail(const MemoryFile& file, const std::string& what) {
  throw HostError(file.error.empty() ? what : "TIFF: " + file.error);
}

std::uint8_t roundTo8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

}  // namespace

Image readTiff(const std::vector<std::uint8_t>& bytes, std::vector<std::string>* warnings) {
  MemoryFile file{nullptr, &bytes, 0, {}, nullptr};
  file.warnings = warnings;
  TiffHandle handle = open(file, "rm");
  TIFF* tif = handle.get();

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = 0, planarConfig = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    fail(file, "TIFF without image size");
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarConfig);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) fail(file, "TIFF without photometric interpretation");

  Image image;
  image.bits = bits;
  image.samples = samples;
  image.planar = planarConfig == PLANARCONFIG_SEPARATE && samples > 1;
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
    if (samples != 1 || bits < 1 || bits > 8) throw HostError("TIFF palette images need one sample of 1 to 8 bits");
  }
  if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32) throw HostError("TIFF float samples must have 32 bits");
    if (image.model == ColorModel::Palette) throw HostError("TIFF palette indices must be integers");
    if (image.minIsWhite) throw HostError("min-is-white float samples are not supported");
    image.format = SampleFormat::Float32;
  } else if (sampleFormat == SAMPLEFORMAT_UINT) {
    if (bits == 16) {
      image.format = SampleFormat::UInt16;
    } else if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
      image.format = SampleFormat::UInt8;
    } else {
      throw HostError("unsupported TIFF bits per sample " + std::to_string(bits));
    }
  } else {
    throw HostError("unsupported TIFF sample format " + std::to_string(sampleFormat));
  }
  if (samples > base) {
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA))
      image.alpha = true;
  }
  checkWholeImageSize(width, height, samples, image.elementSize());
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);

  if (image.model == ColorModel::Palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) fail(file, "TIFF palette image without colour map");
    const int entries = 1 << bits;
    image.palette.resize(static_cast<std::size_t>(entries) * 3);
    for (int i = 0; i < entries; ++i) {
      image.palette[3 * i] = roundTo8(red[i]);
      image.palette[3 * i + 1] = roundTo8(green[i]);
      image.palette[3 * i + 2] = roundTo8(blue[i]);
    }
  }

  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Uncompressed samples must be in the file: refuse before allocating for them.
  if (compression == COMPRESSION_NONE &&
      checkedMultiply(width, height, checkedMultiply(samples, bits)) / 8 > bytes.size())
    throw HostError("TIFF data is shorter than its image size");
  image.data.assign(image.elementCount() * static_cast<std::size_t>(image.elementSize()), 0);
  const int planes = image.planar ? samples : 1;
  const int samplesInPlane = image.planar ? 1 : samples;
  const std::size_t element = static_cast<std::size_t>(image.elementSize());
  const std::size_t planeElements = image.planar ? checkedMultiply(width, height) : 0;
  const std::size_t rowElements = checkedMultiply(width, static_cast<std::size_t>(samplesInPlane));
  const bool tiled = TIFFIsTiled(tif) != 0;

  if (tiled) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0 || tileWidth > static_cast<std::uint32_t>(kMaxDimension) ||
        tileHeight > static_cast<std::uint32_t>(kMaxDimension))
      fail(file, "TIFF with invalid tile size");
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const std::size_t tileRowBytes = (checkedMultiply(tileWidth, samplesInPlane, bits) + 7) / 8;
    if (tileBytes <= 0 || static_cast<std::size_t>(tileBytes) < checkedMultiply(tileRowBytes, tileHeight))
      fail(file, "TIFF with invalid tile size");
    // Tiles may be far larger than the image: a few header bytes must not buy a huge buffer.
    if (tileBytes > kMaxSingleAllocation) fail(file, "TIFF tiles are too large");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tileBytes));
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < height; ty += tileHeight) {
        for (std::uint32_t tx = 0; tx < width; tx += tileWidth) {
          const ttile_t tile = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
          if (TIFFReadEncodedTile(tif, tile, buffer.data(), tileBytes) < 0) fail(file, "TIFF tile cannot be read");
          const std::uint32_t columns = std::min(tileWidth, width - tx);
          const std::uint32_t rows = std::min(tileHeight, height - ty);
          for (std::uint32_t r = 0; r < rows; ++r) {
            const std::size_t rowStart = planeElements * plane + (ty + r) * rowElements + tx * samplesInPlane;
            unpackSamples(buffer.data() + r * tileRowBytes, bits, columns * samplesInPlane,
                          image.data.data() + rowStart * element);
          }
        }
      }
    }
    image.layout = "tiles of " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight);
  } else {
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    const std::size_t rowBytes = (checkedMultiply(width, samplesInPlane, bits) + 7) / 8;
    const tmsize_t stripBytes = TIFFStripSize(tif);
    if (stripBytes <= 0 || static_cast<std::size_t>(stripBytes) < checkedMultiply(rowBytes, rowsPerStrip))
      fail(file, "TIFF with invalid strip size");
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (static_cast<std::uint64_t>(stripsPerPlane) * planes > TIFFNumberOfStrips(tif))
      fail(file, "TIFF with too few strips");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stripBytes));
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
        const std::uint32_t firstRow = s * rowsPerStrip;
        const std::uint32_t rows = std::min(rowsPerStrip, height - firstRow);
        const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * rows);
        const tmsize_t got = TIFFReadEncodedStrip(tif, plane * stripsPerPlane + s, buffer.data(), wanted);
        if (got < wanted) fail(file, "TIFF strip cannot be read");
        for (std::uint32_t r = 0; r < rows; ++r) {
          const std::size_t rowStart = planeElements * plane + (firstRow + r) * rowElements;
          unpackSamples(buffer.data() + r * rowBytes, bits, rowElements, image.data.data() + rowStart * element);
        }
      }
    }
    image.layout = "strips of " + std::to_string(rowsPerStrip) + " rows";
  }
  image.layout = std::string(image.planar ? "planar, " : "contiguous, ") + image.layout;
  if (!file.error.empty()) throw HostError("TIFF: " + file.error);

  if (image.model == ColorModel::Palette) checkPaletteIndices(image);
  return image;
}

std::vector<std::uint8_t> writeTiff(const Image& image, const TiffWriteOptions& options) {
  std::vector<std::uint8_t> bytes;
  MemoryFile file{&bytes, nullptr, 0, {}, nullptr};
  {
    TiffHandle handle = open(file, options.bigEndian ? "wb" : "wl");
    TIFF* tif = handle.get();
    const std::uint16_t samples = static_cast<std::uint16_t>(image.samples);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 image.format == SampleFormat::Float32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, image.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, options.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    switch (image.model) {
      case ColorModel::Gray:
        photometric = image.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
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
    const int extras = image.samples - image.colorChannels();
    if (extras > 0) {
      std::vector<std::uint16_t> kinds(static_cast<std::size_t>(extras), EXTRASAMPLE_UNSPECIFIED);
      if (image.alpha) kinds[0] = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extras), kinds.data());
    }
    if (image.model == ColorModel::Palette) {
      const std::size_t entries = std::size_t{1} << image.bits;
      std::vector<std::uint16_t> map(entries * 3, 0);
      for (std::size_t i = 0; i < entries && 3 * i + 2 < image.palette.size(); ++i)
        for (int c = 0; c < 3; ++c) map[c * entries + i] = static_cast<std::uint16_t>(image.palette[3 * i + c] * 257);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }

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
            std::fill(buffer.begin(), buffer.end(), 0);
            const int columns = std::min(static_cast<int>(size), image.width - tx);
            const int rows = std::min(static_cast<int>(size), image.height - ty);
            for (int r = 0; r < rows; ++r) {
              const std::size_t rowStart = planeElements * plane + (ty + r) * rowElements + tx * samplesInPlane;
              packSamples(image.data.data() + rowStart * element, image.bits,
                          static_cast<std::size_t>(columns) * samplesInPlane, buffer.data() + r * tileRowBytes);
            }
            const ttile_t tile = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
            if (TIFFWriteEncodedTile(tif, tile, buffer.data(), static_cast<tmsize_t>(buffer.size())) < 0)
              fail(file, "TIFF tile cannot be written");
          }
    } else {
      const std::uint32_t rowsPerStrip =
          options.rowsPerStrip > 0 ? static_cast<std::uint32_t>(options.rowsPerStrip) : TIFFDefaultStripSize(tif, 0);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
      const std::size_t rowBytes = (checkedMultiply(image.width, samplesInPlane, image.bits) + 7) / 8;
      std::vector<std::uint8_t> row(rowBytes);
      for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < image.height; ++y) {
          const std::size_t rowStart = planeElements * plane + y * rowElements;
          packSamples(image.data.data() + rowStart * element, image.bits, rowElements, row.data());
          if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
            fail(file, "TIFF row cannot be written");
        }
    }
    if (!TIFFWriteDirectory(tif)) fail(file, "TIFF cannot be written");
  }
  if (!file.error.empty()) throw HostError("TIFF: " + file.error);
  return bytes;
}

}  // namespace Host
}  // namespace Vornax
