// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/YIQKtoCMYKRows.cc"
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library
#include "pixel/kernels/YIQKtoCMYKByteLanes.h"

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#undef VX_YIQK_PACKS
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define VX_YIQK_PACKS 1  // x86's packs narrow within 128-bit blocks of four pixels
#else
#define VX_YIQK_PACKS 0
#endif

// The byte shuffle that takes the packed outputs of StoreCmykPixels into pixel order: after the packs
// block bytes 2p and 2p + 1 hold cyan and yellow of pixel p, 8 + 2p and 9 + 2p magenta and black.
#if VX_YIQK_PACKS
template <class D32>
HWY_INLINE hn::Vec<hn::Repartition<uint8_t, D32>> CmykOrder(D32, const int (&to)[4]) {
  const hn::Repartition<uint8_t, D32> d8;
  alignas(16) uint8_t order[16];
  for (int p = 0; p < 4; ++p) {
    order[4 * p + to[0] / 8] = static_cast<uint8_t>(2 * p);
    order[4 * p + to[1] / 8] = static_cast<uint8_t>(8 + 2 * p);
    order[4 * p + to[2] / 8] = static_cast<uint8_t>(2 * p + 1);
    order[4 * p + to[3] / 8] = static_cast<uint8_t>(9 + 2 * p);
  }
  return hn::LoadDup128(d8, order);
}
#else
template <class D32>
HWY_INLINE int CmykOrder(D32, const int (&)[4]) {
  return 0;  // no packs: the outputs are shifted into place
}
#endif

// Four outputs in 0..510 into 4-byte pixels, each held at 255, at the shifts `to`.
template <class D32, class V32, class V8>
HWY_INLINE void StoreCmykPixels(D32 d32, V32 c, V32 m, V32 y, V32 k, const int (&to)[4], V8 order, unsigned char* out) {
#if VX_YIQK_PACKS
  static_cast<void>(to);
  const hn::Repartition<int16_t, D32> d16;
  const hn::Repartition<uint8_t, D32> d8;
  const auto top = hn::Set(d16, 255);
  const auto cm = hn::Min(hn::ReorderDemote2To(d16, c, m), top), yk = hn::Min(hn::ReorderDemote2To(d16, y, k), top);
  hn::StoreU(hn::TableLookupBytes(hn::BitCast(d8, hn::Or(cm, hn::ShiftLeft<8>(yk))), order), d8, out);
#else
  static_cast<void>(order);
  const hn::RebindToUnsigned<D32> du;
  const V32 top = hn::Set(d32, 255);
  const auto place = [&](V32 v, int shift) { return hn::ShiftLeftSame(hn::BitCast(du, hn::Min(v, top)), shift); };
  const auto pixels = hn::Or(hn::Or(place(c, to[0]), place(m, to[1])), hn::Or(place(y, to[2]), place(k, to[3])));
  hn::StoreU(pixels, du, reinterpret_cast<uint32_t*>(out));
#endif
}

// Four whole numbers in 0..510 in float lanes into 4-byte pixels, each held at 255: the float
// 2^23 + v has v in its low bits.
template <class DF, class VF>
HWY_INLINE void StoreCmykWholes(DF df, VF c, VF m, VF y, VF k, const int (&to)[4], unsigned char* out) {
  const hn::RebindToUnsigned<DF> du;
  const VF top = hn::Set(df, 255.0f), bits = hn::Set(df, 8388608.0f);
  const auto byte = hn::Set(du, 0xFF);
  const auto place = [&](VF v, int shift) {
    return hn::ShiftLeftSame(hn::And(hn::BitCast(du, hn::Add(hn::Min(v, top), bits)), byte), shift);
  };
  const auto pixels = hn::Or(hn::Or(place(c, to[0]), place(m, to[1])), hn::Or(place(y, to[2]), place(k, to[3])));
  hn::StoreU(pixels, du, reinterpret_cast<uint32_t*>(out));
}

