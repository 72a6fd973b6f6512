/*
 * Turns 8-bit RGB rows into palette indices, or shifts their colours for a later match.
 * paletteSpacing yields the amplitude OrderedDither's constructor takes; apply then edits rows in
 * place by their position in the image. ErrorDiffusion does its own matching through
 * NearestEntries, whose constructor builds the candidate lists that index() searches. What links
 * one band to the next is the caller's carry vector, so diffused bands must come in image order.
 */
#include "host/PaletteDither.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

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

// floor(n / 16) for |n| below 2^19 (shares are below 8 * 4080 + 8), without a branch on the sign.
std::int32_t floorSixteenth(std::int32_t n) { return (n + (1 << 19)) / 16 - (1 << 15); }

}  // namespace

int paletteSpacing(const std::vector<std::uint8_t>& rgbPalette) {
  const std::size_t count = rgbPalette.size() / 3;
  std::vector<int> nearest;
  for (std::size_t i = 0; i < count; ++i) {
    int best = 256;
    for (std::size_t j = 0; j < count; ++j) {
      int d = 0;
      for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(rgbPalette[3 * i + k] - rgbPalette[3 * j + k]));
      // A distance of 0 is the entry itself or a repeat of its colour; letting it count would pull
      // the spacing to 0 for palettes with duplicates.
      if (d > 0) best = std::min(best, d);
    }
    if (best < 256) nearest.push_back(best);
  }
  if (nearest.empty()) return 0;
  // Greys 0, 10, 20 and 255 give 10, 10, 10 and 235; (4 - 1) / 2 picks position 1, so the result
  // is 10 and the outlier has no say.
  const auto median = nearest.begin() + static_cast<std::ptrdiff_t>((nearest.size() - 1) / 2);
  std::nth_element(nearest.begin(), median, nearest.end());
  return *median;
}

OrderedDither::OrderedDither(int spacing) {
  // Spacing 51 gives -63 * 51 / 128 = -25 at rank 0 and +25 at rank 63. The product is taken
  // before the division, or the fraction would be lost.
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

NearestEntries::NearestEntries(const std::vector<std::uint8_t>& rgbPalette)
    : entries_(rgbPalette.begin(), rgbPalette.begin() + static_cast<std::ptrdiff_t>(rgbPalette.size() / 3 * 3)) {
  const std::size_t count = entries_.size() / 3;
  if (count == 0) return;
  constexpr int kCells = 16, kWidth = 256 / kCells;
  // Each channel's share of an entry's least and largest squared distance to a cell, by the cell's
  // place along that channel: a cell's distances are then three additions per entry.
  std::vector<std::int32_t> nearShare(3 * kCells * count), farShare(3 * kCells * count);
  for (int k = 0; k < 3; ++k)
    for (int at = 0; at < kCells; ++at)
      for (std::size_t e = 0; e < count; ++e) {
        // For cell 3 (levels 48 to 63) an entry at 70 is 7 away at least and 22 at most, giving
        // shares 49 and 484; an entry inside the cell has a least share of 0.
        const std::int32_t v = entries_[3 * e + k], low = at * kWidth, high = low + kWidth - 1;
        const std::int32_t in = v < low ? low - v : v > high ? v - high : 0;
        const std::int32_t out = std::max(v - low, high - v);
        nearShare[(static_cast<std::size_t>(k) * kCells + at) * count + e] = in * in;
        farShare[(static_cast<std::size_t>(k) * kCells + at) * count + e] = out * out;
      }
  const auto share = [&](const std::vector<std::int32_t>& shares, int k, int at) {
    return shares.data() + (static_cast<std::size_t>(k) * kCells + at) * count;
  };
  start_.reserve(kCells * kCells * kCells + 1);
  // The leading 0 lets cell c's list run from start_[c] up to start_[c + 1] with no special first
  // case. Lists are appended with red outermost and blue innermost, the order index() assumes.
  start_.push_back(0);
  std::vector<std::int32_t> nearRG(count), farRG(count);
  for (int r = 0; r < kCells; ++r)
    for (int g = 0; g < kCells; ++g) {
      const std::int32_t *nr = share(nearShare, 0, r), *ng = share(nearShare, 1, g);
      const std::int32_t *fr = share(farShare, 0, r), *fg = share(farShare, 1, g);
      for (std::size_t e = 0; e < count; ++e) {
        nearRG[e] = nr[e] + ng[e];
        farRG[e] = fr[e] + fg[e];
      }
      for (int b = 0; b < kCells; ++b) {
        const std::int32_t *nb = share(nearShare, 2, b), *fb = share(farShare, 2, b);
        std::int32_t bound = std::numeric_limits<std::int32_t>::max();
        // The bound has to be final before an entry is tested, hence two passes. The entry that
        // sets it also passes the test, since its least distance is no larger than its greatest,
        // so no cell's list is empty.
        for (std::size_t e = 0; e < count; ++e) bound = std::min(bound, farRG[e] + fb[e]);
        for (std::size_t e = 0; e < count; ++e)
          if (nearRG[e] + nb[e] <= bound) lists_.push_back(static_cast<std::uint16_t>(e));
        start_.push_back(static_cast<std::uint32_t>(lists_.size()));
      }
    }
}

int NearestEntries::index(const std::uint8_t* rgb) const {
  if (start_.empty()) return 0;  // no entries: a diffusion always has some, so never asked
  // The top four bits of each channel number the cell: (200, 17, 96) gives 12, 1 and 6, so 12 *
  // 256 + 1 * 16 + 6 = 3094.
  const std::size_t cell = static_cast<std::size_t>(rgb[0] >> 4) << 8 | static_cast<std::size_t>(rgb[1] >> 4) << 4 |
                           static_cast<std::size_t>(rgb[2] >> 4);
  // The least of distance * 2^16 + index: the nearest, and of equals the lowest index.
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t i = start_[cell]; i < start_[cell + 1]; ++i) {
    const std::uint16_t e = lists_[i];
    const std::int32_t* entry = entries_.data() + 3 * static_cast<std::size_t>(e);
    const std::int32_t r = entry[0] - rgb[0], g = entry[1] - rgb[1], b = entry[2] - rgb[2];
    // A squared distance reaches 3 * 255 * 255 = 195075, which needs 64 bits once shifted by 16.
    best = std::min(best, static_cast<std::uint64_t>(r * r + g * g + b * b) << 16 | e);
  }
  return static_cast<int>(best & 0xFFFF);
}

