#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VX_PALETTE_AVX2 1
#endif

namespace Vornax {

// The entry Clut::getIndex picks for an 8-bit colour (smallest sum of squared differences, lowest index on a tie),
// found through a grid over colour space. Each cell keeps, in index order, the entries not beaten everywhere in it by
// another one: entry e is dropped when some f is nearer than e at every colour of the cell, or as near and of lower
// index. Since d(e) - d(f) is linear in the colour, its least value over the cell sits at a corner chosen channel by
// channel, so one sum tells. The entry getIndex picks for a colour is beaten by none, so it is always kept. A cell's
// list is cut from its parent's (what loses on the parent loses on every part of it), level by level.
//
// Cells sharing a list share a run of records of four colours each, so a lookup is one cell word, one record and four
// distances at once; with AVX2, eight colours of one-record lists go together, else two. A list longer than four takes
// several records in a row and a slower loop.
class PaletteIndex {
 public:
  static constexpr int maxChannels = 4;

  // False when the table is not 8-bit, has too many entries or channels, or the image is too small for the grid to pay;
  // getIndex then stays in use. `wide` picks the AVX2 lookups.
  bool build(const Clut& table, std::int64_t pixels, bool wide) {
    const int count = table.entryCount;
    channels = table.entryInfo.colorSpace.channelCount > 0 ? table.entryInfo.colorSpace.channelCount : 0;
    if (count < 1 || count > 65535 || channels > maxChannels || pixels < 4096) return false;
    values.assign(static_cast<std::size_t>(count) * maxChannels, 0);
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
#if VX_PALETTE_AVX2
    avx2 = wide;
#else
    (void)wide;
#endif
    // Finest level: cells for at most one in 16 pixels, and never more than 2^15 of them (2^16 in four channels, whose
    // lists are longer), so that the cell words and the records stay in the second-level cache and the build stays a
    // small part of a large image's time.
    bits = 0;
    const int most = channels == 4 ? 16 : 15;
    while (channels > 0 && bits < 8 && static_cast<std::int64_t>(1) << ((bits + 1) * channels) <= (pixels >> 4) &&
           (bits + 1) * channels <= most)
      ++bits;
    // Without channels every distance is 0 and entry 0 wins.
    const int listed = channels > 0 ? count : 1;
    std::vector<std::uint32_t> start = {0, static_cast<std::uint32_t>(listed)};
    std::vector<std::uint16_t> list(static_cast<std::size_t>(listed));
    for (int i = 0; i < listed; ++i) list[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
    for (int level = 1; level <= bits; ++level) {
      refine(level, start, list);
      if (list.size() > (static_cast<std::size_t>(1) << 22)) return false;  // lists too long to pay
    }
    tagged = channels <= 3 && count <= 256;
    share(start, list);
    parts.assign(static_cast<std::size_t>(256) * maxChannels, 0);
    for (int k = 0; k < channels; ++k)
      for (unsigned v = 0; v < 256; ++v) parts[static_cast<std::size_t>(k) * 256 + v] = (v >> (8 - bits)) << (bits * k);
    return true;
  }

  // The index of one colour laid out as the table's entries.
  int index(const unsigned char* pixel) const {
    std::uint32_t word = 0;
    std::size_t cell = 0;
    colourOf(pixel, word, cell);
    return nearestPlain(cells[cell], word);
  }

  // Low 8 bits of the index of `count` colours `step` bytes apart, one byte `outStep` apart.
  void indexRow(unsigned char* out, int outStep, const unsigned char* colours, int step, std::ptrdiff_t count) const {
#if VX_PALETTE_AVX2
    if (avx2) {
      switch (channels) {
        case 1:
          return rowWide<1>(out, outStep, colours, step, count);
        case 2:
          return rowWide<2>(out, outStep, colours, step, count);
        case 3:
          return rowWide<3>(out, outStep, colours, step, count);
        case 4:
          return rowWide<4>(out, outStep, colours, step, count);
        default:
          break;
      }
    }
#endif
    for (std::ptrdiff_t i = 0; i < count; ++i, colours += step, out += outStep)
      *out = static_cast<unsigned char>(index(colours));
  }

 private:
  static constexpr int slots = 4;
  // Four colours, four bytes each with unused channels 0, and their entries. Slots past a list's end repeat the
  // record's first entry: a repeat ties only with it and loses on the slot number.
  struct alignas(32) Record {
    unsigned char colour[4 * slots];
    std::uint16_t entry[slots];
    std::uint32_t records;  // of the list starting here
    std::uint32_t used;     // slots of this record in the list
  };

  int channels = 0;
  int offsets[maxChannels] = {};
  int bits = 0;
  bool avx2 = false;
  bool tagged = false;               // below 256 entries in up to three channels: a colour's fourth byte is its index
  std::vector<int> values;           // entries' colours, maxChannels apart
  std::vector<std::uint32_t> cells;  // byte offset of the cell's first record, plus 1 when it has several
  std::vector<Record> records;
  std::vector<std::uint32_t> parts;  // a level's share of the cell number, 256 per channel

  void colourOf(const unsigned char* pixel, std::uint32_t& word, std::size_t& cell) const {
    const int shift = 8 - bits;
    for (int k = 0; k < channels; ++k) {
      const unsigned v = pixel[offsets[k]];
      word |= v << (8 * k);
      cell |= static_cast<std::size_t>(v >> shift) << (bits * k);
    }
  }

  const Record* recordAt(std::uint32_t cellWord) const { return records.data() + cellWord / sizeof(Record); }

  int nearestPlain(std::uint32_t cellWord, std::uint32_t word) const {
    const Record* r = recordAt(cellWord);
    const Record* last = r + r->records;
    int best = 0;
    int bestDistance = -1;
    for (; r != last; ++r) {
      for (std::uint32_t j = 0; j < r->used; ++j) {
        int d = 0;
        for (int k = 0; k < channels; ++k) {
          const int a = static_cast<int>(r->colour[4 * j + k]) - static_cast<int>((word >> (8 * k)) & 0xFF);
          d += a * a;
        }
        if (bestDistance < 0 || d < bestDistance) {  // lists run in index order: the first of equals stays
          bestDistance = d;
          best = r->entry[j];
        }
      }
    }
    return best;
  }

#if VX_PALETTE_AVX2
  // Distances of `pixel` to four colours each in two records (two pixels and two records, one per 128-bit lane), as
  // distance * 4 + slot: at most 4 x 255^2 x 4 + 3, exact in 32 bits.
  __attribute__((target("avx2"), always_inline)) static __m256i keys(__m256i tagged, __m256i pixel, __m256i colour) {
    const __m256i e = _mm256_and_si256(tagged, colour);
    const __m256i apart = _mm256_or_si256(_mm256_subs_epu8(e, pixel), _mm256_subs_epu8(pixel, e));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_unpacklo_epi8(apart, zero), high = _mm256_unpackhi_epi8(apart, zero);
    // Pairs of squares, then pairs of pairs: each lane's four distances in slot order.
    const __m256i d = _mm256_hadd_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high));
    const __m256i key = _mm256_or_si256(_mm256_slli_epi32(d, 2), _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
    const __m256i m = _mm256_min_epu32(key, _mm256_shuffle_epi32(key, 0x4E));
    return _mm256_min_epu32(m, _mm256_shuffle_epi32(m, 0xB1));  // each lane's least in all its slots
  }

