#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Image.h"

namespace Vornax {
namespace Host {

// Gray, gray+alpha, RGB, RGBA and palette PNGs at every bit depth, interlaced or not.
// A tRNS colour key on a gray or RGB image is ignored; on a palette it gives the entries' alpha.
Image readPng(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings = nullptr);

// Writes interleaved UInt8 or UInt16 images (gray, RGB, palette; alpha on gray and RGB).
std::vector<std::uint8_t> writePng(const Image& image, bool interlaced = false);

bool looksLikePng(const std::vector<std::uint8_t>& file);

}  // namespace Host
}  // namespace Vornax
