// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/PaletteRows.cc"
#include "pixel/kernels/PaletteRows.h"

#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t batch = 256;
constexpr std::size_t spare = HWY_MAX_BYTES / 4;  // a vector's lanes past a batch

// Each colour's top cell, `lanes` at a time: `words` and `at` hold whole vectors.
template <int C>
HWY_INLINE void TopCells(const PaletteCells& t, const std::uint32_t* words, std::size_t n, std::uint32_t* at) {
  const hn::ScalableTag<uint32_t> d32;
  const int bits = t.bits;
  const auto mask = hn::Set(d32, (1u << bits) - 1);
  for (std::size_t i = 0; i < n; i += hn::Lanes(d32)) {
    const auto w = hn::LoadU(d32, words + i);
    auto cell = hn::And(hn::ShiftRightSame(w, 8 - bits), mask);
    for (int k = 1; k < C; ++k)
      cell = hn::Or(cell, hn::ShiftLeftSame(hn::And(hn::ShiftRightSame(w, 8 * k + 8 - bits), mask), bits * k));
    hn::Store(cell, d32, at + i);
  }
}

// Each colour's leaf, the first of its slots, from its top cell.
template <int C>
HWY_INLINE void Leaves(const PaletteCells& t, const std::uint32_t* words, std::size_t n, std::uint32_t* starts) {
  const std::uint32_t* cells = t.cells;
  const int below = 7 - t.bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = cells[starts[i]];
    if (HWY_UNLIKELY(c & 0x80000000u)) {
      const std::uint32_t w = words[i];
      for (int p = below; c & 0x80000000u; --p) {
        std::uint32_t sub = (w >> p) & 1;
        for (int k = 1; k < C; ++k) sub |= ((w >> (8 * k + p)) & 1) << k;
        c = cells[(c & 0x7FFFFFFF) + sub];
      }
    }
    starts[i] = c;
  }
}

// A row's words in a buffer of whole vectors, the spare lanes repeating the first colour; returns the lanes used.
HWY_INLINE std::size_t Whole(const std::uint32_t* words, std::size_t n, std::uint32_t* w) {
  const hn::ScalableTag<uint32_t> d32;
  const std::size_t lanes = hn::Lanes(d32);
  const std::size_t whole = (n + lanes - 1) / lanes * lanes;
  std::memcpy(w, words, n * 4);
  for (std::size_t i = n; i < whole; ++i) w[i] = w[0];
  return whole;
}

// The squared distance of colours, a channel a byte, to one colour c0..c3.
template <int C, class D, class V>
HWY_INLINE V Distance(D d, V c0, V c1, V c2, V c3, V colour) {
  const hn::RebindToUnsigned<D> du;
  const auto byte = hn::Set(d, 0xFF);
  V a = hn::Sub(hn::And(colour, byte), c0);
  V distance = hn::Mul(a, a);
  if (C > 1) {
    a = hn::Sub(hn::And(hn::ShiftRight<8>(colour), byte), c1);
    distance = hn::Add(distance, hn::Mul(a, a));
  }
  if (C > 2) {
    a = hn::Sub(hn::And(hn::ShiftRight<16>(colour), byte), c2);
    distance = hn::Add(distance, hn::Mul(a, a));
  }
  if (C > 3) {
    a = hn::Sub(hn::BitCast(d, hn::ShiftRight<24>(hn::BitCast(du, colour))), c3);
    distance = hn::Add(distance, hn::Mul(a, a));
  }
  return distance;
}

// distance * 256 + (the index, tagged; else the slot) of a colour to one slot.
template <int C, bool tagged, class D, class V>
HWY_INLINE V Key(D d, V c0, V c1, V c2, V c3, V colour, int j) {
  const hn::RebindToUnsigned<D> du;
  const V top = hn::BitCast(d, hn::ShiftRight<24>(hn::BitCast(du, colour)));
  return hn::Or(hn::ShiftLeft<8>(Distance<C>(d, c0, c1, c2, c3, colour)), tagged ? top : hn::Set(d, j));
}