ErrorDiffusion::ErrorDiffusion(const std::vector<std::uint8_t>& rgbPalette) : nearest_(rgbPalette) {
  levels_.resize(rgbPalette.size() / 3 * 3);
  for (std::size_t i = 0; i < levels_.size(); ++i) levels_[i] = 16 * static_cast<std::int32_t>(rgbPalette[i]);
}

void ErrorDiffusion::diffuse(const std::uint8_t* rgb, int width, int firstRow, int rows,
                             std::vector<std::int32_t>& carry, std::uint8_t* out) const {
  const std::size_t rowElements = static_cast<std::size_t>(width) * 3;
  if (carry.size() != rowElements) carry.assign(rowElements, 0);
  std::vector<std::int32_t> below(rowElements);
  for (int r = 0; r < rows; ++r) {
    const bool forward = (firstRow + r) % 2 == 0;
    const int step = forward ? 1 : -1;
    const std::uint8_t* in = rgb + static_cast<std::size_t>(r) * rowElements;
    std::uint8_t* indices = out + static_cast<std::size_t>(r) * width;
    // After the swap this buffer holds the errors the previous row has already used up.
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
      const int entry = nearest_.index(level);
      // One byte per pixel holds indices up to 255, so a palette for diffusion can have at most
      // 256 entries.
      indices[x] = static_cast<std::uint8_t>(entry);
      const bool hasBehind = x - step >= 0 && x - step < width;
      const bool hasAhead = x + step >= 0 && x + step < width;
      for (int k = 0; k < 3; ++k) {
        const std::int32_t e = wanted[k] - levels_[static_cast<std::size_t>(entry) * 3 + k];
        // An error of 100 splits into 44 ahead, 19 behind below and 31 straight below; the last
        // share is what remains, 6, so rounding loses nothing.
        const std::int32_t right = floorSixteenth(7 * e + 8), behindBelow = floorSixteenth(3 * e + 8),
                           straightBelow = floorSixteenth(5 * e + 8);
        ahead[k] = right;
        if (hasBehind) below[at - step * 3 + k] += behindBelow;
        below[at + k] += straightBelow;
        if (hasAhead) below[at + step * 3 + k] += e - right - behindBelow - straightBelow;
      }
    }
    // The errors gathered for the next row become its carry; after the band's last row they are
    // what the caller hands to the next call.
    carry.swap(below);
  }
}

}  // namespace Host
}  // namespace Vornax