// 2x of one ink of the byte lanes (YIQKtoCMYKByteLanes) from (255 - Y) 2^14 and 8-bit I and Q in
// float lanes. (Vectors stay out of arrays: some targets' vectors have no size.)
template <class DF, class VF>
HWY_INLINE VF YiqkTwiceInk(DF df, VF complement, VF i, VF q, const YIQKtoCMYKRows::Bytes& lanes, int row) {
  const VF a = hn::Sub(
      complement, hn::Add(hn::Mul(i, hn::Set(df, lanes.high[row][0])), hn::Mul(q, hn::Set(df, lanes.high[row][1]))));
  const VF l = hn::Add(hn::Mul(i, hn::Set(df, lanes.low[row][0])), hn::Mul(q, hn::Set(df, lanes.low[row][1])));
  const VF t = hn::Sub(hn::Mul(a, hn::Set(df, 2048.0f)), l);
  const VF ink = hn::Min(hn::Max(t, hn::Zero(df)), hn::Set(df, 255.0f * 33554432.0f));  // never NaN
  return hn::Mul(ink, hn::Set(df, 1.0f / 16777216.0f));
}

template <class DF, class VF>
HWY_INLINE VF YiqkComplementOf(DF df, VF y) {
  return hn::Mul(hn::Sub(hn::Set(df, 255.0f), y), hn::Set(df, 16384.0f));
}

std::ptrdiff_t YiqkBytesAnyTarget(unsigned char* d, const unsigned char* s, std::ptrdiff_t count,
                                  const YIQKtoCMYKRows::Bytes& lanes) {
  const hn::ScalableTag<uint32_t> du;
  const hn::RebindToSigned<decltype(du)> di;
  const hn::RebindToFloat<decltype(du)> df;
  using VF = hn::Vec<decltype(df)>;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(hn::Lanes(du));
  const auto byte = hn::Set(du, 0xFF);
  std::ptrdiff_t n = 0;
  for (; n + step <= count; n += step) {
    const auto pixels = hn::LoadU(du, reinterpret_cast<const uint32_t*>(s + 4 * n));
    const auto sample = [&](int shift) { return hn::BitCast(di, hn::And(hn::ShiftRightSame(pixels, shift), byte)); };
    const VF complement = YiqkComplementOf(df, hn::ConvertTo(df, sample(lanes.from[0])));
    const VF i = hn::ConvertTo(df, sample(lanes.from[1])), q = hn::ConvertTo(df, sample(lanes.from[2]));
    const VF c = YiqkTwiceInk(df, complement, i, q, lanes, 0), m = YiqkTwiceInk(df, complement, i, q, lanes, 1),
             y = YiqkTwiceInk(df, complement, i, q, lanes, 2);
    // Whole numbers stay in float lanes, where they are exact, up to the store.
    const VF least = hn::Min(hn::Min(c, m), y);
    const VF whole = hn::Floor(least);
    const VF fraction = hn::Sub(least, whole);
    const VF limited = hn::Min(hn::ConvertTo(df, sample(lanes.from[3])), whole);
    const VF base = hn::Sub(limited, whole), one = hn::Set(df, 1.0f);
    const auto ink = [&](VF x) {
      const VF down = hn::Floor(x);
      return hn::Sub(hn::Add(base, down), hn::IfThenElseZero(hn::Lt(hn::Sub(x, down), fraction), one));
    };
    StoreCmykWholes(df, ink(c), ink(m), ink(y), hn::Sub(whole, limited), lanes.to, d + 4 * n);
  }
  return n;
}

#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// x86 has exact byte tricks with no portable form: a byte shuffle within each 128-bit block puts the
// (I, Q) pairs in the 16-bit halves of 32-bit lanes, whose multiply-add of 16-bit pairs (madd, which
// the widening multiply-accumulate is on x86 and on no other architecture) gives both products'
// sum; the outputs are narrowed by packs within each block and put in pixel order by one more
// shuffle.
HWY_INLINE hn::Vec<hn::ScalableTag<uint8_t>> YiqkShuffle(const signed char (&pattern)[16]) {
  const hn::ScalableTag<uint8_t> d8;
  return hn::LoadDup128(d8, reinterpret_cast<const uint8_t*>(pattern));
}

