// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/SampleMapRows.cc"
#include "pixel/kernels/SampleMapRows.h"

#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Runs `body(d, s)` on whole vectors of `lanes` samples, then once more on the rest copied into a
// zeroed buffer, so the last samples take the same arithmetic and nothing past the row is touched.
template <typename Body>
HWY_INLINE void samplesByVectors(unsigned char* d, const float* s, std::size_t count, std::size_t lanes, Body body) {
  std::size_t i = 0;
  for (; i + 2 * lanes <= count; i += 2 * lanes) {
    body(d + i, s + i);
    body(d + i + lanes, s + i + lanes);
  }
  for (; i + lanes <= count; i += lanes) body(d + i, s + i);
  if (i >= count) return;
  const std::size_t rest = count - i;                // below `lanes`
  if (rest > HWY_MAX_BYTES / sizeof(float)) return;  // never: tells the compiler the bound
  alignas(64) float from[HWY_MAX_BYTES / sizeof(float)] = {};
  alignas(64) unsigned char to[HWY_MAX_BYTES / sizeof(float)];
  std::memcpy(from, s + i, rest * sizeof(float));
  body(to, from);
  std::memcpy(d + i, to, rest);
}

// Held to [bottom, top] by comparisons, NaN to the top: Min and Max treat NaN differently from one
// target to another. Then truncated and stored as bytes. With a bottom of 0 (`heldBelow` false) the
// saturating narrowing holds negative values (and the saturated conversion of huge ones) at 0 itself.
template <bool heldBelow, class DF, class V>
HWY_INLINE void storeHeldLevels(DF, V t, V top, V bottom, unsigned char* out) {
  const hn::Rebind<int32_t, DF> d32;
  const hn::Rebind<uint8_t, DF> d8;
  t = hn::IfThenElse(hn::Lt(t, top), t, top);
  if (heldBelow) t = hn::IfThenElse(hn::Gt(t, bottom), t, bottom);
  hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(d32, t)), d8, out);
}

template <bool heldBelow>
void RescaleInDouble(unsigned char* d, const float* s, std::size_t count, const SampleMapRows::Rescale& r) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const auto low = hn::Set(dd, r.low), scale = hn::Set(dd, r.scale), base = hn::Set(dd, r.base);
  const auto top = hn::Set(df, r.maximum), bottom = hn::Set(df, r.minimum);
  samplesByVectors(d, s, count, hn::Lanes(dd), [&](unsigned char* out, const float* in) {
    const auto v = hn::PromoteTo(dd, hn::LoadU(df, in));
    const auto t = hn::DemoteTo(df, hn::Add(hn::Mul(hn::Sub(v, low), scale), base));
    storeHeldLevels<heldBelow>(df, t, top, bottom, out);
  });
}

// A minimum of 0. `scaled` false: low 0 and scale 1, whose operations change no value that reaches
// a byte.
template <bool scaled>
void RescaleInFloat(unsigned char* d, const float* s, std::size_t count, const SampleMapRows::Rescale& r) {
  const hn::ScalableTag<float> df;
  const auto low = hn::Set(df, static_cast<float>(r.low)), scale = hn::Set(df, static_cast<float>(r.scale));
  const auto top = hn::Set(df, r.maximum), bottom = hn::Zero(df);
  samplesByVectors(d, s, count, hn::Lanes(df), [&](unsigned char* out, const float* in) {
    const auto v = hn::LoadU(df, in);
    storeHeldLevels<false>(df, scaled ? hn::Mul(hn::Sub(v, low), scale) : v, top, bottom, out);
  });
}

// Aligned non-temporal vector stores from the first aligned byte; the transform's end orders them
// (FinishStreams). Short rows, which a scratch buffer re-reads at once, keep ordinary stores.
void StreamBytes(unsigned char* d, const unsigned char* s, std::size_t count) {
  const hn::ScalableTag<uint8_t> d8;
  const std::size_t lanes = hn::Lanes(d8);
  if (count < 4096 + 2 * lanes) {
    std::memcpy(d, s, count);
    return;
  }
  const std::size_t head = (lanes - reinterpret_cast<std::uintptr_t>(d) % lanes) % lanes;
  std::memcpy(d, s, head);
  std::size_t i = head;
  for (; i + 2 * lanes <= count; i += 2 * lanes) {
    const auto a = hn::LoadU(d8, s + i), b = hn::LoadU(d8, s + i + lanes);
    hn::Stream(a, d8, d + i);
    hn::Stream(b, d8, d + i + lanes);
  }
  for (; i + lanes <= count; i += lanes) hn::Stream(hn::LoadU(d8, s + i), d8, d + i);
  std::memcpy(d + i, s + i, count - i);
}

void FinishStreams() { hwy::FlushStream(); }

const SampleMapRows* SampleMapTable() {
  static constexpr SampleMapRows rows = {HWY_TARGET,
                                         {&RescaleInDouble<false>, &RescaleInDouble<true>},
                                         {&RescaleInFloat<false>, &RescaleInFloat<true>},
                                         &StreamBytes,
                                         &FinishStreams};
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(SampleMapTable);

const SampleMapRows& SampleMapRows::of(SimdTarget target) { return *VX_ROWS_OF(SampleMapTable, target); }

}  // namespace Vornax
#endif
