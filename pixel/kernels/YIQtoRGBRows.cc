// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/YIQtoRGBRows.cc"
#include "pixel/kernels/YIQtoRGBRows.h"

#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using Samples = YIQtoRGBRows::Samples;

// Runs `body(d, s)` on whole vectors of `lanes` pixels while their loads end inside the named
// samples, then once more on the rest copied into zeroed buffers of a whole vector, so the last
// pixels take the same arithmetic and nothing outside the named samples is read or written.
template <typename T, typename Body>
HWY_INLINE void byPixels(unsigned char* d, const T* s, std::ptrdiff_t count, std::ptrdiff_t lanes, const Samples& at,
                         Body body) {
  if (count <= 0) return;
  // A whole-pixel load of the last pixel ends past its highest named sample unless the span fills the step.
  const std::ptrdiff_t end = at.span == at.step ? count : count - 1;
  std::ptrdiff_t n = 0;
  for (; n + lanes <= end; n += lanes) body(d + 3 * n, s + n * at.step);
  const std::size_t rest = static_cast<std::size_t>(count - n);  // at most `lanes`
  if (rest == 0 || rest * 4 > HWY_MAX_BYTES) return;             // the bound: never more
  alignas(64) T from[HWY_MAX_BYTES] = {};
  alignas(64) unsigned char to[HWY_MAX_BYTES];
  std::memcpy(from, s + n * at.step, ((rest - 1) * at.step + at.span) * sizeof(T));
  body(to, from);
  std::memcpy(d + 3 * n, to, rest * 3);
}

// The same for planes: `body(d, y, i, q)` with Y, I and Q of the same pixels.
template <typename T, typename Body>
HWY_INLINE void byPlanes(unsigned char* d, const T* s, std::ptrdiff_t count, std::ptrdiff_t lanes, const Samples& at,
                         Body body) {
  std::ptrdiff_t n = 0;
  for (; n + lanes <= count; n += lanes) body(d + 3 * n, s + at.y + n, s + at.i + n, s + at.q + n);
  const std::size_t rest = static_cast<std::size_t>(count - n);
  if (rest == 0 || rest > HWY_MAX_BYTES) return;
  alignas(64) T from[3][HWY_MAX_BYTES] = {};
  alignas(64) unsigned char to[3 * HWY_MAX_BYTES];
  std::memcpy(from[0], s + at.y + n, rest * sizeof(T));
  std::memcpy(from[1], s + at.i + n, rest * sizeof(T));
  std::memcpy(from[2], s + at.q + n, rest * sizeof(T));
  body(to, from[0], from[1], from[2]);
  std::memcpy(d + 3 * n, to, rest * 3);
}

// Y, I and Q of whole pixels from one interleaved load; with `picked`, from the positions `at` names
// (through memory: vectors are not indexable on every target).
template <int step, bool picked, class D, class V>
HWY_INLINE void loadPixels(D d, const typename hn::TFromD<D>* in, const Samples& at, V& y, V& i, V& q) {
  V v0, v1, v2, v3;
  if constexpr (step == 4)
    hn::LoadInterleaved4(d, in, v0, v1, v2, v3);
  else
    hn::LoadInterleaved3(d, in, v0, v1, v2);
  if constexpr (!picked) {
    y = v0;
    i = v1;
    q = v2;
  } else {
    constexpr std::size_t room = HWY_MAX_BYTES / sizeof(hn::TFromD<D>);
    alignas(64) hn::TFromD<D> lanes[4][room];
    hn::Store(v0, d, lanes[0]);
    hn::Store(v1, d, lanes[1]);
    hn::Store(v2, d, lanes[2]);
    if constexpr (step == 4) hn::Store(v3, d, lanes[3]);
    y = hn::Load(d, lanes[at.y]);
    i = hn::Load(d, lanes[at.i]);
    q = hn::Load(d, lanes[at.q]);
  }
}

