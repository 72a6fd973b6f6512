#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"
#include "contract/Pixel.h"
#include "pixel/kernels/PaletteRows.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// The entry Clut::getIndex picks for an 8-bit colour (smallest sum of squared differences, lowest index on a tie),
// found through a grid over colour space. Each cell keeps, in index order, the entries not beaten everywhere in it by
// another one: entry e is dropped when some f is nearer than e at every colour of the cell, or as near and of lower
// index. Since d(e) - d(f) is linear in the colour, its least value over the cell sits at a corner chosen channel by
// channel, so one sum tells. The entry getIndex picks for a colour is beaten by none, so it is always kept. A cell's
// list is cut from its parent's (what loses on the parent loses on every part of it), level by level.
//
// A cell whose list is still long is split again, down to single colours if need be, so that a vector of colours
// looks through a few slots each (PaletteRows). Cells with the same list share its slots. A grid depends on the
// table's colours and the grid size alone, so transforms with the same table and image size share one (bands of one
// image, tiles, repeated transforms).
class PaletteIndex {
 public:
  static constexpr int maxChannels = 4;

  // False when the table is not 8-bit, has too many entries or channels, or the image is too small for the grid to pay;
  // getIndex then stays in use. The lookups are `target`'s; colours come laid out as the table's entries.
  bool build(const Clut& table, std::int64_t pixels, SimdTarget target) {
    const int count = table.entryCount;
    channels = table.entryInfo.colorSpace.channelCount > 0 ? table.entryInfo.colorSpace.channelCount : 0;
    if (count < 1 || count > 65535 || channels > maxChannels || pixels < 4096) return false;
    std::vector<int> values(static_cast<std::size_t>(count) * maxChannels, 0);
    for (int k = 0; k < channels; ++k) offsets[k] = table.entryInfo.sampleOffsets[k];
    try {
      for (int i = 0; i < count; ++i) {
        const unsigned char* entry = nullptr;
        table.getEntry(i, entry);
        for (int k = 0; k < channels; ++k) values[static_cast<std::size_t>(i) * maxChannels + k] = entry[offsets[k]];
      }
    } catch (const Exception&) {
      return false;  // a float table: getIndex reads the colour as floats
    }
    if (channels == 0) {  // every distance is 0 and entry 0 wins
      grid.reset();
      row = &PaletteIndex::firstEntry;
      return true;
    }
    // The top level: cells for at most one in 16 pixels, and never more than 2^15 of them (2^16 in four channels),
    // so that the cell words stay in the second-level cache and the build stays a small part of a large image's time.
    int bits = 0;
    const int most = channels == 4 ? 16 : 15;
    while (bits < 8 && static_cast<std::int64_t>(1) << ((bits + 1) * channels) <= (pixels >> 4) &&
           (bits + 1) * channels <= most)
      ++bits;
    // Lists on a coarser grid are too long to look through quickly. The smallest images stop short of the grid that
    // pays over many transforms: its build would cost several times the image's lookups.
    bits = std::max(bits, std::min(8, 6 / channels));
    // Splitting long lists pays for up to one cell in 16 pixels; past that, only lists too long to be a leaf split.
    const std::size_t splits = static_cast<std::size_t>(std::min<std::int64_t>(pixels >> 4, std::int64_t{1} << 20));
    // Every colour's answer in one table when the image has as many pixels as the table entries (and the table is
    // then built once for all transforms sharing the grid).
    const bool whole = channels < 3 && (std::int64_t{1} << (8 * channels)) <= pixels;
    grid = shared(channels, bits, splits, whole, std::move(values), PaletteRows::of(target));
    if (!grid) return false;
    const PaletteRows& rows = PaletteRows::of(target);
    lookups = rows.nearest[grid->form][channels - 1];
    bool packed = true;
    for (int k = 0; k < channels; ++k) packed = packed && offsets[k] == k;
    const std::size_t step = Pixel::storageSize(table.entryInfo);
    words3 = packed && channels == 3 && step == 3 ? rows.words3 : nullptr;
    read = packed ? &PaletteIndex::readPacked : &PaletteIndex::readBytes;
    row = !grid->whole.empty() ? &PaletteIndex::fromWhole : &PaletteIndex::throughGrid;
    return true;
  }

