// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/SimdRows.cc"
#include "pixel/kernels/SimdRows.h"

#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Runs `body(d, s, n)` on whole vectors of `lanes` pixels, then once more on the rest copied into
// zeroed buffers of a whole vector, so the last pixels take the same arithmetic and nothing past
// the row is read or written.
template <int sourceBytes, int destinationBytes, typename Body>
HWY_INLINE void byVectors(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, std::ptrdiff_t lanes,
                          Body body) {
  std::ptrdiff_t i = 0;
  for (; i + lanes <= count; i += lanes) body(d + destinationBytes * i, s + sourceBytes * i);
  if (i >= count) return;
  const std::size_t rest = static_cast<std::size_t>(count - i);  // below `lanes`
  if (rest > HWY_MAX_BYTES) return;                              // never: tells the compiler the bound
  alignas(64) unsigned char from[HWY_MAX_BYTES * sourceBytes] = {};
  alignas(64) unsigned char to[HWY_MAX_BYTES * destinationBytes];
  std::memcpy(from, s + sourceBytes * i, rest * sourceBytes);
  body(to, from);
  std::memcpy(d + destinationBytes * i, to, rest * destinationBytes);
}

void TripleBytes(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count) {
  const hn::ScalableTag<uint8_t> d8;
  byVectors<1, 3>(d, grey, count, static_cast<std::ptrdiff_t>(hn::Lanes(d8)),
                  [&](unsigned char* out, const unsigned char* in) {
                    const auto v = hn::LoadU(d8, in);
                    hn::StoreInterleaved3(v, v, v, d8, out);
                  });
}

// The integer `level` on 16-bit lanes of a = 255 - ink and b = 255 - black: q = a * b / 255 is
// MulHigh(a * b, 0x8081) >> 7; one lower where b = 170, 0 < a <= 60 and 3q = 2a; then
// (q + ((a + b + 1) >> 1)) >> 1.
template <class D16, class V16>
HWY_INLINE V16 LevelLanes(D16 d16, V16 a, V16 b) {
  V16 q = hn::ShiftRight<7>(hn::MulHigh(hn::Mul(a, b), hn::Set(d16, 0x8081)));
  const auto at = hn::And(hn::Eq(b, hn::Set(d16, 170)), hn::And(hn::Gt(a, hn::Zero(d16)), hn::Lt(a, hn::Set(d16, 61))));
  const auto whole = hn::Eq(hn::Add(q, hn::Add(q, q)), hn::Add(a, a));
  q = hn::IfThenElse(hn::And(at, whole), hn::Sub(q, hn::Set(d16, 1)), q);
  return hn::ShiftRight<1>(hn::Add(q, hn::AverageRound(a, b)));
}

template <bool blueFirst>
void CmykLevels(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  byVectors<4, 3>(d, s, count, static_cast<std::ptrdiff_t>(hn::Lanes(d16)),
                  [&](unsigned char* out, const unsigned char* in) {
                    hn::Vec<decltype(d8)> c, m, y, k;
                    hn::LoadInterleaved4(d8, in, c, m, y, k);
                    const auto full = hn::Set(d16, 255);
                    const auto b = hn::Sub(full, hn::PromoteTo(d16, k));
                    const auto r8 = hn::TruncateTo(d8, LevelLanes(d16, hn::Sub(full, hn::PromoteTo(d16, c)), b));
                    const auto g8 = hn::TruncateTo(d8, LevelLanes(d16, hn::Sub(full, hn::PromoteTo(d16, m)), b));
                    const auto b8 = hn::TruncateTo(d8, LevelLanes(d16, hn::Sub(full, hn::PromoteTo(d16, y)), b));
                    if (blueFirst)
                      hn::StoreInterleaved3(b8, g8, r8, d8, out);
                    else
                      hn::StoreInterleaved3(r8, g8, b8, d8, out);
                  });
}

