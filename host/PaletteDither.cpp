#include "host/PaletteDither.h"

#include <algorithm>
#include <cstdlib>

#include "contract/ColorSpace.h"

namespace Vornax {
namespace Host {
namespace {

// Each 2x2 block of the matrix holds its four quarters' ranks in the order 0 2 / 3 1, at every scale.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

std::uint8_t clampLevel(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// floor(n / 16) for either sign.
std::int32_t floorSixteenth(std::int32_t n) { return n >= 0 ? n / 16 : -((15 - n) / 16); }

}  // namespace

Clut paletteTable(const std::vector<std::uint8_t>& rgbPalette) {
  ImageBufferInfo info;
  info.colorSpace = {ColorSpaceCode::RGB, 3};
  info.bitsPerSample = 8;
  info.samplesPerPixel = 3;
  info.sampleType = SampleType::UInt8;
  info.setSampleOffsets({0, 1, 2});
  return Clut(info, rgbPalette);
}

int paletteSpacing(const std::vector<std::uint8_t>& rgbPalette) {
  const std::size_t count = rgbPalette.size() / 3;
  std::vector<int> nearest;
  for (std::size_t i = 0; i < count; ++i) {
    int best = 256;
    for (std::size_t j = 0; j < count; ++j) {
      int d = 0;
      for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(rgbPalette[3 * i + k] - rgbPalette[3 * j + k]));
      if (d > 0) best = std::min(best, d);
    }
    if (best < 256) nearest.push_back(best);
  }
  if (nearest.empty()) return 0;
  const auto median = nearest.begin() + static_cast<std::ptrdiff_t>((nearest.size() - 1) / 2);
  std::nth_element(nearest.begin(), median, nearest.end());
  return *median;
}

OrderedDither::OrderedDither(int spacing) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) offsets_[y][x] = (2 * kBayer[y][x] - 63) * spacing / 128;
}

void OrderedDither::apply(std::uint8_t* rgb, int width, int firstRow, int rows) const {
  for (int r = 0; r < rows; ++r) {
    const int* offsets = offsets_[(firstRow + r) % 8];
    std::uint8_t* p = rgb + static_cast<std::size_t>(r) * width * 3;
    for (int x = 0; x < width; ++x, p += 3) {
      const int o = offsets[x % 8];
      p[0] = clampLevel(p[0] + o);
      p[1] = clampLevel(p[1] + o);
      p[2] = clampLevel(p[2] + o);
    }
  }
}

int NearestEntries::index(const Clut& table, const std::uint8_t* rgb) {
  if (keys_.empty()) {
    keys_.assign(kSlots, 0);
    indices_.assign(kSlots, 0);
  }
  const std::uint32_t key =
      (1u << 24) | static_cast<std::uint32_t>(rgb[0]) << 16 | static_cast<std::uint32_t>(rgb[1]) << 8 | rgb[2];
  const std::size_t slot = ((key * 2654435761u) >> 20) & (kSlots - 1);
  if (keys_[slot] != key) {
    keys_[slot] = key;
    indices_[slot] = static_cast<std::uint16_t>(table.getIndex(rgb));
  }
  return indices_[slot];
}

ErrorDiffusion::ErrorDiffusion(const std::vector<std::uint8_t>& rgbPalette) : table_(paletteTable(rgbPalette)) {
  levels_.resize(static_cast<std::size_t>(table_.entryCount) * 3);
  for (std::size_t i = 0; i < levels_.size(); ++i) levels_[i] = 16 * static_cast<std::int32_t>(rgbPalette[i]);
}

void ErrorDiffusion::diffuse(const std::uint8_t* rgb, int width, int firstRow, int rows,
                             std::vector<std::int32_t>& carry, std::uint8_t* out, NearestEntries& nearest) const {
  const std::size_t rowElements = static_cast<std::size_t>(width) * 3;
  if (carry.size() != rowElements) carry.assign(rowElements, 0);
  std::vector<std::int32_t> below(rowElements);
  for (int r = 0; r < rows; ++r) {
    const bool forward = (firstRow + r) % 2 == 0;
    const int step = forward ? 1 : -1;
    const std::uint8_t* in = rgb + static_cast<std::size_t>(r) * rowElements;
    std::uint8_t* indices = out + static_cast<std::size_t>(r) * width;
    std::fill(below.begin(), below.end(), 0);
    std::int32_t ahead[3] = {0, 0, 0};
    for (int i = 0; i < width; ++i) {
      const int x = forward ? i : width - 1 - i;
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * 3;
      std::int32_t wanted[3];
      std::uint8_t level[3];
      for (int k = 0; k < 3; ++k) {
        wanted[k] = std::clamp<std::int32_t>(16 * in[at + k] + carry[at + k] + ahead[k], 0, 16 * 255);
        level[k] = static_cast<std::uint8_t>((wanted[k] + 8) / 16);
      }
      const int entry = nearest.index(table_, level);
      indices[x] = static_cast<std::uint8_t>(entry);
      const bool hasBehind = x - step >= 0 && x - step < width;
      const bool hasAhead = x + step >= 0 && x + step < width;
      for (int k = 0; k < 3; ++k) {
        const std::int32_t e = wanted[k] - levels_[static_cast<std::size_t>(entry) * 3 + k];
        const std::int32_t right = floorSixteenth(7 * e + 8), behindBelow = floorSixteenth(3 * e + 8),
                           straightBelow = floorSixteenth(5 * e + 8);
        ahead[k] = right;
        if (hasBehind) below[at - step * 3 + k] += behindBelow;
        below[at + k] += straightBelow;
        if (hasAhead) below[at + step * 3 + k] += e - right - behindBelow - straightBelow;
      }
    }
    carry.swap(below);
  }
}

}  // namespace Host
}  // namespace Vornax