std::ptrdiff_t YiqkBytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count,
                         const YIQKtoCMYKRows::Bytes& lanes) {
  const hn::ScalableTag<uint8_t> d8;
  const hn::ScalableTag<int32_t> di;
  const hn::RebindToFloat<decltype(di)> df;
  const hn::Repartition<int16_t, decltype(di)> d16;
  using VF = hn::Vec<decltype(df)>;
  using VI = hn::Vec<decltype(di)>;
  // Per 128-bit block of four pixels: sample a (and b) of pixel p into the low (and high) 16 bits of lane p.
  const auto gather = [](int a, int b) {
    alignas(16) signed char pattern[16];
    for (int p = 0; p < 4; ++p) {
      pattern[4 * p] = static_cast<signed char>(4 * p + a);
      pattern[4 * p + 1] = pattern[4 * p + 3] = -128;
      pattern[4 * p + 2] = static_cast<signed char>(b < 0 ? -128 : 4 * p + b);
    }
    return YiqkShuffle(pattern);
  };
  const int y = lanes.from[0] / 8, i = lanes.from[1] / 8, q = lanes.from[2] / 8, k = lanes.from[3] / 8;
  const auto ys = gather(y, -1), iqs = gather(i, q), ks = gather(k, -1);
  // After the packs, block bytes 2p and 2p + 1 hold cyan and yellow of pixel p, 8 + 2p and 9 + 2p
  // magenta and black.
  alignas(16) signed char order[16];
  for (int p = 0; p < 4; ++p) {
    order[4 * p + lanes.to[0] / 8] = static_cast<signed char>(2 * p);
    order[4 * p + lanes.to[1] / 8] = static_cast<signed char>(8 + 2 * p);
    order[4 * p + lanes.to[2] / 8] = static_cast<signed char>(2 * p + 1);
    order[4 * p + lanes.to[3] / 8] = static_cast<signed char>(9 + 2 * p);
  }
  const auto interleave = YiqkShuffle(order);
  VI highPairs[3], lowPairs[3];
  for (int row = 0; row < 3; ++row) {
    highPairs[row] = hn::Set(di, lanes.highPairs[row]);
    lowPairs[row] = hn::Set(di, lanes.lowPairs[row]);
  }
  const VF bits = hn::Set(df, 8388608.0f);
  const VI exponent = hn::BitCast(di, bits);
  const auto whole = [&](VF v) { return hn::Sub(hn::BitCast(di, hn::Add(v, bits)), exponent); };  // 0..510
  const auto madd = [&](VI a, VI b) {
    VI unused = hn::Zero(di);
    return hn::ReorderWidenMulAccumulate(di, hn::BitCast(d16, a), hn::BitCast(d16, b), hn::Zero(di), unused);
  };
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(hn::Lanes(di));
  std::ptrdiff_t n = 0;
  for (; n + step <= count; n += step) {
    const auto pixels = hn::LoadU(d8, s + 4 * n);
    const VI iq = hn::BitCast(di, hn::TableLookupBytesOr0(pixels, iqs));
    const VI complement =
        hn::ShiftLeft<14>(hn::Sub(hn::Set(di, 255), hn::BitCast(di, hn::TableLookupBytesOr0(pixels, ys))));
    const auto twiceInk = [&](int row) {
      const VF a = hn::ConvertTo(df, hn::Sub(complement, madd(iq, highPairs[row])));
      const VF t = hn::Sub(hn::Mul(a, hn::Set(df, 2048.0f)), hn::ConvertTo(df, madd(iq, lowPairs[row])));
      const VF ink = hn::Min(hn::Max(t, hn::Zero(df)), hn::Set(df, 255.0f * 33554432.0f));  // never NaN
      return hn::Mul(ink, hn::Set(df, 1.0f / 16777216.0f));
    };
    const VF c = twiceInk(0), m = twiceInk(1), ye = twiceInk(2);
    const VF least = hn::Min(hn::Min(c, m), ye);
    const VF floor = hn::Floor(least);
    const VF fraction = hn::Sub(least, floor);
    const VF limited = hn::Min(hn::ConvertTo(df, hn::BitCast(di, hn::TableLookupBytesOr0(pixels, ks))), floor);
    const VF base = hn::Sub(limited, floor), one = hn::Set(df, 1.0f);
    const auto ink = [&](VF x) {
      const VF down = hn::Floor(x);
      return whole(hn::Sub(hn::Add(base, down), hn::IfThenElseZero(hn::Lt(hn::Sub(x, down), fraction), one)));
    };
    const auto top = hn::Set(d16, 255);
    const auto cm = hn::Min(hn::ReorderDemote2To(d16, ink(c), ink(m)), top);
    const auto yk = hn::Min(hn::ReorderDemote2To(d16, ink(ye), whole(hn::Sub(floor, limited))), top);
    const auto bytes = hn::BitCast(d8, hn::Or(cm, hn::ShiftLeft<8>(yk)));
    hn::StoreU(hn::TableLookupBytes(bytes, interleave), d8, d + 4 * n);
  }
  return n;
}
#else
std::ptrdiff_t YiqkBytes(unsigned char* d, const unsigned char* s, std::ptrdiff_t count,
                         const YIQKtoCMYKRows::Bytes& lanes) {
  return YiqkBytesAnyTarget(d, s, count, lanes);
}
#endif

