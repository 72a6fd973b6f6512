#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Image.h"

namespace Vornax {
namespace Host {

struct TiffWriteOptions {
  bool tiled = false;
  int tileSize = 16;     // tiles are square, a multiple of 16
  int rowsPerStrip = 0;  // 0: libtiff's default
  bool deflate = false;
  bool bigEndian = false;
};

// Reads the first image of the file. libtiff's warnings land in `warnings`; its errors become the
// HostError's text. Min-is-white float samples, signed integers and other depths than 1, 2, 4, 8,
// 16 (unsigned) and 32 (float) are refused.
Image readTiff(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings = nullptr);

// Writes gray, RGB, CMYK (separated) or palette images, with alpha as an unassociated extra sample.
std::vector<std::uint8_t> writeTiff(const Image& image, const TiffWriteOptions& options = {});

}  // namespace Host
}  // namespace Vornax
