#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"

namespace Vornax {

// The entry Clut::getIndex picks for an 8-bit colour (smallest sum of squared differences, lowest
// index on a tie), found through a grid over colour space. Each cell keeps, in index order, the
// entries that can be nearest to some colour in it: those whose smallest possible distance to the
// cell is at most the least largest distance of any entry. An entry left out is strictly farther
// than some kept one for every colour in the cell, so it can never win, not even a tie. A cell's
// list is cut from its parent's, which holds every entry the child can keep, so the grid is
// refined level by level without testing every entry in every fine cell.
class PaletteIndex {
 public:
  static constexpr int maxChannels = 4;

  // False when the table is not 8-bit, has too many entries or channels, or the image is too
  // small for the grid to pay; getIndex then stays in use.
  bool build(const Clut& table, std::int64_t pixels) {
    const int count = table.entryCount;
    channels = table.entryInfo.colorSpace.channelCount > 0 ? table.entryInfo.colorSpace.channelCount : 0;
    if (count < 1 || count > 65535 || channels > maxChannels || pixels < 4096) return false;
    values.assign(static_cast<std::size_t>(count) * channels, 0);
    for (int k = 0; k < channels; ++k) offsets[k] = table.entryInfo.sampleOffsets[k];
    try {
      for (int i = 0; i < count; ++i) {
        const unsigned char* entry = nullptr;
        table.getEntry(i, entry);
        for (int k = 0; k < channels; ++k) values[static_cast<std::size_t>(i) * channels + k] = entry[offsets[k]];
      }
    } catch (const Exception&) {
      return false;  // a float table: getIndex reads the colour as floats
    }
    if (channels == 0) {
      bits = 0;
      start = {0, 1};
      candidates = {0};
      nearest = {0};
      return true;
    }
    // Finest level: cells for at most one in 16 pixels, and never more than 2^18 of them.
    bits = 1;
    while (bits < 8 && static_cast<std::int64_t>(1) << ((bits + 1) * channels) <= (pixels >> 4) &&
           (bits + 1) * channels <= 18)
      ++bits;
    std::vector<std::uint16_t> all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
    std::vector<std::uint32_t> parentStart = {0, static_cast<std::uint32_t>(count)};
    std::vector<std::uint16_t> parentList = all;
    for (int level = 1; level <= bits; ++level) {
      refine(level, parentStart, parentList, level == bits);
      parentStart.swap(start);
      parentList.swap(candidates);
    }
    start.swap(parentStart);
    candidates.swap(parentList);
    return true;
  }

  int index(const unsigned char* pixel) const {
    const int shift = 8 - bits;
    std::size_t cell = 0;
    int colour[maxChannels];
    for (int k = 0; k < channels; ++k) {
      colour[k] = pixel[offsets[k]];
      cell |= static_cast<std::size_t>(colour[k] >> shift) << (bits * k);
    }
    // Nearest to the cell first: once an entry cannot come closer than the best so far, no later one can.
    std::size_t at = start[cell];
    const std::size_t end = start[cell + 1];
    int best = candidates[at];
    if (end - at == 1) return best;
    long long bestDistance = distance(best, colour);
    for (++at; at != end && nearest[at] <= bestDistance; ++at) {
      const int entry = candidates[at];
      const long long d = distance(entry, colour);
      if (d < bestDistance || (d == bestDistance && entry < best)) {
        bestDistance = d;
        best = entry;
      }
    }
    return best;
  }

 private:
  int channels = 0;
  int offsets[maxChannels] = {};
  int bits = 0;
  std::vector<int> values;
  std::vector<std::uint32_t> start;
  std::vector<std::uint16_t> candidates;
  std::vector<std::uint32_t> nearest;  // finest level: each candidate's least distance to its cell

  // At most 4 x 255^2: int arithmetic is exact.
  long long distance(int entry, const int* colour) const {
    const int* e = values.data() + static_cast<std::size_t>(entry) * channels;
    if (channels == 3) {
      const int a = e[0] - colour[0], b = e[1] - colour[1], c = e[2] - colour[2];
      return a * a + b * b + c * c;
    }
    int sum = 0;
    for (int k = 0; k < channels; ++k) {
      const int d = e[k] - colour[k];
      sum += d * d;
    }
    return sum;
  }

  // Lists for the cells of `level` (2^level per channel) from those of level - 1.
  // The finest level orders each list by least distance to the cell, then by index.
  void refine(int level, const std::vector<std::uint32_t>& parentStart, const std::vector<std::uint16_t>& parentList,
              bool finest) {
    const std::size_t cells = static_cast<std::size_t>(1) << (level * channels);
    const int width = 256 >> level;
    start.assign(cells + 1, 0);
    candidates.clear();
    nearest.clear();
    std::vector<long long> low;
    std::vector<std::pair<long long, std::uint16_t>> kept;
    for (std::size_t cell = 0; cell < cells; ++cell) {
      int lo[maxChannels], hi[maxChannels];
      std::size_t parent = 0;
      for (int k = 0; k < channels; ++k) {
        const int coordinate = static_cast<int>((cell >> (level * k)) & ((1u << level) - 1));
        lo[k] = coordinate * width;
        hi[k] = lo[k] + width - 1;
        parent |= static_cast<std::size_t>(coordinate >> 1) << ((level - 1) * k);
      }
      const std::uint16_t* first = parentList.data() + parentStart[parent];
      const std::uint16_t* last = parentList.data() + parentStart[parent + 1];
      long long threshold = -1;
      low.clear();
      for (const std::uint16_t* e = first; e != last; ++e) {
        const int* v = values.data() + static_cast<std::size_t>(*e) * channels;
        long long nearest = 0, farthest = 0;
        for (int k = 0; k < channels; ++k) {
          const long long below = lo[k] - v[k], above = v[k] - hi[k];
          const long long gap = below > 0 ? below : (above > 0 ? above : 0);
          const long long reach = v[k] - lo[k] > hi[k] - v[k] ? v[k] - lo[k] : hi[k] - v[k];
          nearest += gap * gap;
          farthest += reach * reach;
        }
        low.push_back(nearest);
        if (threshold < 0 || farthest < threshold) threshold = farthest;
      }
      kept.clear();
      for (const std::uint16_t* e = first; e != last; ++e)
        if (low[static_cast<std::size_t>(e - first)] <= threshold)
          kept.emplace_back(finest ? low[static_cast<std::size_t>(e - first)] : 0, *e);
      if (finest) std::sort(kept.begin(), kept.end());
      for (const auto& k : kept) {
        candidates.push_back(k.second);
        if (finest) nearest.push_back(static_cast<std::uint32_t>(k.first));
      }
      start[cell + 1] = static_cast<std::uint32_t>(candidates.size());
    }
  }
};

}  // namespace Vornax