  // The index of one colour laid out as the table's entries.
  int index(const unsigned char* pixel) const {
    if (!grid) return 0;
    const std::uint32_t word = wordOf(pixel);
    const std::uint32_t leaf = grid->leafOf(word);
    const std::uint32_t first = grid->form == 0 ? leaf & 0xFFFFFF : leaf;
    const std::uint32_t last = first + (grid->form == 0 ? (leaf >> 24) + 1 : 4);
    int best = 0, bestDistance = -1;
    for (std::uint32_t s = first; s < last; ++s) {
      int d = 0;
      for (int k = 0; k < channels; ++k) {
        const int a =
            static_cast<int>((grid->colours[s] >> (8 * k)) & 0xFF) - static_cast<int>((word >> (8 * k)) & 0xFF);
        d += a * a;
      }
      if (bestDistance < 0 || d < bestDistance) {  // lists run in index order: the first of equals stays
        bestDistance = d;
        best = static_cast<int>(grid->entries[s]);
      }
    }
    return best;
  }

  // Low 8 bits of the index of `count` colours `step` bytes apart (the entries' storage size), one byte `outStep`
  // apart.
  void indexRow(unsigned char* out, int outStep, const unsigned char* colours, int step, std::ptrdiff_t count) const {
    (this->*row)(out, outStep, colours, step, count);
  }

 private:
  static constexpr std::ptrdiff_t batch = 256;
  // A list this long splits while the budget lasts; longer than `longestLeaf` always.
  static constexpr std::size_t shortList = 4;
  static constexpr std::size_t longestLeaf = 128;
  static constexpr std::size_t mostCells = std::size_t{1} << 22;
  static constexpr std::size_t mostSlots = std::size_t{1} << 24;  // a leaf's start takes 24 bits

  struct Grid {
    int channels = 0;
    int bits = 0;
    int slots = 0;  // the longest list
    int form = 0;   // of PaletteRows::nearest
    std::vector<std::uint32_t> cells, colours, entries, boxes;
    std::vector<unsigned char> whole;  // empty, or every colour's answer

    PaletteCells view() const { return {cells.data(), colours.data(), entries.data(), boxes.data(), channels, bits}; }

    std::uint32_t leafOf(std::uint32_t word) const {
      std::size_t at = 0;
      for (int k = 0; k < channels; ++k)
        at |= static_cast<std::size_t>(((word >> (8 * k)) & 0xFF) >> (8 - bits)) << (bits * k);
      std::uint32_t c = cells[at];
      for (int p = 7 - bits; c & 0x80000000u; --p) {
        std::uint32_t sub = 0;
        for (int k = 0; k < channels; ++k) sub |= ((word >> (8 * k + p)) & 1) << k;
        c = cells[(c & 0x7FFFFFFF) + sub];
      }
      return c;
    }

    std::size_t bytes() const {
      return 4 * (cells.size() + colours.size() + entries.size() + boxes.size()) + whole.size();
    }
  };

  int channels = 0;
  int offsets[maxChannels] = {};
  std::shared_ptr<const Grid> grid;
  using Row = void (PaletteIndex::*)(unsigned char*, int, const unsigned char*, int, std::ptrdiff_t) const;
  Row row = &PaletteIndex::firstEntry;
  // `n` colours into words, `left` more in the row after them.
  using Read = void (PaletteIndex::*)(const unsigned char*, int, std::ptrdiff_t, std::ptrdiff_t, std::uint32_t*) const;
  Read read = &PaletteIndex::readBytes;
  // Packed 3-byte colours, in SIMD.
  void (*words3)(const unsigned char*, std::size_t, std::size_t, std::uint32_t*) = nullptr;
  void (*lookups)(const PaletteCells&, const std::uint32_t*, std::size_t, unsigned char*) = nullptr;

