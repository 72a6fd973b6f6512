#pragma once

#include <cstdint>
#include <vector>

namespace Vornax {
namespace Fuzz {

// Files the host writes from its example images: every colour model, strips, tiles, deflate,
// interlaced PNG, every JPEG colour space, progressive, restart markers, EXIF orientation and an
// ICC profile. Seeds of the reader targets; the end-to-end target takes them all.
std::vector<std::vector<std::uint8_t>> tiffSeeds();
std::vector<std::vector<std::uint8_t>> pngSeeds();
std::vector<std::vector<std::uint8_t>> jpegSeeds();

}  // namespace Fuzz
}  // namespace Vornax