void CmykLevelsToRGB(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) { CmykLevels<false>(d, s, count); }
void CmykLevelsToBGR(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) { CmykLevels<true>(d, s, count); }

// ((t0 + t1) + t2) + t3 over the terms of the positions other than red's, in position order, then
// + red's: the operator's (blue + green) + red, since a sum of two is the same either way round and
// an unused position's term is +0. Truncated (sums are 0 to 255), then mapped through `levels`.
template <int step, int redAt>
void RgbToGrey(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const double* weights,
               const unsigned char* levels) {
  const hn::ScalableTag<double> df;
  const hn::Rebind<int32_t, decltype(df)> d32;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const auto w0 = hn::Set(df, weights[0]), w1 = hn::Set(df, weights[1]), w2 = hn::Set(df, weights[2]);
  const auto w3 = hn::Set(df, step == 4 ? weights[3] : 0.0);
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(hn::Lanes(df));
  byVectors<step, 1>(d, s, count, lanes, [&](unsigned char* out, const unsigned char* in) {
    hn::Vec<decltype(d8)> v0, v1, v2, v3;
    if (step == 4)
      hn::LoadInterleaved4(d8, in, v0, v1, v2, v3);
    else
      hn::LoadInterleaved3(d8, in, v0, v1, v2);
    const auto term = [&](hn::Vec<decltype(d8)> v, hn::Vec<decltype(df)> w) {
      return hn::Mul(hn::PromoteTo(df, hn::PromoteTo(d32, v)), w);
    };
    const auto t0 = term(v0, w0), t1 = term(v1, w1), t2 = term(v2, w2);
    const auto t3 = step == 4 ? term(v3, w3) : hn::Zero(df);
    hn::Vec<decltype(df)> sum;
    if (redAt == 0) sum = hn::Add(hn::Add(hn::Add(t1, t2), t3), t0);
    if (redAt == 1) sum = hn::Add(hn::Add(hn::Add(t0, t2), t3), t1);
    if (redAt == 2) sum = hn::Add(hn::Add(hn::Add(t0, t1), t3), t2);
    if (redAt == 3) sum = hn::Add(hn::Add(hn::Add(t0, t1), t2), t3);
    hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(d32, sum)), d8, out);
    if (levels)
      for (std::ptrdiff_t i = 0; i < lanes; ++i) out[i] = levels[out[i]];
  });
}

template <int step>
void YiqToRgb(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const SimdRows::YiqRows& rows) {
  const hn::ScalableTag<int32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(hn::Lanes(d32));
  const unsigned char* levels = rows.levels;
  byVectors<step, 3>(d, s, count, lanes, [&](unsigned char* out, const unsigned char* in) {
    hn::Vec<decltype(d8)> y8, i8, q8, k8;
    if (step == 4)
      hn::LoadInterleaved4(d8, in, y8, i8, q8, k8);
    else
      hn::LoadInterleaved3(d8, in, y8, i8, q8);
    const auto y = hn::PromoteTo(d32, y8), i = hn::PromoteTo(d32, i8), q = hn::PromoteTo(d32, q8);
    const auto channel = [&](int p) {
      const auto high = hn::Add(hn::Mul(i, hn::Set(d32, rows.high[p][0])), hn::Mul(q, hn::Set(d32, rows.high[p][1])));
      const auto low = hn::Add(hn::Mul(i, hn::Set(d32, rows.low[p][0])), hn::Mul(q, hn::Set(d32, rows.low[p][1])));
      return hn::Add(y, hn::ShiftRight<14>(hn::Add(high, hn::ShiftRight<11>(low))));
    };
    const auto c0 = channel(0), c1 = channel(1), c2 = channel(2);
    if (!levels) {
      hn::StoreInterleaved3(hn::DemoteTo(d8, c0), hn::DemoteTo(d8, c1), hn::DemoteTo(d8, c2), d8, out);
      return;
    }
    alignas(64) int32_t sums[3][HWY_MAX_BYTES / 4];
    hn::Store(hn::Max(c0, hn::Zero(d32)), d32, sums[0]);
    hn::Store(hn::Max(c1, hn::Zero(d32)), d32, sums[1]);
    hn::Store(hn::Max(c2, hn::Zero(d32)), d32, sums[2]);
    for (std::size_t n = 0; n < hn::Lanes(d32); ++n)
      for (int p = 0; p < 3; ++p) out[3 * n + p] = levels[sums[p][n]];
  });
}