  __attribute__((target("avx2"), always_inline)) static __m256i load(const Record& a, const Record& b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a.colour))),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b.colour)), 1);
  }

  // A list of several records, one at a time.
  __attribute__((target("avx2"))) int nearestWide(std::uint32_t cellWord, std::uint32_t word) const {
    const Record* r = recordAt(cellWord);
    const Record* last = r + r->records;
    const __m256i pixel = _mm256_set1_epi32(static_cast<int>(word));
    const __m256i colour = _mm256_set1_epi32(channels == 4 ? -1 : 0xFFFFFF);
    std::uint32_t bestKey = 0xFFFFFFFFu;
    int best = 0;
    for (; r != last; ++r) {
      const std::uint32_t key = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(keys(load(*r, *r), pixel, colour)));
      if ((key >> 2) < (bestKey >> 2)) {  // later records hold higher indices
        bestKey = key;
        best = r->entry[key & 3];
      }
    }
    return best;
  }

  template <int C>
  __attribute__((target("avx2"))) void rowWide(unsigned char* out, int outStep, const unsigned char* colours, int step,
                                               std::ptrdiff_t count) const {
    bool packed = step >= C;
    for (int k = 0; k < C; ++k) packed = packed && offsets[k] == k;
    if (packed)
      rowWide<C, true>(out, outStep, colours, step, count);
    else
      rowWide<C, false>(out, outStep, colours, step, count);
  }

  // In passes over a batch, so that the loads of many pixels are in flight at once: the cell words, then the records
  // and the distances, two pixels at a time. With the channels first in a pixel in order, a colour is one 4-byte load,
  // the bytes past its channels masked off.
  template <int C, bool Packed>
  __attribute__((target("avx2"))) void rowWide(unsigned char* out, int outStep, const unsigned char* colours, int step,
                                               std::ptrdiff_t count) const {
    const int o0 = offsets[0], o1 = offsets[C > 1 ? 1 : 0], o2 = offsets[C > 2 ? 2 : 0], o3 = offsets[C > 3 ? 3 : 0];
    const std::uint32_t mask = C == 4 ? 0xFFFFFFFFu : (1u << (8 * C)) - 1;
    const std::uint32_t* cell = cells.data();
    const std::uint32_t* part = parts.data();
    constexpr std::ptrdiff_t batch = 128;
    alignas(32) std::uint32_t words[batch + 1];
    alignas(32) std::uint32_t found[batch + 1];
    for (std::ptrdiff_t first = 0; first < count; first += batch) {
      const std::ptrdiff_t n = count - first < batch ? count - first : batch;
      // The last few colours of the row take bytes one at a time: a 4-byte load from them would pass the last named
      // sample.
      const std::ptrdiff_t tail = (4 - C + step - 1) / step;
      const std::ptrdiff_t whole = Packed ? std::max<std::ptrdiff_t>(0, std::min(n, count - first - tail)) : 0;
      const unsigned char* c = colours + first * step;
      std::ptrdiff_t i = 0;
      if (C == 3 && Packed && step == 3) {
        // Eight colours from 28 bytes, the cell numbers shifted out of all eight at once.
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const int s = 8 - bits;
        const __m128i s1 = _mm_cvtsi32_si128(s), s2 = _mm_cvtsi32_si128(2 * s), s3 = _mm_cvtsi32_si128(3 * s);
        const int low = (1 << bits) - 1;
        const __m256i m0 = _mm256_set1_epi32(low), m1 = _mm256_set1_epi32(low << bits),
                      m2 = _mm256_set1_epi32(low << (2 * bits));
        alignas(32) std::uint32_t at[8];
        for (; i + 10 <= whole; i += 8, c += 24) {
          const __m256i raw =
              _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 12)), 1);
          const __m256i w = _mm256_shuffle_epi8(raw, spread);
          const __m256i a = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(w, s1), m0),
                                                            _mm256_and_si256(_mm256_srl_epi32(w, s2), m1)),
                                            _mm256_and_si256(_mm256_srl_epi32(w, s3), m2));
          _mm256_store_si256(reinterpret_cast<__m256i*>(words + i), w);
          _mm256_store_si256(reinterpret_cast<__m256i*>(at), a);
          for (int j = 0; j < 8; ++j) found[i + j] = cell[at[j]];
        }
      }
      if (Packed) {
        for (; i < whole; ++i, c += step) {
          std::uint32_t word;
          std::memcpy(&word, c, 4);
          word &= mask;
          std::uint32_t at = part[word & 0xFF];
          if (C > 1) at += part[256 + ((word >> 8) & 0xFF)];
          if (C > 2) at += part[512 + ((word >> 16) & 0xFF)];
          if (C > 3) at += part[768 + (word >> 24)];
          words[i] = word;
          found[i] = cell[at];
        }
      }
      for (; i < n; ++i, c += step) {
        std::uint32_t v = c[o0], word = v, at = part[v];
        if (C > 1) {
          v = c[o1];
          word |= v << 8;
          at += part[256 + v];
        }
        if (C > 2) {
          v = c[o2];
          word |= v << 16;
          at += part[512 + v];
        }
        if (C > 3) {
          v = c[o3];
          word |= v << 24;
          at += part[768 + v];
        }
        words[i] = word;
        found[i] = cell[at];
      }
      words[n] = words[n - 1];  // an odd batch pairs its last pixel with itself
      found[n] = found[n - 1];
      unsigned char* o = out + first * outStep;
      i = 0;
      if (C < 4 && tagged) {
        for (; i + 8 <= n; i += 8, o += 8 * std::ptrdiff_t{outStep}) {
          if (!eight(o, outStep, words + i, found + i)) pairs<C>(o, outStep, words + i, found + i, 8);
        }
      }
      pairs<C>(o, outStep, words + i, found + i, n - i);
    }
  }

  // Two colours at a time, each against the four slots of its record; `found` and `words` hold one more than `n` when
  // `n` is odd.
  template <int C>
  __attribute__((target("avx2"), always_inline)) void pairs(unsigned char* o, int outStep, const std::uint32_t* words,
                                                            const std::uint32_t* found, std::ptrdiff_t n) const {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(records.data());
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    for (std::ptrdiff_t i = 0; i < n; i += 2, o += 2 * std::ptrdiff_t{outStep}) {
      const std::uint32_t fa = found[i], fb = found[i + 1];
      if ((fa | fb) & 1) {
        o[0] = static_cast<unsigned char>(nearestWide(fa, words[i]));
        if (i + 1 < n) o[outStep] = static_cast<unsigned char>(nearestWide(fb, words[i + 1]));
        continue;
      }
      const Record& ra = *reinterpret_cast<const Record*>(base + fa);
      const Record& rb = *reinterpret_cast<const Record*>(base + fb);
      const __m256i pixels = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + i))), spread);
      const __m256i m = keys(load(ra, rb), pixels, _mm256_set1_epi32(C == 4 ? -1 : 0xFFFFFF));
      o[0] = static_cast<unsigned char>(ra.entry[_mm256_cvtsi256_si32(m) & 3]);
      if (i + 1 < n)
        o[outStep] = static_cast<unsigned char>(rb.entry[_mm_cvtsi128_si32(_mm256_extracti128_si256(m, 1)) & 3]);
    }
  }

  // Eight colours of single-record lists at once, slot by slot, with the records turned so that one register holds one
  // slot of all eight; an entry's index (below 256 here) rides in its colour's unused fourth byte, so the least key
  // (distance * 256 + index) is the answer. False, with nothing written, when a list of several records is among them.
  __attribute__((target("avx2"), always_inline)) bool eight(unsigned char* o, int outStep, const std::uint32_t* words,
                                                            const std::uint32_t* found) const {
    const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(found));
    if (!_mm256_testz_si256(f, _mm256_set1_epi32(1))) return false;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(records.data());
    const Record* r = reinterpret_cast<const Record*>(base);
    const __m256i r0 = load(r[found[0] / sizeof(Record)], r[found[4] / sizeof(Record)]);
    const __m256i r1 = load(r[found[1] / sizeof(Record)], r[found[5] / sizeof(Record)]);
    const __m256i r2 = load(r[found[2] / sizeof(Record)], r[found[6] / sizeof(Record)]);
    const __m256i r3 = load(r[found[3] / sizeof(Record)], r[found[7] / sizeof(Record)]);
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i slot[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                             _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
    const __m256i pixel = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
    const __m256i colour = _mm256_set1_epi32(0xFFFFFF), zero = _mm256_setzero_si256();
    __m256i best = _mm256_set1_epi32(-1);
    for (int j = 0; j < 4; ++j) {
      const __m256i e = _mm256_and_si256(slot[j], colour);
      const __m256i apart = _mm256_or_si256(_mm256_subs_epu8(e, pixel), _mm256_subs_epu8(pixel, e));
      const __m256i low = _mm256_unpacklo_epi8(apart, zero), high = _mm256_unpackhi_epi8(apart, zero);
      const __m256i d = _mm256_hadd_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high));
      best = _mm256_min_epu32(best, _mm256_or_si256(_mm256_slli_epi32(d, 8), _mm256_srli_epi32(slot[j], 24)));
    }
    // The low byte of each key, four colours in each half.
    const __m256i bytes =
        _mm256_shuffle_epi8(best, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                   12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const std::uint32_t a = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes));
    const std::uint32_t b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    if (outStep == 1) {
      std::memcpy(o, &a, 4);
      std::memcpy(o + 4, &b, 4);
    } else {
      for (int j = 0; j < 4; ++j) {
        o[std::ptrdiff_t{j} * outStep] = static_cast<unsigned char>(a >> (8 * j));
        o[std::ptrdiff_t{j + 4} * outStep] = static_cast<unsigned char>(b >> (8 * j));
      }
    }
    return true;
  }