// The least key of each of `whole` colours `w` (whole vectors) over the 4 slots from starts[i] on, into `keys`.
#if HWY_TARGET != HWY_SCALAR
template <int C>
HWY_INLINE void LeastKeys(const std::uint32_t* colours, const std::uint32_t* w, const std::uint32_t* starts,
                          std::size_t whole, std::int32_t (*slot)[batch + spare], std::uint32_t* keys) {
  const hn::ScalableTag<int32_t> di;
  const hn::Full128<int32_t> d4;
  using V = hn::Vec<decltype(di)>;
  const std::size_t lanes = hn::Lanes(di);
  // Four colours' lists turned so that one vector holds one slot of all four.
  const std::int32_t* c = reinterpret_cast<const std::int32_t*>(colours);
  for (std::size_t i = 0; i < whole; i += 4) {
    const auto r0 = hn::LoadU(d4, c + starts[i]), r1 = hn::LoadU(d4, c + starts[i + 1]);
    const auto r2 = hn::LoadU(d4, c + starts[i + 2]), r3 = hn::LoadU(d4, c + starts[i + 3]);
    const auto t0 = hn::InterleaveLower(d4, r0, r1), t1 = hn::InterleaveUpper(d4, r0, r1);
    const auto t2 = hn::InterleaveLower(d4, r2, r3), t3 = hn::InterleaveUpper(d4, r2, r3);
    const hn::Repartition<int64_t, decltype(d4)> d2;
    hn::Store(hn::BitCast(d4, hn::InterleaveLower(d2, hn::BitCast(d2, t0), hn::BitCast(d2, t2))), d4, slot[0] + i);
    hn::Store(hn::BitCast(d4, hn::InterleaveUpper(d2, hn::BitCast(d2, t0), hn::BitCast(d2, t2))), d4, slot[1] + i);
    hn::Store(hn::BitCast(d4, hn::InterleaveLower(d2, hn::BitCast(d2, t1), hn::BitCast(d2, t3))), d4, slot[2] + i);
    hn::Store(hn::BitCast(d4, hn::InterleaveUpper(d2, hn::BitCast(d2, t1), hn::BitCast(d2, t3))), d4, slot[3] + i);
  }
  const auto byte = hn::Set(di, 0xFF);
  const hn::RebindToUnsigned<decltype(di)> du;
  for (std::size_t i = 0; i < whole; i += lanes) {
    const V p = hn::BitCast(di, hn::LoadU(du, w + i));
    // SVE vectors cannot be array elements: the channels one by one (unused ones cost nothing).
    const V c0 = hn::And(p, byte);
    const V c1 = hn::And(hn::ShiftRight<8>(p), byte);
    const V c2 = hn::And(hn::ShiftRight<16>(p), byte);
    const V c3 = hn::BitCast(di, hn::ShiftRight<24>(hn::BitCast(du, p)));
    V best = Key<C, false>(di, c0, c1, c2, c3, hn::Load(di, slot[0] + i), 0);
    for (int j = 1; j < 4; ++j) {
      const V key = Key<C, false>(di, c0, c1, c2, c3, hn::Load(di, slot[j] + i), j);
      best = hn::IfThenElse(hn::Lt(key, best), key, best);
    }
    hn::Store(best, di, reinterpret_cast<std::int32_t*>(keys) + i);
  }
}

// One key of each colour of a whole vector `pixel` against slot j of its box: vector j of a group holds, in block b,
// the box of colour 4b + j, the colour a per-block broadcast of lane j gives. Box slots hold channel 0 in byte 0, the
// index in byte 1, channel 2 in byte 2 and channel 1 in byte 3: channels 0 and 2 are one mask's 16-bit halves, and
// channel 1 one shift; their differences are squared and summed in pairs.
template <int j, class D>
HWY_INLINE hn::Vec<D> BoxKey(D du, const std::uint32_t* box, hn::Vec<D> outer, hn::Vec<D> middle) {
  const hn::RebindToSigned<D> di;
  const hn::Repartition<int16_t, D> d16;
  const auto s = hn::Load(du, box + j * hn::Lanes(du));
  const auto a =
      hn::Sub(hn::BitCast(d16, hn::And(s, hn::Set(du, 0x00FF00FFu))), hn::BitCast(d16, hn::Broadcast<j>(outer)));
  const auto b = hn::Sub(hn::BitCast(d16, hn::ShiftRight<24>(s)), hn::BitCast(d16, hn::Broadcast<j>(middle)));
  auto odd = hn::Zero(di);
  auto sum = hn::ReorderWidenMulAccumulate(di, a, a, hn::Zero(di), odd);
  sum = hn::ReorderWidenMulAccumulate(di, b, b, sum, odd);
  const auto distance = hn::BitCast(du, hn::RearrangeToOddPlusEven(sum, odd));
  return hn::Or(hn::ShiftLeft<8>(distance), hn::And(hn::ShiftRight<8>(s), hn::Set(du, 0xFFu)));
}