#if HWY_TARGET == HWY_SCALAR
// One lane holds no (I, Q) pair: the same integer sums pixel by pixel (kernels keep their scalar
// forms on this target; the entries only complete the table).
template <int step, bool picked, bool levelled>
void Bytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const YIQtoRGBRows::Integers& rows) {
  const Samples& at = rows.at;
  for (std::ptrdiff_t n = 0; n < count; ++n, d += 3, s += step) {
    const int y = s[at.y], i = s[at.i], q = s[at.q];
    for (int p = 0; p < 3; ++p) {
      const int high = i * rows.high[p][0] + q * rows.high[p][1], low = i * rows.low[p][0] + q * rows.low[p][1];
      const int sum = y + ((high + (low >> 11)) >> 14);
      d[p] = levelled ? rows.levels[sum < 0 ? 0 : sum]
                      : static_cast<unsigned char>(sum < 0     ? 0
                                                   : sum > 255 ? 255
                                                               : sum);
    }
  }
}
#else
// The integer floor of each sum from 32-bit lanes of (I, Q) as 16-bit pairs: each partial sum one
// pairwise multiply-add, exact on every target (the products are below 2^23).
template <int step, bool picked, bool levelled>
void Bytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const YIQtoRGBRows::Integers& rows) {
  const hn::ScalableTag<int32_t> d32;
  const hn::RebindToUnsigned<decltype(d32)> du32;
  const hn::Repartition<int16_t, decltype(d32)> d16;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const auto pair = [&](std::int32_t forI, std::int32_t forQ) {
    const std::uint32_t packed = (static_cast<std::uint32_t>(forQ) << 16) | (static_cast<std::uint32_t>(forI) & 0xFFFF);
    return hn::BitCast(d16, hn::Set(du32, packed));
  };
  const auto high0 = pair(rows.high[0][0], rows.high[0][1]), low0 = pair(rows.low[0][0], rows.low[0][1]);
  const auto high1 = pair(rows.high[1][0], rows.high[1][1]), low1 = pair(rows.low[1][0], rows.low[1][1]);
  const auto high2 = pair(rows.high[2][0], rows.high[2][1]), low2 = pair(rows.low[2][0], rows.low[2][1]);
  const unsigned char* levels = rows.levels;
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(hn::Lanes(d32));
  byPixels(d, s, count, lanes, rows.at, [&](unsigned char* out, const unsigned char* in) {
    hn::Vec<decltype(d8)> y8, i8, q8;
    loadPixels<step, picked>(d8, in, rows.at, y8, i8, q8);
    const auto y = hn::BitCast(d32, hn::PromoteTo(du32, y8));
    const auto iq = hn::BitCast(d16, hn::Or(hn::PromoteTo(du32, i8), hn::ShiftLeft<16>(hn::PromoteTo(du32, q8))));
    const auto madd = [&](hn::Vec<decltype(d16)> k) {
      hn::Vec<decltype(d32)> odd = hn::Zero(d32);
      const auto even = hn::ReorderWidenMulAccumulate(d32, iq, k, hn::Zero(d32), odd);
      return hn::RearrangeToOddPlusEven(even, odd);
    };
    const auto channel = [&](hn::Vec<decltype(d16)> high, hn::Vec<decltype(d16)> low) {
      return hn::Add(y, hn::ShiftRight<14>(hn::Add(madd(high), hn::ShiftRight<11>(madd(low)))));
    };
    const auto c0 = channel(high0, low0), c1 = channel(high1, low1), c2 = channel(high2, low2);
    if constexpr (!levelled) {
      hn::StoreInterleaved3(hn::DemoteTo(d8, c0), hn::DemoteTo(d8, c1), hn::DemoteTo(d8, c2), d8, out);
    } else {
      alignas(64) int32_t sums[3][HWY_MAX_BYTES / 4];
      hn::Store(hn::Max(c0, hn::Zero(d32)), d32, sums[0]);
      hn::Store(hn::Max(c1, hn::Zero(d32)), d32, sums[1]);
      hn::Store(hn::Max(c2, hn::Zero(d32)), d32, sums[2]);
      for (std::ptrdiff_t n = 0; n < lanes; ++n)
        for (int p = 0; p < 3; ++p) out[3 * n + p] = levels[sums[p][n]];
    }
  });
}

#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// The three channels' integer sums of the wide rows on full vectors of 32-bit lanes, from (I, Q)
// 16-bit pairs and Y lanes; `levelled`: through `levels` (the packs that follow hold the rest to 0..255).
template <class D32, bool levelled>
struct ByteSums {
  using V16 = hn::Vec<hn::Repartition<int16_t, D32>>;
  using V32 = hn::Vec<D32>;
  V16 high[3], low[3];
  const unsigned char* levels;

  explicit ByteSums(const YIQtoRGBRows::Integers& rows) : levels(rows.levels) {
    const hn::Repartition<int16_t, D32> d16;
    const hn::RebindToUnsigned<D32> du32;
    const auto pair = [&](const std::int32_t(&k)[2]) {
      const std::uint32_t both = (static_cast<std::uint32_t>(k[1]) << 16) | (static_cast<std::uint32_t>(k[0]) & 0xFFFF);
      return hn::BitCast(d16, hn::Set(du32, both));
    };
    for (int p = 0; p < 3; ++p) {
      high[p] = pair(rows.high[p]);
      low[p] = pair(rows.low[p]);
    }
  }

