#pragma once

#include <cstdint>
#include <vector>

namespace Vornax {
namespace Fuzz {

// Files the host writes from its example images: every colour model, strips, tiles, deflate,
// interlaced PNG. Seeds of the reader targets; the end-to-end target takes both.
std::vector<std::vector<std::uint8_t>> tiffSeeds();
std::vector<std::vector<std::uint8_t>> pngSeeds();

}  // namespace Fuzz
}  // namespace Vornax