// Tagged grids: each colour's nearest index among its top cell's box, read in place. A node's box is all ones, so
// that its colours read 255 and are looked at again (with the few whose answer is 255 indeed).
template <int C>
HWY_INLINE void NearestInBoxes(const std::uint32_t* boxes, const std::uint32_t* w, const std::uint32_t* top,
                               std::size_t whole, std::uint32_t* placed, unsigned char* found) {
  const hn::ScalableTag<uint32_t> du;
  const hn::RebindToSigned<decltype(du)> di;
  const hn::Repartition<uint64_t, decltype(du)> d64;
  const hn::Rebind<uint8_t, decltype(du)> d8;
  const std::size_t lanes = hn::Lanes(du);
  for (std::size_t g = 0; g < whole; g += lanes) {
    std::uint32_t* to = placed + 4 * g;
    for (std::size_t p = 0; p < lanes; ++p)
      std::memcpy(to + (p % 4) * lanes + (p - p % 4), boxes + 4 * static_cast<std::size_t>(top[g + p]), 16);
  }
  for (std::size_t g = 0; g < whole; g += lanes) {
    const auto pixel = hn::LoadU(du, w + g);
    const auto outer = hn::And(pixel, hn::Set(du, 0x00FF00FFu));
    const auto middle = hn::And(hn::ShiftRight<8>(pixel), hn::Set(du, 0xFFu));
    const std::uint32_t* box = placed + 4 * g;
    const auto k0 = hn::BitCast(di, BoxKey<0>(du, box, outer, middle));
    const auto k1 = hn::BitCast(di, BoxKey<1>(du, box, outer, middle));
    const auto k2 = hn::BitCast(di, BoxKey<2>(du, box, outer, middle));
    const auto k3 = hn::BitCast(di, BoxKey<3>(du, box, outer, middle));
    // Keys are below 2^26: signed minima. Block b of m01: colours 4b and 4b + 1, slots (0 or 2) then (1 or 3).
    const auto m01 = hn::BitCast(d64, hn::Min(hn::InterleaveLower(di, k0, k1), hn::InterleaveUpper(di, k0, k1)));
    const auto m23 = hn::BitCast(d64, hn::Min(hn::InterleaveLower(di, k2, k3), hn::InterleaveUpper(di, k2, k3)));
    const auto least = hn::Min(hn::BitCast(di, hn::InterleaveLower(d64, m01, m23)),
                               hn::BitCast(di, hn::InterleaveUpper(d64, m01, m23)));
    hn::Store(hn::TruncateTo(d8, hn::BitCast(du, least)), d8, found + g);
  }
}
#endif

#if HWY_TARGET != HWY_SCALAR
// The colours `at` (m of them) that read 255 in their boxes: each to the tagged index nearest it among the 4 slots of
// the leaf it reaches from its top cell (for a leaf, its box again). Level by level over all of them, so that their
// reads overlap instead of waiting on one another.
template <int C>
HWY_INLINE void NearestUnder(const PaletteCells& t, const std::uint32_t* w, const std::uint32_t* top,
                             const std::uint16_t* at, std::size_t m, unsigned char* found) {
  std::uint32_t c[batch];
  std::uint32_t nodes = 0;
  for (std::size_t i = 0; i < m; ++i) nodes |= c[i] = t.cells[top[at[i]]];
  for (int p = 7 - t.bits; p >= 0 && (nodes & 0x80000000u); --p) {
    nodes = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t v = w[at[i]];
      std::uint32_t sub = (v >> p) & 1;
      for (int k = 1; k < C; ++k) sub |= ((v >> (8 * k + p)) & 1) << k;
      const bool node = (c[i] & 0x80000000u) != 0;
      const std::uint32_t next = t.cells[node ? (c[i] & 0x7FFFFFFF) + sub : 0];
      nodes |= c[i] = node ? next : c[i];
    }
  }
  const hn::Full128<int32_t> d4;
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t v = w[at[i]];
    const auto channel = [&](int k) { return hn::Set(d4, static_cast<int>((v >> (8 * k)) & 0xFF)); };
    const auto key = Key<C, true>(d4, channel(0), channel(1), channel(2), channel(3),
                                  hn::LoadU(d4, reinterpret_cast<const std::int32_t*>(t.colours) + c[i]), 0);
    found[at[i]] = static_cast<unsigned char>(hn::GetLane(hn::MinOfLanes(d4, key)));
  }
}
#endif