void YiqkInkValues(const unsigned char* y, const unsigned char* i, const unsigned char* q, std::ptrdiff_t count,
                   const YIQKtoCMYKRows::Bytes& lanes, float* c, float* m, float* ye) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<int32_t, decltype(df)> di;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  using VF = hn::Vec<decltype(df)>;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(hn::Lanes(df));
  const auto load = [&](const unsigned char* p) { return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, p))); };
  for (std::ptrdiff_t n = 0; n + step <= count; n += step) {
    const VF complement = YiqkComplementOf(df, load(y + n)), vi = load(i + n), vq = load(q + n);
    const VF half = hn::Set(df, 0.5f);
    hn::StoreU(hn::Mul(YiqkTwiceInk(df, complement, vi, vq, lanes, 0), half), df, c + n);
    hn::StoreU(hn::Mul(YiqkTwiceInk(df, complement, vi, vq, lanes, 1), half), df, m + n);
    hn::StoreU(hn::Mul(YiqkTwiceInk(df, complement, vi, vq, lanes, 2), half), df, ye + n);
  }
}

// a > b ? a : b and a < b ? a : b, so a NaN in a gives b: x86's own max and min instructions,
// selects on compares where Max and Min treat a NaN otherwise.
template <class V>
HWY_INLINE V Greater(V a, V b) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
  return hn::Max(a, b);
#else
  return hn::IfThenElse(hn::Gt(a, b), a, b);
#endif
}

template <class V>
HWY_INLINE V Lesser(V a, V b) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
  return hn::Min(a, b);
#else
  return hn::IfThenElse(hn::Lt(a, b), a, b);
#endif
}

// The operator's float-source steps in double lanes.
template <class DD, class VD, class V8>
HWY_INLINE void YiqkFloatPixels(DD dd, VD y, VD i, VD q, VD k, const YIQKtoCMYKRows::Floats& lanes, V8 order,
                                unsigned char* out) {
  const hn::Rebind<float, DD> df;
  const hn::Rebind<int32_t, DD> di;
  using VF = hn::Vec<decltype(df)>;
  const VD full = hn::Set(dd, 255.0);
  const VF zero = hn::Zero(df), top = hn::Set(df, 255.0f);
  const auto ink = [&](int row) {
    const VD iq = hn::Add(hn::Mul(hn::Set(dd, lanes.w[row][0]), i), hn::Mul(hn::Set(dd, lanes.w[row][1]), q));
    const VF value = hn::DemoteTo(df, hn::Sub(full, hn::Add(y, iq)));
    return Lesser(Greater(value, zero), top);  // NaN: 0
  };
  const VF c = ink(0), m = ink(1), ye = ink(2);
  const VF least = hn::Min(hn::Min(c, m), ye);  // never NaN
  const VD two = hn::Set(dd, 2.0);
  const VD twice = hn::Mul(two, hn::PromoteTo(dd, least));
  const VD u = hn::Sub(twice, Lesser(Greater(k, hn::Zero(dd)), twice));  // NaN: 0
  // Every value lies in 0..510: the truncating conversion needs no saturation.
  const auto output = [&](VF ink) { return hn::DemoteTo(di, hn::Sub(hn::Mul(two, hn::PromoteTo(dd, ink)), u)); };
  StoreCmykPixels(di, output(c), output(m), output(ye), hn::DemoteTo(di, u), lanes.to, order, out);
}

