#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// A colour table's nearest-entry search laid out for lookups (raster/PaletteIndex.h builds it). A colour is a word
// with channel k in byte k. Its top cell, channel by channel the high `bits` bits at `bits * k`, names a word of
// `cells`: with bit 31 set, a node whose 2^channels children start at the low 31 bits, one more bit a channel down
// (child number: that bit of channel k at bit k); else a leaf: its candidates' slots in index order, 4 of them from
// the leaf word on (a shorter list repeats its last one), or, in grids of longer lists, bits 24-30 plus one of them
// from bits 0-23. A slot has a colour word and its entry's index; in tagged grids (up to 256 entries, up to 3
// channels, lists of 4) the index is also the colour word's top byte, and `boxes` holds each top cell's 4 slots in
// place (one random read a colour instead of two), channel 0, the index, channel 2 and channel 1 a byte each, or for a
// node all ones.
struct PaletteCells {
  const std::uint32_t* cells;
  const std::uint32_t* colours;
  const std::uint32_t* entries;
  const std::uint32_t* boxes;  // tagged grids only
  int channels;                // 1 to 4
  int bits;                    // 1 to 8 - (deepest node level)
};

// The lookups of one SIMD target, compiled from one source for every target (PaletteRows.cc): bit-exact on each.
struct PaletteRows {
  std::int64_t target;  // the target these functions were compiled for

  // Low 8 bits of each colour's nearest entry (smallest sum of squared differences, lowest index on a tie, among its
  // leaf's list), `count` words into `count` bytes; [form][channels - 1]. Forms: lists of up to 128; of 4 slots; of 4
  // tagged slots (no fourth channel).
  void (*nearest[3][4])(const PaletteCells& cells, const std::uint32_t* words, std::size_t count, unsigned char* out);

  // `count` colours of 3 bytes, channel k at byte k, into words; `readable` colours (at least `count`) may be read.
  // Words past `count` up to the next multiple of 64 may be written too.
  void (*words3)(const unsigned char* colours, std::size_t count, std::size_t readable, std::uint32_t* words);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const PaletteRows& of(SimdTarget target);
};

// A box slot of a tagged grid from the colour word of the same slot.
constexpr std::uint32_t boxSlotOf(std::uint32_t colour) {
  return (colour & 0x00FF00FFu) | (colour >> 24) << 8 | ((colour >> 8) & 0xFF) << 24;
}

// Asks for pixels [from, to) of a row of `pixelBytes`-byte pixels into the first-level cache only, as read once:
// colours streamed through a lookup this way leave the second level to the table's cells. A hint: nothing is read,
// and no address faults.
inline void prefetchPixels(const void* row, std::size_t pixelBytes, std::ptrdiff_t from, std::ptrdiff_t to) {
  if (from >= to) return;
  const char* first = static_cast<const char*>(row) + static_cast<std::size_t>(from) * pixelBytes;
  const std::size_t bytes = static_cast<std::size_t>(to - from) * pixelBytes;
  for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(first + b, 0, 0);
}

}  // namespace Vornax