// Lists of at most 4 slots. The least key, below 2^26, names the answer: the tagged index itself, or the slot (its
// list in index order, a repeat never wins over its first).
template <int C, bool tagged>
void NearestShort(const PaletteCells& t, const std::uint32_t* words, std::size_t count, unsigned char* out) {
  alignas(64) std::uint32_t starts[batch + spare];
  alignas(64) std::uint32_t padded[batch + spare];
  const std::size_t lanes = hn::Lanes(hn::ScalableTag<uint32_t>());
  for (std::size_t first = 0; first < count; first += batch) {
    const std::size_t n = count - first < batch ? count - first : batch;
    // The row's words where they lie, but for a last vector they do not fill.
    const std::uint32_t* w = words + first;
    const std::size_t whole = n % lanes == 0 ? n : Whole(w, n, padded);
    if (whole != n) w = padded;
    TopCells<C>(t, w, whole, starts);
    // Tagged grids read a top cell's slots in place; only colours under a node look further, after the rest.
    if (!tagged || HWY_TARGET == HWY_SCALAR) Leaves<C>(t, w, whole, starts);
#if HWY_TARGET == HWY_SCALAR
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t best = 0xFFFFFFFFu;
      for (int j = 0; j < 4; ++j) {
        const std::uint32_t e = t.colours[starts[i] + j];
        std::uint32_t distance = 0;
        for (int k = 0; k < C; ++k) {
          const int a = static_cast<int>((e >> (8 * k)) & 0xFF) - static_cast<int>((w[i] >> (8 * k)) & 0xFF);
          distance += static_cast<std::uint32_t>(a * a);
        }
        const std::uint32_t key = distance << 8 | (tagged ? e >> 24 : static_cast<std::uint32_t>(j));
        best = key < best ? key : best;
      }
      out[first + i] = static_cast<unsigned char>(tagged ? best : t.entries[starts[i] + (best & 0xFF)]);
    }
#else
    if (tagged) {
      alignas(64) std::uint32_t placed[4 * (batch + spare)];
      alignas(64) unsigned char found[batch + spare + HWY_MAX_BYTES];
      NearestInBoxes<C>(t.boxes, w, starts, whole, placed, found);
      std::memset(found + whole, 0, HWY_MAX_BYTES);
      // The colours that read 255 (under a node, a few in a hundred, or whose answer it is) again.
      const hn::CappedTag<uint8_t, 64> d8;
      const std::size_t byteLanes = hn::Lanes(d8);
      std::uint16_t at[batch];
      std::size_t m = 0;
      for (std::size_t i = 0; i < n; i += byteLanes) {
        std::uint8_t bits[8] = {};
        hn::StoreMaskBits(d8, hn::Eq(hn::Load(d8, found + i), hn::Set(d8, 0xFF)), bits);
        std::uint64_t again;
        std::memcpy(&again, bits, 8);
        if (n - i < byteLanes) again &= (std::uint64_t{1} << (n - i)) - 1;
        for (; again != 0; again &= again - 1)
          at[m++] = static_cast<std::uint16_t>(i + hwy::Num0BitsBelowLS1Bit_Nonzero64(again));
      }
      NearestUnder<C>(t, w, starts, at, m, found);
      std::memcpy(out + first, found, n == batch ? batch : n);
    } else {
      alignas(64) std::int32_t slot[4][batch + spare];
      alignas(64) std::uint32_t keys[batch + spare];
      LeastKeys<C>(t.colours, w, starts, whole, slot, keys);
      for (std::size_t i = 0; i < n; ++i)
        out[first + i] = static_cast<unsigned char>(t.entries[starts[i] + (keys[i] & 0xFF)]);
    }
#endif
  }
}