  HWY_INLINE void operator()(V16 iq, V32 y, V32& c0, V32& c1, V32& c2) const {
    const D32 d32;
    const V32 zero = hn::Zero(d32);
    const auto madd = [&](V16 k) {
      V32 odd = zero;
      return hn::RearrangeToOddPlusEven(hn::ReorderWidenMulAccumulate(d32, iq, k, zero, odd), odd);
    };
    const auto channel = [&](int p) {
      const V32 sum = hn::Add(y, hn::ShiftRight<14>(hn::Add(madd(high[p]), hn::ShiftRight<11>(madd(low[p])))));
      return levelled ? hn::Max(sum, zero) : sum;
    };
    c0 = channel(0);
    c1 = channel(1);
    c2 = channel(2);
    if constexpr (levelled) {
      const std::size_t lanes = hn::Lanes(d32);
      alignas(64) int32_t sums[3][16];
      hn::Store(c0, d32, sums[0]);
      hn::Store(c1, d32, sums[1]);
      hn::Store(c2, d32, sums[2]);
      alignas(64) int32_t mapped[3][16];
      for (std::size_t n = 0; n < lanes; ++n)
        for (int p = 0; p < 3; ++p) mapped[p][n] = levels[sums[p][n]];
      c0 = hn::Load(d32, mapped[0]);
      c1 = hn::Load(d32, mapped[1]);
      c2 = hn::Load(d32, mapped[2]);
    }
  }
};
#endif

#if HWY_TARGET == HWY_AVX2
// The same sums on 256-bit vectors of four pixels a 128-bit block, each block one 16-byte load whose
// bytes a shuffle spreads into (I, Q) pairs and Y lanes: no interleaved load or store of partial
// vectors. The second load of 8 pixels ends at the last one's highest named sample.
// Stores 8 pixels from 32-bit lanes (pixels 0-3 in the low block), position p from the p-th, each
// held to 0..255 by the saturating packs: per block the 12 bytes of its pixels, side by side. The
// packs have no portable form that keeps each block's order, and take the clamp off the arithmetic.
struct PackedStore {
  hn::Vec<hn::Full256<uint8_t>> order;
  hn::Indices256<int32_t> gather;

  PackedStore() {
    // Each block packs to p0..3 of position 0, of 1, of 2, of 2 again: pixel j / 3, position j % 3.
    alignas(32) static constexpr uint8_t packed[32] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 0x80, 0x80, 0x80, 0x80,
                                                       0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 0x80, 0x80, 0x80, 0x80};
    order = hn::Load(hn::Full256<uint8_t>(), packed);
    alignas(32) static constexpr int32_t compact[8] = {0, 1, 2, 4, 5, 6, 7, 7};
    gather = hn::SetTableIndices(hn::Full256<int32_t>(), compact);
  }

  template <class V>
  HWY_INLINE void operator()(unsigned char* out, V c0, V c1, V c2) const {
    const hn::Full256<uint8_t> d8;
    const hn::Full128<uint8_t> d8h;
    const hn::Full64<uint8_t> d8q;
    const hn::Full256<int32_t> d32;
    const __m256i words = _mm256_packs_epi32(c0.raw, c1.raw), blues = _mm256_packs_epi32(c2.raw, c2.raw);
    const hn::Vec<decltype(d8)> levels{_mm256_packus_epi16(words, blues)};
    const auto bytes =
        hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d32, hn::TableLookupBytesOr0(levels, order)), gather));
    hn::StoreU(hn::LowerHalf(d8h, bytes), d8h, out);
    hn::StoreU(hn::LowerHalf(d8q, hn::UpperHalf(d8h, bytes)), d8q, out + 16);
  }
};

template <int step, bool levelled>
void BlockBytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const YIQtoRGBRows::Integers& rows) {
  const hn::Full256<uint8_t> d8;
  const hn::Full128<uint8_t> d8h;
  const hn::Full64<uint8_t> d8q;
  const hn::Full256<int32_t> d32;
  const hn::Full256<int16_t> d16;
  const Samples& at = rows.at;
  const int second = 7 * step + at.span - 16;
  const auto pairIndices = hn::Load(d8, rows.pairs), yIndices = hn::Load(d8, rows.ys);
  const PackedStore store;
  const ByteSums<decltype(d32), levelled> sums(rows);
  const auto body = [&](unsigned char* out, const unsigned char* in) {
    const auto v = hn::Combine(d8, hn::LoadU(d8h, in + second), hn::LoadU(d8h, in));
    hn::Vec<decltype(d32)> c0, c1, c2;
    sums(hn::BitCast(d16, hn::TableLookupBytesOr0(v, pairIndices)),
         hn::BitCast(d32, hn::TableLookupBytesOr0(v, yIndices)), c0, c1, c2);
    store(out, c0, c1, c2);
  };
  std::ptrdiff_t n = 0;
  for (; n + 8 <= count; n += 8) body(d + 3 * n, s + n * step);
  const std::size_t rest = static_cast<std::size_t>(count - n);
  if (rest == 0) return;
  alignas(32) unsigned char from[32] = {};
  alignas(32) unsigned char to[24];
  std::memcpy(from, s + n * step, (rest - 1) * step + at.span);
  // Both loads of the copy stay inside its 32 zeroed bytes.
  body(to, from);
  std::memcpy(d + 3 * n, to, rest * 3);
}
#endif

