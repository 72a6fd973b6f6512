#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "pixel/IntegerConversion.h"
#include "pixel/kernels/RowKernel.h"
#include "raster/Raster.h"
#include "raster/RowPair.h"

namespace Vornax {

// The table index a source sample names. NaN and values beyond int become indices no table holds.
template <typename S>
int sourceTableIndex(S sample) {
  if constexpr (std::is_same<S, unsigned char>::value)
    return sample;
  else
    return std::isnan(sample) ? -1 : truncateToInt(sample);
}

// A palette source with every entry converted once per transform: a row then copies each pixel's
// converted bytes (or, with a destination table too, its matched index) instead of converting it.
// The operator's output depends on the entry alone, so this gives the plain loop's bytes. Only the
// positions the operator writes are stored and copied; the others stay as the plain loop leaves
// them. Rows with an index outside the table, and rows sharing bytes with their source, go to the
// plain loop, which throws or reads in its own order.
template <typename PT>
class ConvertedPalette {
  using D = typename PT::DestinationSample;
  using S = typename PT::SourceSample;

 public:
  // `sourceTable` null: not a palette source. `matchTable` is the destination table when one is in use.
  ConvertedPalette(const PT& pixelOperator, const Clut* sourceTable, const Clut* matchTable, std::int64_t pixels) {
    if (!sourceTable) return;
    entries = sourceTable->entryCount;
    // Converting the table costs one operator call per entry: it has to be well below the pixel count.
    if (entries <= 0 || entries > maximumEntries || pixels < smallTablePixels || entries > pixels / 4) return;
    try {
      ready_ =
          matchTable ? convertMatched(pixelOperator, *sourceTable, *matchTable) : convert(pixelOperator, *sourceTable);
    } catch (const std::exception&) {
      ready_ = false;  // an entry the plain loop cannot read either (the table holds the other sample type)
    }
  }

  bool ready() const { return ready_; }

  // False when the row is left to the plain loop.
  bool transformRow(const Row<D>& destination, const Row<S>& source) const {
    if (!ready_) return false;
    const std::ptrdiff_t count = fastRowCount(destination, source);
    if (count < 0) return false;
    if (count == 0) return true;
    const int dStep = destination.step, sStep = source.step;
    D* d = destination.first.position;
    const S* s = source.first.position;
    if (rowsOverlap(d, dStep, destinationSpan, s, sStep, PixelSpan(), count)) return false;
    // Indices are found and checked a chunk at a time. A bad one hands the whole row to the plain
    // loop, which rewrites the same bytes up to it and throws there.
    const int n = static_cast<int>(positions.size());
    const D* table = values.data();
    const bool packed = !words.empty() && dStep == 3;
    int index[chunk];
    for (std::ptrdiff_t done = 0; done < count; done += chunk) {
      const int m = static_cast<int>(count - done < chunk ? count - done : chunk);
      // One loop for unit steps, which vectorises, and one for the rest.
      if (!(sStep == 1 ? readIndices(s, 1, m, index) : readIndices(s, sStep, m, index))) return false;
      s += static_cast<std::ptrdiff_t>(m) * sStep;
      if (packed) {
        storePacked(d, index, m);
        d += 3 * static_cast<std::ptrdiff_t>(m);
      } else if (n == 1) {
        const int p0 = positions[0];
        for (int i = 0; i < m; ++i, d += dStep) d[p0] = table[index[i]];
      } else if (n == 3) {
        const int p0 = positions[0], p1 = positions[1], p2 = positions[2];
        for (int i = 0; i < m; ++i, d += dStep) {
          const D* v = table + 3 * static_cast<std::ptrdiff_t>(index[i]);
          d[p0] = v[0];
          d[p1] = v[1];
          d[p2] = v[2];
        }
      } else {
        const int* at = positions.data();
        for (int i = 0; i < m; ++i, d += dStep) {
          const D* v = table + n * static_cast<std::ptrdiff_t>(index[i]);
          for (int k = 0; k < n; ++k) d[at[k]] = v[k];
        }
      }
    }
    return true;
  }

 private:
  static constexpr int chunk = 256;
  static constexpr int maximumEntries = 1 << 16;
  static constexpr int maximumSpan = 256;  // destination pixels wider than this keep the plain loop

  bool ready_ = false;
  int entries = 0;
  std::vector<int> positions;        // destination positions the operator writes, in increasing order
  std::vector<D> values;             // per entry, the bytes at `positions`
  std::vector<std::uint32_t> words;  // positions 0, 1, 2 written: each entry's 3 bytes and a zero
  PixelSpan destinationSpan;         // the source side touches only its index, at position 0

