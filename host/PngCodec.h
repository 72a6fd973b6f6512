#pragma once

#include <cstdint>
#include <memory>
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
// A tRNS colour key on a gray or RGB image is ignored; on a palette it gives the entries' alpha.
std::unique_ptr<ImageReader> openPng(std::shared_ptr<ByteSource> source);

// Writes 8-bit gray, RGB (alpha on either) or palette images: the rows filtered, each band
// compressed on its own as a piece of one zlib stream (joined by full flushes and a combined
// Adler-32), and the chunks written here.
std::unique_ptr<ImageWriter> createPngWriter(int fd, const ImageHeader& header, const WriteOptions& options);

// Whole images in memory, for tests, fuzzers and the bundled examples.
Image readPng(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings = nullptr);
// Interleaved UInt8 or UInt16 images (gray, RGB, palette; alpha on gray and RGB), through libpng.
std::vector<std::uint8_t> writePng(const Image& image, bool interlaced = false);

}  // namespace Host
}  // namespace Vornax