// The operator's double sums and FloatMap's rescale in its order, on lanes of double. The clamp
// compares rather than taking Min, whose NaN result differs between targets: NaN gives the maximum;
// below, the saturating narrowing takes every negative level to 0.
template <int from, bool picked, bool rescaled>
void Floats(unsigned char* d, const float* s, std::ptrdiff_t count, const YIQtoRGBRows::Floats& rows) {
#if HWY_TARGET == HWY_SCALAR
  const hn::ScalableTag<double> df;
  const hn::Rebind<float, decltype(df)> dff;  // one float a double lane
#else
  const hn::ScalableTag<float> dff;  // whole float vectors, each half in double lanes
  const hn::Repartition<double, decltype(dff)> df;
  const hn::Half<decltype(dff)> dh;
#endif
  const hn::Rebind<int32_t, decltype(dff)> d32;
  const hn::Rebind<uint8_t, decltype(dff)> d8;
  const auto a0 = hn::Set(df, rows.a[0]), a1 = hn::Set(df, rows.a[1]), a2 = hn::Set(df, rows.a[2]);
  const auto b0 = hn::Set(df, rows.b[0]), b1 = hn::Set(df, rows.b[1]), b2 = hn::Set(df, rows.b[2]);
  const auto low = hn::Set(df, rows.low), scale = hn::Set(df, rows.scale), base = hn::Set(df, rows.base);
  const auto top = hn::Set(dff, rows.maximum);
  using VF = hn::Vec<decltype(dff)>;
  using VD = hn::Vec<decltype(df)>;
  const auto sum = [&](VD y, VD i, VD q, VD a, VD b) {
    const VD x = hn::Add(hn::Add(hn::Mul(i, a), hn::Mul(q, b)), y);
    return rescaled ? hn::Add(hn::Mul(hn::Sub(x, low), scale), base) : x;
  };
  const auto level = [&](VF v) {
    v = hn::IfThenElse(hn::Lt(v, top), v, top);
    return hn::DemoteTo(d8, hn::ConvertTo(d32, v));
  };
  const auto convert = [&](unsigned char* out, VF yf, VF iF, VF qf) {
#if HWY_TARGET == HWY_SCALAR
    const VD y = hn::PromoteTo(df, yf), i = hn::PromoteTo(df, iF), q = hn::PromoteTo(df, qf);
    const auto channel = [&](VD a, VD b) { return level(hn::DemoteTo(dff, sum(y, i, q, a, b))); };
#else
    const VD yl = hn::PromoteTo(df, hn::LowerHalf(dh, yf)), yu = hn::PromoteTo(df, hn::UpperHalf(dh, yf));
    const VD il = hn::PromoteTo(df, hn::LowerHalf(dh, iF)), iu = hn::PromoteTo(df, hn::UpperHalf(dh, iF));
    const VD ql = hn::PromoteTo(df, hn::LowerHalf(dh, qf)), qu = hn::PromoteTo(df, hn::UpperHalf(dh, qf));
    const auto channel = [&](VD a, VD b) {
      return level(hn::Combine(dff, hn::DemoteTo(dh, sum(yu, iu, qu, a, b)), hn::DemoteTo(dh, sum(yl, il, ql, a, b))));
    };
#endif
    hn::StoreInterleaved3(channel(a0, b0), channel(a1, b1), channel(a2, b2), d8, out);
  };
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(hn::Lanes(dff));
  if constexpr (from == 1) {
    byPlanes(d, s, count, lanes, rows.at, [&](unsigned char* out, const float* y, const float* i, const float* q) {
      convert(out, hn::LoadU(dff, y), hn::LoadU(dff, i), hn::LoadU(dff, q));
    });
  } else {
    byPixels(d, s, count, lanes, rows.at, [&](unsigned char* out, const float* in) {
      VF y, i, q;
      loadPixels<from, picked>(dff, in, rows.at, y, i, q);
      convert(out, y, i, q);
    });
  }
}