  // The table indices of `m` source samples `step` apart; false when one is outside the table. A float
  // inside truncates to its index exactly when it lies strictly between -1 and the entry count (NaN does not).
  bool readIndices(const S* s, int step, int m, int* index) const {
    if constexpr (std::is_same<S, unsigned char>::value) {
      if (entries >= 256) {
        for (int i = 0; i < m; ++i) index[i] = s[static_cast<std::ptrdiff_t>(i) * step];
        return true;
      }
    }
    if constexpr (std::is_same<S, float>::value) {
      // Without branches, so that it vectorises.
      const float limit = static_cast<float>(entries);
      int outside = 0;
      for (int i = 0; i < m; ++i) {
        const float v = s[static_cast<std::ptrdiff_t>(i) * step];
        const int in = (v > -1.0f) & (v < limit);
        outside |= in ^ 1;
        index[i] = static_cast<int>(in ? v : 0.0f);
      }
      return outside == 0;
    } else {
      bool inside = true;
      for (int i = 0; i < m; ++i) {
        index[i] = sourceTableIndex(s[static_cast<std::ptrdiff_t>(i) * step]);
        inside &= static_cast<unsigned>(index[i]) < static_cast<unsigned>(entries);
      }
      return inside;
    }
  }

  // Packed 3-byte pixels: four at a time in 12 bytes, the rest in 4-byte stores whose last byte the next pixel
  // overwrites. A chunk's last pixel stores its 3 bytes alone: the next index is not checked yet, and if it is bad
  // the plain loop throws without writing that pixel.
  void storePacked(D* d, const int* index, int m) const {
    const std::uint32_t* w = words.data();
    int i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 4 < m; i += 4, d += 12) {
      const std::uint64_t a = w[index[i]], b = w[index[i + 1]], c = w[index[i + 2]], e = w[index[i + 3]];
      // Whole words, not an array: stores of its parts would not forward to a wider load.
      const std::uint64_t low = a | b << 24 | c << 48;
      const std::uint32_t high = static_cast<std::uint32_t>(c >> 16 | e << 8);
      std::memcpy(d, &low, 8);
      std::memcpy(d + 8, &high, 4);
    }
#endif
    for (; i < m - 1; ++i, d += 3) std::memcpy(d, &w[index[i]], 4);
    std::memcpy(d, &w[index[m - 1]], 3);
  }

  // Positions written are found by converting each entry over two differently filled pixels: a
  // position the operator writes holds the same byte in both.
  bool convert(const PT& pixelOperator, const Clut& table) {
    destinationSpan = PixelSpan::of(pixelOperator.destinationInfo);
    const int destinationLow = destinationSpan.low, destinationHigh = destinationSpan.high;
    const int span = destinationHigh - destinationLow + 1;
    if (span > maximumSpan) return false;
    std::vector<D> zeros(static_cast<std::size_t>(span)), ones(static_cast<std::size_t>(span));
    std::vector<bool> listed(static_cast<std::size_t>(span), false);
    for (int i = 0; i < entries; ++i) {
      const S* entry = nullptr;
      table.getEntry(i, entry);
      std::fill(zeros.begin(), zeros.end(), D(0));
      std::fill(ones.begin(), ones.end(), D(0xFF));
      pixelOperator.apply(zeros.data() - destinationLow, entry);
      pixelOperator.apply(ones.data() - destinationLow, entry);
      if (i == 0) {
        for (int p = 0; p < span; ++p)
          if (zeros[p] == ones[p]) {
            positions.push_back(p + destinationLow);
            listed[p] = true;
          }
        if (positions.empty()) return false;
        values.reserve(static_cast<std::size_t>(entries) * positions.size());
      }
      for (int p = 0; p < span; ++p)
        if ((zeros[p] == ones[p]) != listed[p]) return false;  // other entries, other positions written
      for (int position : positions) values.push_back(zeros[position - destinationLow]);
    }
    if (positions == std::vector<int>{0, 1, 2} && destinationLow == 0 && destinationHigh == 2) {
      words.assign(static_cast<std::size_t>(entries), 0);
      for (int i = 0; i < entries; ++i) std::memcpy(&words[static_cast<std::size_t>(i)], &values[3 * i], 3);
    }
    return true;
  }

  // With a destination table, each entry's converted colour is matched once; only position 0 is written.
  bool convertMatched(const PT& pixelOperator, const Clut& table, const Clut& matchTable) {
    std::vector<unsigned char> scratch(Pixel::storageSize(matchTable.entryInfo));
    values.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
      const S* entry = nullptr;
      table.getEntry(i, entry);
      // The plain loop's scratch starts zeroed and the operator always writes the same positions.
      std::fill(scratch.begin(), scratch.end(), static_cast<unsigned char>(0));
      pixelOperator.apply(reinterpret_cast<D*>(scratch.data()), entry);
      values.push_back(static_cast<D>(matchTable.getIndex(scratch.data())));
    }
    positions.assign(1, 0);
    destinationSpan = PixelSpan();
    return true;
  }
};

}  // namespace Vornax
