#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ByteSource.h"
#include "host/Image.h"
#include "host/ImageReader.h"
#include "host/ImageWriter.h"

namespace Vornax {
namespace Host {

bool looksLikePng(const std::uint8_t* head, std::size_t size);
inline bool looksLikePng(const std::vector<std::uint8_t>& file) { return looksLikePng(file.data(), file.size()); }

// Gray, gray+alpha, RGB, RGBA and palette PNGs at every bit depth, interlaced or not, decoded by
// libpng one row at a time in order (interlaced images are decoded whole on the first read).
// A tRNS colour key on a gray or RGB image becomes the header's colorKey, in the file's units (raw
// values below 8 bits, 16 bits at 16); on a palette it gives the entries' alpha. pHYs in metres is
// reported in centimetres (ppm / 100), an unknown unit as a bare aspect ratio; iCCP is returned
// decompressed.
std::unique_ptr<ImageReader> openPng(std::shared_ptr<ByteSource> source);

// Writes 8-bit gray, RGB (alpha on either) or palette images: the rows filtered, each band
// compressed on its own as a piece of one zlib stream (joined by full flushes and a combined
// Adler-32), and the chunks written here, an IDAT per band. The header's ICC profile goes into
// iCCP (named "ICC profile", deflated at level 9) and its resolution into pHYs (pngResolution).
//
// Defaults: filter Up (None for a palette), deflate level 4, default strategy (Z_FILTERED when
// filtered at level 5 and up). On 8192x8192 images in 1 MiB bands, against libpng's defaults
// (level 6, adaptive filters, Z_FILTERED), seconds on 1 and 6 threads (a busy 15-core machine):
//   image                                this default                 libpng
//   RGB photo-like (texture and grain)   45.95 MB  +7.6%  4.6 / 0.84  42.70 MB  22.3
//   grey of it                           14.71 MB  +7.5%  1.45 / 0.31 13.68 MB  7.5
//   makeRgbPattern (flat areas, checks)  303 KB    +15%   0.85 / 0.20 263 KB    2.3
//   grey of it                           104 KB    -0.1%  0.39 / 0.07 105 KB    0.74
// Up at level 6 gives libpng's sizes (-1.3%, -0.9%, +2.7%, 0%) at 19.2 s for the RGB photo on one
// thread. Level 1 with Z_RLE is +10% on the photo but 15x on the pattern; adaptive filters at
// level 1 with Z_RLE are -2.7% on the photo but 5x on the pattern.
std::unique_ptr<ImageWriter> createPngWriter(int fd, const ImageHeader& header, const WriteOptions& options);
// What createPngWriter would write, for --info: "deflate level 4, up filter".
std::string describePngOutput(const ImageHeader& header, const WriteOptions& options);

// pHYs as a PNG holds it: centimetres and inches become pixels per metre (x * 100 and
// x / 0.0254, each one double operation, rounded to the nearest whole number, halves away from
// zero); a resolution without a unit is written as it is, an aspect ratio. Empty when the header
// has none, or when a value rounds outside 1 .. 2^31 - 1.
struct PngResolution {
  std::uint32_t x = 0, y = 0;
  bool metre = false;
};
std::optional<PngResolution> pngResolution(const ImageHeader::Resolution& resolution);

// Whole images in memory, for tests, fuzzers and the bundled examples.
Image readPng(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings = nullptr);
// Interleaved UInt8 or UInt16 images (gray, RGB, palette; alpha on gray and RGB), through libpng,
// with the header's colour key (tRNS), resolution (pHYs) and ICC profile (iCCP).
std::vector<std::uint8_t> writePng(const Image& image, bool interlaced = false);

}  // namespace Host
}  // namespace Vornax