#if HWY_TARGET == HWY_AVX2
// The same on 256-bit vectors, the three levels of a pixel joined in one 32-bit lane and stored by
// two shuffles: narrowing and interleaving partial vectors took most of the shuffle port's time.
template <int from, bool picked, bool rescaled>
void BlockFloats(unsigned char* d, const float* s, std::ptrdiff_t count, const YIQtoRGBRows::Floats& rows) {
  const hn::Full256<float> dff;
  const hn::Full256<double> df;
  const hn::Full128<float> dh;
  const hn::Full256<int32_t> d32;
  const auto a0 = hn::Set(df, rows.a[0]), a1 = hn::Set(df, rows.a[1]), a2 = hn::Set(df, rows.a[2]);
  const auto b0 = hn::Set(df, rows.b[0]), b1 = hn::Set(df, rows.b[1]), b2 = hn::Set(df, rows.b[2]);
  const auto low = hn::Set(df, rows.low), scale = hn::Set(df, rows.scale), base = hn::Set(df, rows.base);
  const auto top = hn::Set(dff, rows.maximum);
  const PackedStore store;
  using VF = hn::Vec<decltype(dff)>;
  using VD = hn::Vec<decltype(df)>;
  const auto sum = [&](VD y, VD i, VD q, VD a, VD b) {
    const VD x = hn::Add(hn::Add(hn::Mul(i, a), hn::Mul(q, b)), y);
    return rescaled ? hn::Add(hn::Mul(hn::Sub(x, low), scale), base) : x;
  };
  const auto convert = [&](unsigned char* out, VF yf, VF iF, VF qf) {
    const VD yl = hn::PromoteTo(df, hn::LowerHalf(dh, yf)), yu = hn::PromoteTo(df, hn::UpperHalf(dh, yf));
    const VD il = hn::PromoteTo(df, hn::LowerHalf(dh, iF)), iu = hn::PromoteTo(df, hn::UpperHalf(dh, iF));
    const VD ql = hn::PromoteTo(df, hn::LowerHalf(dh, qf)), qu = hn::PromoteTo(df, hn::UpperHalf(dh, qf));
    const auto channel = [&](VD a, VD b) {
      VF v = hn::Combine(dff, hn::DemoteTo(dh, sum(yu, iu, qu, a, b)), hn::DemoteTo(dh, sum(yl, il, ql, a, b)));
      // x86's minimum gives its second operand for NaN: the maximum. The truncation needs none of
      // the vector library's overflow fix-ups, the values being at most the maximum now; the
      // store's packs take negatives (and the truncation's INT_MIN for -inf) to 0.
      v = hn::Min(v, top);
      return hn::Vec<decltype(d32)>{_mm256_cvttps_epi32(v.raw)};
    };
    store(out, channel(a0, b0), channel(a1, b1), channel(a2, b2));
  };
  if constexpr (from == 1) {
    byPlanes(d, s, count, 8, rows.at, [&](unsigned char* out, const float* y, const float* i, const float* q) {
      convert(out, hn::LoadU(dff, y), hn::LoadU(dff, i), hn::LoadU(dff, q));
    });
  } else if constexpr (from == 3) {
    // Two blends and a permute gather a channel (YIQtoRGBRows::prepare).
    const hn::RebindToSigned<decltype(dff)> di;
    const auto mask = [&](const int32_t* lanes) { return hn::MaskFromVec(hn::BitCast(dff, hn::Load(di, lanes))); };
    const auto y1 = mask(rows.second[0]), y2 = mask(rows.third[0]), i1 = mask(rows.second[1]);
    const auto i2 = mask(rows.third[1]), q1 = mask(rows.second[2]), q2 = mask(rows.third[2]);
    const auto yOrder = hn::SetTableIndices(dff, rows.order[0]), iOrder = hn::SetTableIndices(dff, rows.order[1]),
               qOrder = hn::SetTableIndices(dff, rows.order[2]);
    byPixels(d, s, count, 8, rows.at, [&](unsigned char* out, const float* in) {
      const VF v0 = hn::LoadU(dff, in), v1 = hn::LoadU(dff, in + 8), v2 = hn::LoadU(dff, in + 16);
      convert(out, hn::TableLookupLanes(hn::IfThenElse(y2, v2, hn::IfThenElse(y1, v1, v0)), yOrder),
              hn::TableLookupLanes(hn::IfThenElse(i2, v2, hn::IfThenElse(i1, v1, v0)), iOrder),
              hn::TableLookupLanes(hn::IfThenElse(q2, v2, hn::IfThenElse(q1, v1, v0)), qOrder));
    });
  } else {
    byPixels(d, s, count, 8, rows.at, [&](unsigned char* out, const float* in) {
      VF y, i, q;
      loadPixels<from, picked>(dff, in, rows.at, y, i, q);
      convert(out, y, i, q);
    });
  }
}
#define VX_FLOATS BlockFloats
#else
#define VX_FLOATS Floats
#endif

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// 16 pixels a pass on 512-bit vectors. Whole passes take plain loads and stores while the loads end
// inside the named samples: masked loads ran at a third of the speed on rows not in cache. The last
// pixels take the same body through loads and stores masked to the named samples and to whole
// output pixels, so nothing outside them is read or written (masked-off bytes do not fault).
using Wide8 = hn::Full512<uint8_t>;
using Wide32 = hn::Full512<int32_t>;

// 32-bit lanes of 16 pixels, position p from the p-th, each held to 0..255 by the saturating packs:
// per block the 12 bytes of its 4 pixels, then the blocks side by side in the low 48 bytes.
struct WidePixels {
  hn::Vec<Wide8> order;
  hn::Indices512<int32_t> gather;