// Lists of any length, one colour at a time.
template <int C>
void NearestLong(const PaletteCells& t, const std::uint32_t* row, std::size_t count, unsigned char* out) {
  alignas(64) std::uint32_t starts[batch + spare];
  alignas(64) std::uint32_t words[batch + spare];
  for (std::size_t first = 0; first < count; first += batch) {
    const std::size_t n = count - first < batch ? count - first : batch;
    const std::size_t whole = Whole(row + first, n, words);
    TopCells<C>(t, words, whole, starts);
    Leaves<C>(t, words, n, starts);
#if HWY_TARGET == HWY_SCALAR
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t w = words[i];
      std::uint32_t best = 0xFFFFFFFFu, entry = 0;
      const std::uint32_t from = starts[i] & 0xFFFFFF, to = from + (starts[i] >> 24) + 1;
      for (std::uint32_t s = from; s < to; ++s) {
        std::uint32_t distance = 0;
        for (int k = 0; k < C; ++k) {
          const int a = static_cast<int>((t.colours[s] >> (8 * k)) & 0xFF) - static_cast<int>((w >> (8 * k)) & 0xFF);
          distance += static_cast<std::uint32_t>(a * a);
        }
        if (distance < best) {  // the first of equals stays
          best = distance;
          entry = t.entries[s];
        }
      }
      out[first + i] = static_cast<unsigned char>(entry);
    }
#else
    // A colour's list a vector of slots at a time (the slots run on past the last list): keys distance * 128 plus the
    // slot's place in the list, below 2^25; the least names the nearest, the first of equals.
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    using V = hn::Vec<decltype(di)>;
    const int lanes = static_cast<int>(hn::Lanes(di));
    const V none = hn::Set(di, 0x7FFFFFFF), places = hn::Iota(di, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t w = words[i];
      const V c0 = hn::Set(di, static_cast<int>(w & 0xFF)), c1 = hn::Set(di, static_cast<int>((w >> 8) & 0xFF));
      const V c2 = hn::Set(di, static_cast<int>((w >> 16) & 0xFF)), c3 = hn::Set(di, static_cast<int>(w >> 24));
      const std::uint32_t from = starts[i] & 0xFFFFFF;
      const int length = static_cast<int>(starts[i] >> 24) + 1;
      V best = none;
      for (int j = 0; j < length; j += lanes) {
        const V colour = hn::BitCast(di, hn::LoadU(du, t.colours + from + j));
        const V distance = Distance<C>(di, c0, c1, c2, c3, colour);
        const V key = hn::IfThenElse(hn::FirstN(di, static_cast<std::size_t>(length - j)),
                                     hn::Or(hn::ShiftLeft<7>(distance), hn::Add(places, hn::Set(di, j))), none);
        best = hn::IfThenElse(hn::Lt(key, best), key, best);
      }
      const std::int32_t least = hn::GetLane(hn::MinOfLanes(di, best));
      out[first + i] = static_cast<unsigned char>(t.entries[from + static_cast<std::uint32_t>(least & 127)]);
    }
#endif
  }
}

// Packed 3-byte colours into words: each 128-bit block of a vector gathers the 12 bytes of its 4 colours with a lane
// permutation, then spreads them with a byte shuffle that zeroes the top bytes.
void Words3(const unsigned char* colours, std::size_t count, std::size_t readable, std::uint32_t* words) {
  std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d8;
  const hn::Repartition<uint32_t, decltype(d8)> d32;
  const std::size_t lanes = hn::Lanes(d32);
  alignas(64) std::uint32_t picks[HWY_MAX_BYTES / 4];
  for (std::size_t j = 0; j < lanes; ++j) picks[j] = static_cast<std::uint32_t>(3 * (j / 4) + (j % 4 < 3 ? j % 4 : 2));
  const auto placed = hn::SetTableIndices(d32, picks);
  alignas(16) static constexpr uint8_t spread[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
  const auto widen = hn::LoadDup128(d8, spread);
  // A load reads a vector's bytes, a quarter more than its colours take: it stays inside the readable ones.
  for (; i < count && 3 * i + 4 * lanes <= 3 * readable; i += lanes) {
    const auto bytes = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d32, hn::LoadU(d8, colours + 3 * i)), placed));
    hn::StoreU(hn::BitCast(d32, hn::TableLookupBytesOr0(bytes, widen)), d32, words + i);
  }
#else
  (void)readable;
#endif
  for (; i < count; ++i)
    words[i] = colours[3 * i] | static_cast<std::uint32_t>(colours[3 * i + 1]) << 8 |
               static_cast<std::uint32_t>(colours[3 * i + 2]) << 16;
}

const PaletteRows* PaletteTable() {
  static constexpr PaletteRows rows = {
      HWY_TARGET,
      {{&NearestLong<1>, &NearestLong<2>, &NearestLong<3>, &NearestLong<4>},
       {&NearestShort<1, false>, &NearestShort<2, false>, &NearestShort<3, false>, &NearestShort<4, false>},
       {&NearestShort<1, true>, &NearestShort<2, true>, &NearestShort<3, true>, nullptr}},
      &Words3};
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(PaletteTable);

const PaletteRows& PaletteRows::of(SimdTarget target) { return *VX_ROWS_OF(PaletteTable, target); }

}  // namespace Vornax
#endif