  void firstEntry(unsigned char* out, int outStep, const unsigned char*, int, std::ptrdiff_t count) const {
    for (std::ptrdiff_t i = 0; i < count; ++i) out[i * outStep] = 0;
  }

  void throughGrid(unsigned char* out, int outStep, const unsigned char* colours, int step,
                   std::ptrdiff_t count) const {
    const PaletteCells cells = grid->view();
    std::uint32_t words[batch];
    unsigned char found[batch];
    for (std::ptrdiff_t first = 0; first < count; first += batch) {
      const std::ptrdiff_t n = std::min(batch, count - first);
      prefetchPixels(colours, static_cast<std::size_t>(step), first + 2 * batch, std::min(first + 3 * batch, count));
      if (words3)
        words3(colours + first * step, static_cast<std::size_t>(n), static_cast<std::size_t>(count - first), words);
      else
        (this->*read)(colours + first * step, step, n, count - first - n, words);
      unsigned char* o = outStep == 1 ? out + first : found;
      lookups(cells, words, static_cast<std::size_t>(n), o);
      if (outStep != 1)
        for (std::ptrdiff_t i = 0; i < n; ++i) out[(first + i) * outStep] = found[i];
    }
  }

  void fromWhole(unsigned char* out, int outStep, const unsigned char* colours, int step, std::ptrdiff_t count) const {
    const unsigned char* whole = grid->whole.data();
    std::uint32_t words[batch];
    for (std::ptrdiff_t first = 0; first < count; first += batch) {
      const std::ptrdiff_t n = std::min(batch, count - first);
      (this->*read)(colours + first * step, step, n, count - first - n, words);
      for (std::ptrdiff_t i = 0; i < n; ++i) out[(first + i) * outStep] = whole[words[i]];
    }
  }

  void readBytes(const unsigned char* c, int step, std::ptrdiff_t n, std::ptrdiff_t, std::uint32_t* words) const {
    for (std::ptrdiff_t i = 0; i < n; ++i, c += step) words[i] = wordOf(c);
  }

  // Channel k at byte k: a colour is one 4-byte load, except where that would pass the row's end.
  void readPacked(const unsigned char* c, int step, std::ptrdiff_t n, std::ptrdiff_t left, std::uint32_t* words) const {
    const std::uint32_t mask = channels == 4 ? 0xFFFFFFFFu : (1u << (8 * channels)) - 1;
    const std::ptrdiff_t tail = step >= 4 ? 0 : (4 + step - 1) / step - 1;
    const std::ptrdiff_t whole = std::max<std::ptrdiff_t>(0, std::min(n, n + left - tail));
    std::ptrdiff_t i = 0;
    for (; i < whole; ++i, c += step) {
      std::uint32_t word;
      std::memcpy(&word, c, 4);
      words[i] = word & mask;
    }
    for (; i < n; ++i, c += step) words[i] = wordOf(c);
  }

  std::uint32_t wordOf(const unsigned char* pixel) const {
    std::uint32_t word = 0;
    for (int k = 0; k < channels; ++k) word |= static_cast<std::uint32_t>(pixel[offsets[k]]) << (8 * k);
    return word;
  }

  struct Kept {
    int channels, bits;
    std::size_t splits;
    bool whole;
    std::vector<int> values;
    std::shared_ptr<const Grid> grid;
  };
  // Constant-initialised, and the list never freed, so that nothing runs on load or exit.
  static inline std::mutex keptLock;
  static inline std::list<Kept>* keptGrids = nullptr;  // the latest first