  WidePixels() {
    alignas(16) static constexpr uint8_t packed[16] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 0x80, 0x80, 0x80, 0x80};
    order = hn::LoadDup128(Wide8(), packed);
    alignas(64) static constexpr int32_t compact[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15};
    gather = hn::SetTableIndices(Wide32(), compact);
  }

  HWY_INLINE hn::Vec<Wide8> operator()(hn::Vec<Wide32> c0, hn::Vec<Wide32> c1, hn::Vec<Wide32> c2) const {
    const __m512i words = _mm512_packs_epi32(c0.raw, c1.raw), blues = _mm512_packs_epi32(c2.raw, c2.raw);
    const hn::Vec<Wide8> levels{_mm512_packus_epi16(words, blues)};
    return hn::BitCast(Wide8(),
                       hn::TableLookupLanes(hn::BitCast(Wide32(), hn::TableLookupBytesOr0(levels, order)), gather));
  }

  static HWY_INLINE void store(hn::Vec<Wide8> bytes, unsigned char* out) {
    const hn::Full256<uint8_t> d8h;
    const hn::Full128<uint8_t> d8q;
    hn::StoreU(hn::LowerHalf(d8h, bytes), d8h, out);
    hn::StoreU(hn::LowerHalf(d8q, hn::UpperHalf(d8h, bytes)), d8q, out + 32);
  }
};

template <int step, bool levelled>
void WideBytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const YIQtoRGBRows::Integers& rows) {
  const Wide8 d8;
  const Wide32 d32;
  const hn::Full512<int16_t> d16;
  const Samples& at = rows.at;
  const auto pairIndices = hn::LoadDup128(d8, rows.blockPairs), yIndices = hn::LoadDup128(d8, rows.blockYs);
  // 3 samples a pixel: block b takes the 12 bytes from 12 b.
  alignas(64) static constexpr int32_t blocks[16] = {0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11};
  const auto spread = hn::SetTableIndices(d32, blocks);
  const WidePixels pixels;
  const ByteSums<Wide32, levelled> sums(rows);
  const auto convert = [&](hn::Vec<Wide8> v) {
    if constexpr (step == 3) v = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d32, v), spread));
    hn::Vec<Wide32> c0, c1, c2;
    sums(hn::BitCast(d16, hn::TableLookupBytesOr0(v, pairIndices)),
         hn::BitCast(d32, hn::TableLookupBytesOr0(v, yIndices)), c0, c1, c2);
    return pixels(c0, c1, c2);
  };
  const std::ptrdiff_t end = (count - 1) * step + at.span;  // past the last named sample
  std::ptrdiff_t n = 0;
  for (; n * step + 64 <= end; n += 16) WidePixels::store(convert(hn::LoadU(d8, s + n * step)), d + 3 * n);
  for (; n < count; n += 16) {
    const std::size_t rest = static_cast<std::size_t>(count - n < 16 ? count - n : 16);
    const auto named = hn::FirstN(d8, static_cast<std::size_t>(end - n * step));
    hn::BlendedStore(convert(hn::MaskedLoad(named, d8, s + n * step)), hn::FirstN(d8, 3 * rest), d8, d + 3 * n);
  }
}