#endif

  // f beats e at every colour of the box [lo, hi]: the least of d(e) - d(f) over the box is above 0, or 0 with f the
  // lower index.
  template <int C>
  bool beats(int f, int e, const int* lo, const int* hi) const {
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

  void refine(int level, std::vector<std::uint32_t>& start, std::vector<std::uint16_t>& list) const {
    switch (channels) {
      case 1:
        return refine<1>(level, start, list);
      case 2:
        return refine<2>(level, start, list);
      case 3:
        return refine<3>(level, start, list);
      default:
        return refine<4>(level, start, list);
    }
  }

  // Lists for the cells of `level` (2^level per channel) from those of level - 1, in place.
  template <int C>
  void refine(int level, std::vector<std::uint32_t>& start, std::vector<std::uint16_t>& list) const {
    constexpr int pivots = 4;
    constexpr std::size_t pairwise = 16;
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
      const std::uint16_t* first = list.data() + start[parent];
      const std::uint16_t* last = list.data() + start[parent + 1];
      // The entries nearest the cell's centre beat most of the others in a long list.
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
          for (int j = 0; j < found && !beaten; ++j) beaten = near[j] != e && beats<C>(near[j], e, lo, hi);
          if (!beaten) kept[n++] = e;
        }
        kept.resize(n);
      }
      // A short list: every entry against every other.
      if (kept.size() <= pairwise) {
        std::uint16_t keep[pairwise];
        std::size_t n = 0;
        for (std::size_t a = 0; a < kept.size(); ++a) {
          bool beaten = false;
          for (std::size_t b = 0; b < kept.size() && !beaten; ++b)
            beaten = a != b && beats<C>(kept[b], kept[a], lo, hi);
          if (!beaten) keep[n++] = kept[a];
        }
        kept.assign(keep, keep + n);
      }
      childList.insert(childList.end(), kept.begin(), kept.end());
      childStart[cell + 1] = static_cast<std::uint32_t>(childList.size());
    }
    start.swap(childStart);
    list.swap(childList);
  }

  // One run of records per distinct list; every cell points at its list's run.
  void share(const std::vector<std::uint32_t>& start, const std::vector<std::uint16_t>& list) {
    const std::size_t count = start.size() - 1;
    cells.assign(count, 0);
    records.clear();
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    std::vector<std::uint32_t> table(size, 0);  // cell whose list a run holds, plus 1; 0 is empty
    for (std::size_t cell = 0; cell < count; ++cell) {
      const std::uint16_t* first = list.data() + start[cell];
      const std::size_t length = start[cell + 1] - start[cell];
      std::uint64_t hash = 1469598103934665603ull;
      for (std::size_t j = 0; j < length; ++j) hash = (hash ^ first[j]) * 1099511628211ull;
      std::size_t at = static_cast<std::size_t>(hash ^ (hash >> 29)) & (size - 1);
      for (; table[at] != 0; at = (at + 1) & (size - 1)) {
        const std::size_t other = table[at] - 1;
        if (start[other + 1] - start[other] == length &&
            std::equal(first, first + length, list.data() + start[other])) {
          cells[cell] = cells[other];
          break;
        }
      }
      if (table[at] != 0) continue;
      table[at] = static_cast<std::uint32_t>(cell + 1);
      const std::size_t runs = (length + slots - 1) / slots;
      cells[cell] = static_cast<std::uint32_t>(records.size() * sizeof(Record) + (runs > 1 ? 1 : 0));
      for (std::size_t r = 0; r < runs; ++r) {
        Record record;
        std::memset(&record, 0, sizeof record);
        record.records = static_cast<std::uint32_t>(runs - r);
        record.used = static_cast<std::uint32_t>(std::min<std::size_t>(slots, length - r * slots));
        for (int j = 0; j < slots; ++j) {
          const std::size_t from = r * slots + (j < static_cast<int>(record.used) ? j : 0);
          const int e = first[from];
          record.entry[j] = static_cast<std::uint16_t>(e);
          for (int k = 0; k < channels; ++k)
            record.colour[4 * j + k] =
                static_cast<unsigned char>(values[static_cast<std::size_t>(e) * maxChannels + k]);
          if (tagged) record.colour[4 * j + 3] = static_cast<unsigned char>(e);
        }
        records.push_back(record);
      }
    }
  }
};

}  // namespace Vornax