template <int at, class V>
HWY_INLINE V PickOfFour(V v0, V v1, V v2, V v3) {
  if constexpr (at == 0)
    return v0;
  else if constexpr (at == 1)
    return v1;
  else if constexpr (at == 2)
    return v2;
  else
    return v3;
}

template <int yAt, int kAt>
std::ptrdiff_t YiqkFloats(unsigned char* d, const float* s, std::ptrdiff_t count, const YIQKtoCMYKRows::Floats& lanes) {
  constexpr int iAt = yAt != 0 && kAt != 0 ? 0 : yAt != 1 && kAt != 1 ? 1 : 2;
  constexpr int qAt = 6 - yAt - kAt - iAt;
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(hn::Lanes(dd));
  const auto order = CmykOrder(hn::Rebind<int32_t, hn::ScalableTag<double>>(), lanes.to);
  std::ptrdiff_t n = 0;
  for (; n + step <= count; n += step) {
    hn::Vec<decltype(df)> v0, v1, v2, v3;
    hn::LoadInterleaved4(df, s + 4 * n, v0, v1, v2, v3);
    YiqkFloatPixels(dd, hn::PromoteTo(dd, PickOfFour<yAt>(v0, v1, v2, v3)),
                    hn::PromoteTo(dd, PickOfFour<iAt>(v0, v1, v2, v3)),
                    hn::PromoteTo(dd, PickOfFour<qAt>(v0, v1, v2, v3)),
                    hn::PromoteTo(dd, PickOfFour<kAt>(v0, v1, v2, v3)), lanes, order, d + 4 * n);
  }
  return n;
}

std::ptrdiff_t YiqkGathered(unsigned char* d, const float* s, std::ptrdiff_t count,
                            const YIQKtoCMYKRows::Floats& lanes) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const hn::Rebind<int32_t, decltype(dd)> di;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(hn::Lanes(dd));
  const auto order = CmykOrder(hn::Rebind<int32_t, hn::ScalableTag<double>>(), lanes.to);
  const auto index = hn::Mul(hn::Iota(di, 0), hn::Set(di, lanes.step));
  const auto at = [&](int position) { return hn::Add(index, hn::Set(di, position)); };
  const auto ys = at(lanes.from[0]), is = at(lanes.from[1]), qs = at(lanes.from[2]), ks = at(lanes.from[3]);
  std::ptrdiff_t n = 0;
  for (; n + step <= count; n += step) {
    const float* p = s + n * lanes.step;
    const auto sample = [&](hn::Vec<decltype(di)> indices) {
      return hn::PromoteTo(dd, hn::GatherIndex(df, p, indices));
    };
    YiqkFloatPixels(dd, sample(ys), sample(is), sample(qs), sample(ks), lanes, order, d + 4 * n);
  }
  return n;
}

const YIQKtoCMYKRows* YiqkToCmykRows() {
  static constexpr YIQKtoCMYKRows rows = {HWY_TARGET,
                                          &YiqkBytes,
                                          &YiqkInkValues,
                                          {{nullptr, &YiqkFloats<0, 1>, &YiqkFloats<0, 2>, &YiqkFloats<0, 3>},
                                           {&YiqkFloats<1, 0>, nullptr, &YiqkFloats<1, 2>, &YiqkFloats<1, 3>},
                                           {&YiqkFloats<2, 0>, &YiqkFloats<2, 1>, nullptr, &YiqkFloats<2, 3>},
                                           {&YiqkFloats<3, 0>, &YiqkFloats<3, 1>, &YiqkFloats<3, 2>, nullptr}},
                                          &YiqkGathered};
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(YiqkToCmykRows);

const YIQKtoCMYKRows& YIQKtoCMYKRows::of(SimdTarget target) { return *VX_ROWS_OF(YiqkToCmykRows, target); }

}  // namespace Vornax
#endif