// The float sums of BlockFloats on 16 pixels: each 8 pixels' samples of a channel come from two
// loads by one two-source permute, into halves converted to double lanes.
template <int from, bool rescaled>
void WideFloats(unsigned char* d, const float* s, std::ptrdiff_t count, const YIQtoRGBRows::Floats& rows) {
  const hn::Full512<float> dff;
  const hn::Full512<double> df;
  const hn::Full256<float> dh;
  const Wide8 d8;
  const Wide32 d32;
  using VF = hn::Vec<decltype(dff)>;
  using VH = hn::Vec<decltype(dh)>;
  using VD = hn::Vec<decltype(df)>;
  const auto a0 = hn::Set(df, rows.a[0]), a1 = hn::Set(df, rows.a[1]), a2 = hn::Set(df, rows.a[2]);
  const auto b0 = hn::Set(df, rows.b[0]), b1 = hn::Set(df, rows.b[1]), b2 = hn::Set(df, rows.b[2]);
  const auto low = hn::Set(df, rows.low), scale = hn::Set(df, rows.scale), base = hn::Set(df, rows.base);
  const auto top = hn::Set(dff, rows.maximum);
  const WidePixels pixels;
  const auto sum = [&](VD y, VD i, VD q, VD a, VD b) {
    const VD x = hn::Add(hn::Add(hn::Mul(i, a), hn::Mul(q, b)), y);
    return rescaled ? hn::Add(hn::Mul(hn::Sub(x, low), scale), base) : x;
  };
  // Y, I and Q of pixels 0-7 (l) and 8-15 (u).
  const auto convert = [&](VH yl, VH yu, VH il, VH iu, VH ql, VH qu) {
    const VD y0 = hn::PromoteTo(df, yl), y1 = hn::PromoteTo(df, yu), i0 = hn::PromoteTo(df, il);
    const VD i1 = hn::PromoteTo(df, iu), q0 = hn::PromoteTo(df, ql), q1 = hn::PromoteTo(df, qu);
    const auto channel = [&](VD a, VD b) {
      VF v = hn::Combine(dff, hn::DemoteTo(dh, sum(y1, i1, q1, a, b)), hn::DemoteTo(dh, sum(y0, i0, q0, a, b)));
      // As in BlockFloats: NaN gives the maximum, negatives 0 through the packs.
      v = hn::Min(v, top);
      return hn::Vec<decltype(d32)>{_mm512_cvttps_epi32(v.raw)};
    };
    return pixels(channel(a0, b0), channel(a1, b1), channel(a2, b2));
  };
  std::ptrdiff_t n = 0;
  if constexpr (from == 1) {
    const Samples& at = rows.at;
    const auto planes = [&](VF y, VF i, VF q) {
      return convert(hn::LowerHalf(dh, y), hn::UpperHalf(dh, y), hn::LowerHalf(dh, i), hn::UpperHalf(dh, i),
                     hn::LowerHalf(dh, q), hn::UpperHalf(dh, q));
    };
    for (; n + 16 <= count; n += 16)
      WidePixels::store(
          planes(hn::LoadU(dff, s + at.y + n), hn::LoadU(dff, s + at.i + n), hn::LoadU(dff, s + at.q + n)), d + 3 * n);
    if (n < count) {
      const std::size_t rest = static_cast<std::size_t>(count - n);
      const auto named = hn::FirstN(dff, rest);
      hn::BlendedStore(planes(hn::MaskedLoad(named, dff, s + at.y + n), hn::MaskedLoad(named, dff, s + at.i + n),
                              hn::MaskedLoad(named, dff, s + at.q + n)),
                       hn::FirstN(d8, 3 * rest), d8, d + 3 * n);
    }
  } else {
    const __m512i yi0 = _mm512_loadu_si512(rows.spread[0]), q0 = _mm512_loadu_si512(rows.spread[1]);
    const __m512i yi1 = _mm512_loadu_si512(rows.spread[2]), q1 = _mm512_loadu_si512(rows.spread[3]);
    // Loads 0 and 1 hold pixels 0-7; 1 and 2 (3 samples a pixel) or 2 and 3 hold pixels 8-15.
    const auto spread = [&](VF v0, VF v1, VF v2, VF v3) {
      const VF upper0 = from == 4 ? v2 : v1, upper1 = from == 4 ? v3 : v2;
      const VF yiLow{_mm512_permutex2var_ps(v0.raw, yi0, v1.raw)}, qLow{_mm512_permutex2var_ps(v0.raw, q0, v1.raw)};
      const VF yiHigh{_mm512_permutex2var_ps(upper0.raw, yi1, upper1.raw)};
      const VF qHigh{_mm512_permutex2var_ps(upper0.raw, q1, upper1.raw)};
      return convert(hn::LowerHalf(dh, yiLow), hn::LowerHalf(dh, yiHigh), hn::UpperHalf(dh, yiLow),
                     hn::UpperHalf(dh, yiHigh), hn::LowerHalf(dh, qLow), hn::LowerHalf(dh, qHigh));
    };
    const std::ptrdiff_t end = (count - 1) * from + rows.at.span;  // past the last named sample
    for (; (n + 16) * from <= end; n += 16) {
      const float* in = s + n * from;
      const VF v0 = hn::LoadU(dff, in), v1 = hn::LoadU(dff, in + 16), v2 = hn::LoadU(dff, in + 32);
      WidePixels::store(spread(v0, v1, v2, from == 4 ? hn::LoadU(dff, in + 48) : v2), d + 3 * n);
    }
    for (; n < count; n += 16) {
      const float* in = s + n * from;
      // The named samples of load k.
      const auto named = [&](std::ptrdiff_t k) {
        const std::ptrdiff_t left = end - n * from - 16 * k;
        return hn::FirstN(dff, static_cast<std::size_t>(left > 0 ? left : 0));
      };
      const VF v0 = hn::MaskedLoad(named(0), dff, in), v1 = hn::MaskedLoad(named(1), dff, in + 16);
      const VF v2 = hn::MaskedLoad(named(2), dff, in + 32);
      const VF v3 = from == 4 ? hn::MaskedLoad(named(3), dff, in + 48) : v2;
      const std::size_t rest = static_cast<std::size_t>(count - n < 16 ? count - n : 16);
      hn::BlendedStore(spread(v0, v1, v2, v3), hn::FirstN(d8, 3 * rest), d8, d + 3 * n);
    }
  }
}
#endif

}  // namespace