  // The grid of these colours, from the grids built lately or built now. A few, up to 64 MiB in all, stay.
  static std::shared_ptr<const Grid> shared(int channels, int bits, std::size_t splits, bool whole,
                                            std::vector<int> values, const PaletteRows& rows) {
    constexpr std::size_t mostKept = 8, mostBytes = std::size_t{64} << 20;
    {
      const std::lock_guard<std::mutex> hold(keptLock);
      if (!keptGrids) keptGrids = new std::list<Kept>();
      std::list<Kept>& kept = *keptGrids;
      for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->channels == channels && it->bits == bits && it->splits == splits && it->whole == whole &&
            it->values == values) {
          kept.splice(kept.begin(), kept, it);
          return kept.front().grid;
        }
      }
    }
    std::shared_ptr<Grid> made = std::make_shared<Grid>();
    if (!grow(*made, channels, bits, splits, values)) return nullptr;
    if (whole) {
      // Colours in order: neighbours share cells, so the lookups run at their fastest.
      const auto nearest = rows.nearest[made->form][channels - 1];
      const PaletteCells cells = made->view();
      const std::uint32_t total = std::uint32_t{1} << (8 * channels);
      made->whole.resize(total);
      std::uint32_t words[batch];
      for (std::uint32_t first = 0; first < total; first += batch) {
        for (std::uint32_t i = 0; i < batch; ++i) words[i] = first + i;
        nearest(cells, words, std::min<std::uint32_t>(batch, total - first), made->whole.data() + first);
      }
    }
    const std::lock_guard<std::mutex> hold(keptLock);
    std::list<Kept>& kept = *keptGrids;
    kept.push_front({channels, bits, splits, whole, std::move(values), made});
    std::size_t total = 0, n = 0;
    for (auto it = kept.begin(); it != kept.end();) {
      total += it->grid->bytes();
      if (++n > mostKept || (n > 1 && total > mostBytes))
        it = kept.erase(it);
      else
        ++it;
    }
    return made;
  }

  static bool grow(Grid& grid, int channels, int bits, std::size_t splits, const std::vector<int>& values) {
    switch (channels) {
      case 1:
        return grow<1>(grid, bits, splits, values);
      case 2:
        return grow<2>(grid, bits, splits, values);
      case 3:
        return grow<3>(grid, bits, splits, values);
      default:
        return grow<4>(grid, bits, splits, values);
    }
  }

  template <int C>
  static bool grow(Grid& grid, int bits, std::size_t splits, const std::vector<int>& values) {
    grid.channels = C;
    grid.bits = bits;
    const int count = static_cast<int>(values.size() / maxChannels);
    std::vector<std::uint32_t> start = {0, static_cast<std::uint32_t>(count)};
    std::vector<std::uint16_t> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) list[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
    for (int level = 1; level <= bits; ++level) {
      refine<C>(values, level, start, list);
      if (list.size() > (static_cast<std::size_t>(1) << 22)) return false;  // lists too long to pay
    }
    const std::size_t top = start.size() - 1;
    grid.cells.assign(top, 0);
    std::vector<std::u16string> lists;         // each distinct leaf list once
    std::vector<std::uint32_t> numbers(4096);  // open addressing: a list's number plus 1, 0 empty
    const auto numberOf = [&](const std::u16string& l) {
      const std::hash<std::u16string> hash;
      std::size_t at = hash(l) & (numbers.size() - 1);
      for (; numbers[at] != 0; at = (at + 1) & (numbers.size() - 1))
        if (lists[numbers[at] - 1] == l) return numbers[at] - 1;
      lists.push_back(l);
      numbers[at] = static_cast<std::uint32_t>(lists.size());
      if (2 * lists.size() > numbers.size()) {
        std::vector<std::uint32_t> more(2 * numbers.size(), 0);
        for (std::size_t n = 0; n < lists.size(); ++n) {
          std::size_t to = hash(lists[n]) & (more.size() - 1);
          while (more[to] != 0) to = (to + 1) & (more.size() - 1);
          more[to] = static_cast<std::uint32_t>(n + 1);
        }
        numbers.swap(more);
      }
      return static_cast<std::uint32_t>(lists.size() - 1);
    };
    struct Pending {
      std::uint32_t cell;
      int lo[C];
      int width;
      std::u16string list;
    };
    std::vector<Pending> pending;
    const int width = 256 >> bits;
    for (std::size_t cell = 0; cell < top; ++cell) {
      Pending p;
      p.cell = static_cast<std::uint32_t>(cell);
      for (int k = 0; k < C; ++k) p.lo[k] = static_cast<int>((cell >> (bits * k)) & ((1u << bits) - 1)) * width;
      p.width = width;
      p.list.assign(list.begin() + start[cell], list.begin() + start[cell + 1]);
      pending.push_back(std::move(p));
    }
    std::vector<std::uint16_t> kept;
    while (!pending.empty()) {
      Pending p = std::move(pending.back());
      pending.pop_back();
      const std::size_t length = p.list.size();
      const bool split = p.width > 1 && (length > longestLeaf || (length > shortList && grid.cells.size() < splits));
      if (split) {
        const std::size_t base = grid.cells.size();
        if (base + (1u << C) > mostCells) return false;
        grid.cells.resize(base + (1u << C), 0);
        grid.cells[p.cell] = 0x80000000u | static_cast<std::uint32_t>(base);
        const int half = p.width / 2;
        for (unsigned sub = 0; sub < (1u << C); ++sub) {
          Pending child;
          child.cell = static_cast<std::uint32_t>(base + sub);
          int hi[C];
          for (int k = 0; k < C; ++k) {
            child.lo[k] = p.lo[k] + ((sub >> k) & 1) * half;
            hi[k] = child.lo[k] + half - 1;
          }
          child.width = half;
          keep<C>(values, child.lo, hi, p.list.data(), p.list.data() + length, kept);
          child.list.assign(kept.begin(), kept.end());
          pending.push_back(std::move(child));
        }
        continue;
      }
      if (length > longestLeaf) return false;
      grid.cells[p.cell] = numberOf(p.list);
      grid.slots = std::max(grid.slots, static_cast<int>(length));
    }
    // Lists of up to 4 in runs of 4, a shorter one repeating its last entry; longer ones as they are, a leaf's word
    // then holding its length too.
    const bool short4 = grid.slots <= 4;
    const bool tagged = C < 4 && count <= 256 && short4;
    grid.form = short4 ? (tagged ? 2 : 1) : 0;
    std::vector<std::uint32_t> starts(lists.size());
    for (std::size_t n = 0; n < lists.size(); ++n) {
      const std::u16string& l = lists[n];
      starts[n] = static_cast<std::uint32_t>(grid.colours.size()) |
                  (short4 ? 0 : static_cast<std::uint32_t>(l.size() - 1) << 24);
      const std::size_t runs = short4 ? 4 : l.size();
      if (grid.colours.size() + runs > mostSlots) return false;
      for (std::size_t j = 0; j < runs; ++j) {
        const std::uint32_t e = l[std::min(j, l.size() - 1)];
        std::uint32_t colour = tagged ? e << 24 : 0;
        for (int k = 0; k < C; ++k)
          colour |= static_cast<std::uint32_t>(values[static_cast<std::size_t>(e) * maxChannels + k]) << (8 * k);
        grid.colours.push_back(colour);
        grid.entries.push_back(e);
      }
    }
    // Long lists are read a vector at a time, past their end.
    grid.colours.resize(grid.colours.size() + 64, 0);
    for (std::uint32_t& c : grid.cells)
      if (!(c & 0x80000000u)) c = starts[c];
    if (tagged) {
      grid.boxes.assign(4 * top, 0xFFFFFFFFu);
      for (std::size_t cell = 0; cell < top; ++cell) {
        const std::uint32_t c = grid.cells[cell];
        if (c & 0x80000000u) continue;
        for (int j = 0; j < 4; ++j) grid.boxes[4 * cell + j] = boxSlotOf(grid.colours[c + j]);
      }
    }
    return true;
  }

  // f beats e at every colour of the box [lo, hi]: the least of d(e) - d(f) over the box is above 0, or 0 with f the
  // lower index.
  template <int C>
  static bool beats(const std::vector<int>& values, int f, int e, const int* lo, const int* hi) {
    const int* vf = values.data() + static_cast<std::size_t>(f) * maxChannels;
    const int* ve = values.data() + static_cast<std::size_t>(e) * maxChannels;
    int least = 0;
    for (int k = 0; k < C; ++k) {
      const int x = ve[k] > vf[k] ? hi[k] : lo[k];
      const int a = ve[k] - x, b = vf[k] - x;
      least += a * a - b * b;
    }
    return least > 0 || (least == 0 && f < e);
  }

  // The entries of [first, last) that no other beats in the box [lo, hi], in their order.
  template <int C, typename E>
  static void keep(const std::vector<int>& values, const int* lo, const int* hi, const E* first, const E* last,
                   std::vector<std::uint16_t>& kept) {
    constexpr int pivots = 4;
    constexpr std::size_t pairwise = 16;
    // The entries nearest the box's centre beat most of the others in a long list.
    kept.assign(first, last);
    if (kept.size() > pairwise) {
      int near[pivots];
      int nearDistance[pivots];
      int found = 0;
      for (const std::uint16_t e : kept) {
        const int* v = values.data() + static_cast<std::size_t>(e) * maxChannels;
        int d = 0;
        for (int k = 0; k < C; ++k) {
          const int a = 2 * v[k] - lo[k] - hi[k];
          d += a * a;
        }
        int j = found < pivots ? found++ : pivots;
        for (; j > 0 && nearDistance[j - 1] > d; --j) {
          if (j < pivots) {
            near[j] = near[j - 1];
            nearDistance[j] = nearDistance[j - 1];
          }
        }
        if (j < pivots) {
          near[j] = e;
          nearDistance[j] = d;
        }
      }
      std::size_t n = 0;
      for (const std::uint16_t e : kept) {
        bool beaten = false;
        for (int j = 0; j < found && !beaten; ++j) beaten = near[j] != e && beats<C>(values, near[j], e, lo, hi);
        if (!beaten) kept[n++] = e;
      }
      kept.resize(n);
    }
    // A short list: every entry against every other.
    if (kept.size() <= pairwise) {
      std::uint16_t held[pairwise];
      std::size_t n = 0;
      for (std::size_t a = 0; a < kept.size(); ++a) {
        bool beaten = false;
        for (std::size_t b = 0; b < kept.size() && !beaten; ++b)
          beaten = a != b && beats<C>(values, kept[b], kept[a], lo, hi);
        if (!beaten) held[n++] = kept[a];
      }
      kept.assign(held, held + n);
    }
  }

  // Lists for the cells of `level` (2^level per channel) from those of level - 1, in place.
  template <int C>
  static void refine(const std::vector<int>& values, int level, std::vector<std::uint32_t>& start,
                     std::vector<std::uint16_t>& list) {
    const std::size_t cells = static_cast<std::size_t>(1) << (level * C);
    const int width = 256 >> level;
    std::vector<std::uint32_t> childStart(cells + 1, 0);
    std::vector<std::uint16_t> childList;
    childList.reserve(list.size() * 2);
    std::vector<std::uint16_t> kept;
    for (std::size_t cell = 0; cell < cells; ++cell) {
      int lo[C], hi[C];
      std::size_t parent = 0;
      for (int k = 0; k < C; ++k) {
        const int coordinate = static_cast<int>((cell >> (level * k)) & ((1u << level) - 1));
        lo[k] = coordinate * width;
        hi[k] = lo[k] + width - 1;
        parent |= static_cast<std::size_t>(coordinate >> 1) << ((level - 1) * k);
      }
      keep<C>(values, lo, hi, list.data() + start[parent], list.data() + start[parent + 1], kept);
      childList.insert(childList.end(), kept.begin(), kept.end());
      childStart[cell + 1] = static_cast<std::uint32_t>(childList.size());
    }
    start.swap(childStart);
    list.swap(childList);
  }
};

}  // namespace Vornax