// CMYKtoRGBPixelTransformer's float steps in double, as its row kernel takes them:
// b = max - (k + x) / 2, a = max - (f x + k) with f = 1 - k / max, v = float((b + a) / 2), then
// SampleRange's clamp, truncated. The clamp compares rather than taking Min/Max, whose NaN results
// differ between targets: NaN gives the maximum on every one. (The fallback's float rounding holds
// infinities to the largest float, which the clamp maps the same way.)
template <bool blueFirst>
void CmykFloats(unsigned char* d, const float* s, std::ptrdiff_t count, float maximum, float minimum) {
  const hn::ScalableTag<double> df;
  const hn::Rebind<float, decltype(df)> dff;
  const hn::Rebind<int32_t, decltype(df)> d32;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const auto max = hn::Set(df, static_cast<double>(static_cast<int>(maximum)));
  const auto one = hn::Set(df, 1.0), half = hn::Set(df, 0.5);
  const auto top = hn::Set(dff, maximum), bottom = hn::Set(dff, minimum);
  byVectors<16, 3>(d, reinterpret_cast<const unsigned char*>(s), count, static_cast<std::ptrdiff_t>(hn::Lanes(df)),
                   [&](unsigned char* out, const unsigned char* in) {
                     hn::Vec<decltype(dff)> cf, mf, yf, kf;
                     hn::LoadInterleaved4(dff, reinterpret_cast<const float*>(in), cf, mf, yf, kf);
                     const auto k = hn::PromoteTo(df, kf);
                     const auto f = hn::Sub(one, hn::Div(k, max));
                     const auto channel = [&](hn::Vec<decltype(dff)> inkf) {
                       const auto x = hn::PromoteTo(df, inkf);
                       const auto b = hn::Sub(max, hn::Mul(hn::Add(k, x), half));
                       const auto a = hn::Sub(max, hn::Add(hn::Mul(f, x), k));
                       auto v = hn::DemoteTo(dff, hn::Mul(hn::Add(b, a), half));
                       v = hn::IfThenElse(hn::Lt(v, top), v, top);
                       v = hn::IfThenElse(hn::Gt(v, bottom), v, bottom);
                       return hn::DemoteTo(d8, hn::ConvertTo(d32, v));
                     };
                     const auto r = channel(cf), g = channel(mf), bl = channel(yf);
                     if (blueFirst)
                       hn::StoreInterleaved3(bl, g, r, d8, out);
                     else
                       hn::StoreInterleaved3(r, g, bl, d8, out);
                   });
}

const SimdRows* Rows() {
  static constexpr SimdRows rows = {HWY_TARGET,
                                    &TripleBytes,
                                    &CmykLevelsToRGB,
                                    &CmykLevelsToBGR,
                                    {{&RgbToGrey<3, 0>, &RgbToGrey<3, 1>, &RgbToGrey<3, 2>, nullptr},
                                     {&RgbToGrey<4, 0>, &RgbToGrey<4, 1>, &RgbToGrey<4, 2>, &RgbToGrey<4, 3>}},
                                    {&YiqToRgb<3>, &YiqToRgb<4>},
                                    {&CmykFloats<false>, &CmykFloats<true>}};
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(Rows);

const SimdRows& SimdRows::of(SimdTarget target) { return *VX_ROWS_OF(Rows, target); }

}  // namespace Vornax
#endif