const YIQtoRGBRows* YiqRows() {
  static constexpr YIQtoRGBRows rows = {
    HWY_TARGET,
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // Any positions: the shuffles and permutes pick them.
    {{{&WideBytes<3, false>, &WideBytes<3, true>}, {&WideBytes<3, false>, &WideBytes<3, true>}},
     {{&WideBytes<4, false>, &WideBytes<4, true>}, {&WideBytes<4, false>, &WideBytes<4, true>}}},
    {{{&WideFloats<1, false>, &WideFloats<1, true>}, {&WideFloats<1, false>, &WideFloats<1, true>}},
     {{&WideFloats<3, false>, &WideFloats<3, true>}, {&WideFloats<3, false>, &WideFloats<3, true>}},
     {{&WideFloats<4, false>, &WideFloats<4, true>}, {&WideFloats<4, false>, &WideFloats<4, true>}}}
#else
#if HWY_TARGET == HWY_AVX2
    {{{&BlockBytes<3, false>, &BlockBytes<3, true>}, {&BlockBytes<3, false>, &BlockBytes<3, true>}},
     {{&BlockBytes<4, false>, &BlockBytes<4, true>}, {&BlockBytes<4, false>, &BlockBytes<4, true>}}},
#else
    {{{&Bytes<3, false, false>, &Bytes<3, false, true>}, {&Bytes<3, true, false>, &Bytes<3, true, true>}},
     {{&Bytes<4, false, false>, &Bytes<4, false, true>}, {&Bytes<4, true, false>, &Bytes<4, true, true>}}},
#endif
    {{{&VX_FLOATS<1, false, false>, &VX_FLOATS<1, false, true>},
      {&VX_FLOATS<1, false, false>, &VX_FLOATS<1, false, true>}},
     {{&VX_FLOATS<3, false, false>, &VX_FLOATS<3, false, true>},
      {&VX_FLOATS<3, true, false>, &VX_FLOATS<3, true, true>}},
     {{&VX_FLOATS<4, false, false>, &VX_FLOATS<4, false, true>},
      {&VX_FLOATS<4, true, false>, &VX_FLOATS<4, true, true>}}}
#endif
  };
#undef VX_FLOATS
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(YiqRows);

const YIQtoRGBRows& YIQtoRGBRows::of(SimdTarget target) { return *VX_ROWS_OF(YiqRows, target); }

void YIQtoRGBRows::prepare(Integers& rows) {
  const Samples& at = rows.at;
  // The second block's load ends at the 8th pixel's highest named sample.
  const int shifted = 4 * at.step - (7 * at.step + at.span - 16);
  for (int half = 0; half < 2; ++half) {
    const int first = half == 0 ? 0 : shifted;
    for (int p = 0; p < 4; ++p) {
      std::uint8_t* pair = rows.pairs + 16 * half + 4 * p;
      std::uint8_t* y = rows.ys + 16 * half + 4 * p;
      pair[0] = static_cast<std::uint8_t>(first + p * at.step + at.i);
      pair[2] = static_cast<std::uint8_t>(first + p * at.step + at.q);
      y[0] = static_cast<std::uint8_t>(first + p * at.step + at.y);
      pair[1] = pair[3] = y[1] = y[2] = y[3] = 0x80;  // zero
    }
  }
  for (int p = 0; p < 4; ++p) {
    rows.blockPairs[4 * p] = static_cast<std::uint8_t>(p * at.step + at.i);
    rows.blockPairs[4 * p + 2] = static_cast<std::uint8_t>(p * at.step + at.q);
    rows.blockYs[4 * p] = static_cast<std::uint8_t>(p * at.step + at.y);
    rows.blockPairs[4 * p + 1] = rows.blockPairs[4 * p + 3] = 0x80;
    rows.blockYs[4 * p + 1] = rows.blockYs[4 * p + 2] = rows.blockYs[4 * p + 3] = 0x80;
  }
}

void YIQtoRGBRows::prepare(Floats& rows) {
  // Lane m of load k holds sample 8 k + m: the sample at p of pixel m sits in load 2 (p - m) mod 3
  // at lane (3 m + p) mod 8.
  const int at[3] = {rows.at.y, rows.at.i, rows.at.q};
  for (int c = 0; c < 3; ++c)
    for (int m = 0; m < 8; ++m) {
      const int load = ((2 * (at[c] - m)) % 3 + 3) % 3;
      rows.second[c][m] = load == 1 ? -1 : 0;
      rows.third[c][m] = load == 2 ? -1 : 0;
      rows.order[c][m] = (3 * m + at[c]) % 8;
    }
  // Pixels 8-15 start in load 1 (3 samples a pixel) or 2 (4): their permutes count from its lane 0.
  const int step = rows.at.step, base = step == 3 ? 16 : 32;
  for (int half = 0; half < 2; ++half)
    for (int m = 0; m < 8; ++m) {
      const int first = half * (8 * step - base) + step * m;
      rows.spread[2 * half][m] = first + at[0];
      rows.spread[2 * half][8 + m] = first + at[1];
      rows.spread[2 * half + 1][m] = rows.spread[2 * half + 1][8 + m] = first + at[2];
    }
}

}  // namespace Vornax
#endif
