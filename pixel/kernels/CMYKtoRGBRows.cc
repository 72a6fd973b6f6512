// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/CMYKtoRGBRows.cc"
#include "pixel/kernels/CMYKtoRGBRows.h"

#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

// One lane, or 128 bits emulated lane by lane: the kernel's scalar forms are as quick.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// Runs `body(d, s)` on whole vectors of `lanes` pixels of `step` samples, then once more on the rest
// copied into a zeroed buffer, so the last pixels take the same arithmetic. The row's last pixel is
// read only as far as its `span` samples: a vector whose last pixel that is goes to the buffer too.
template <typename S, typename Body>
HWY_INLINE void byVectors(unsigned char* d, const S* s, std::ptrdiff_t count, std::ptrdiff_t lanes, int span,
                          Body body) {
  constexpr int step = 4, out = 3;
  const std::ptrdiff_t whole = span < step ? count - 1 : count;
  std::ptrdiff_t i = 0;
  for (; i + lanes <= whole; i += lanes) body(d + out * i, s + step * i);
  if (i >= count) return;
  const std::size_t rest = static_cast<std::size_t>(count - i);  // 1 to `lanes`
  if (rest > HWY_MAX_BYTES) return;                              // never: tells the compiler the bound
  alignas(64) S from[HWY_MAX_BYTES * step];
  alignas(64) unsigned char to[HWY_MAX_BYTES * out];
  std::memset(from, 0, sizeof(S) * step * static_cast<std::size_t>(lanes));
  std::memcpy(from, s + step * i, sizeof(S) * (step * (rest - 1) + span));
  body(to, from);
  std::memcpy(d + out * i, to, rest * out);
}

// The kernel's integer `level` on 16-bit lanes of a = 255 - ink and b = 255 - black: q = a * b / 255
// is MulHigh(a * b, 0x8081) >> 7; one lower where b = 170, 0 < a <= 60 and 3q = 2a; then
// (q + ((a + b + 1) >> 1)) >> 1.
// `atEightyFive` false: for lanes none of whose blacks is 85.
template <bool atEightyFive = true, class D16, class V16>
HWY_INLINE V16 LevelLanes(D16 d16, V16 a, V16 b) {
  V16 q = hn::ShiftRight<7>(hn::MulHigh(hn::Mul(a, b), hn::Set(d16, 0x8081)));
  if (atEightyFive) {
    const auto at =
        hn::And(hn::Eq(b, hn::Set(d16, 170)), hn::And(hn::Gt(a, hn::Zero(d16)), hn::Lt(a, hn::Set(d16, 61))));
    const auto whole = hn::Eq(hn::Add(q, hn::Add(q, q)), hn::Add(a, a));
    q = hn::IfThenElse(hn::And(at, whole), hn::Sub(q, hn::Set(d16, 1)), q);
  }
  return hn::ShiftRight<1>(hn::Add(q, hn::AverageRound(a, b)));
}

// Four deinterleaved sample vectors to the inks of destination positions 0 to 2 and black: fixed for
// CMYK order into RGB (0) or BGR (1), else (2) by `picks`, through a buffer, since sizeless vectors
// have no arrays.
template <int order, class D, class V>
HWY_INLINE void pick(D d, V v0, V v1, V v2, V v3, const CMYKtoRGBRows::Picks* picks, V& o0, V& o1, V& o2, V& k) {
  if constexpr (order == 0) {
    o0 = v0, o1 = v1, o2 = v2, k = v3;
  } else if constexpr (order == 1) {
    o0 = v2, o1 = v1, o2 = v0, k = v3;
  } else {
    using T = hn::TFromD<D>;
    const std::size_t n = hn::Lanes(d);
    alignas(64) T lanes[4 * HWY_MAX_BYTES / sizeof(T)];
    hn::Store(v0, d, lanes);
    hn::Store(v1, d, lanes + n);
    hn::Store(v2, d, lanes + 2 * n);
    hn::Store(v3, d, lanes + 3 * n);
    o0 = hn::Load(d, lanes + picks->at[0] * n);
    o1 = hn::Load(d, lanes + picks->at[1] * n);
    o2 = hn::Load(d, lanes + picks->at[2] * n);
    k = hn::Load(d, lanes + picks->at[3] * n);
  }
}

template <int order>
void Levels(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const CMYKtoRGBRows::Picks* picks) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const auto full = hn::Set(d16, 255);
  const auto level = [&](hn::Vec<decltype(d8)> ink, hn::Vec<decltype(d16)> b) {
    return hn::TruncateTo(d8, LevelLanes(d16, hn::Sub(full, hn::PromoteTo(d16, ink)), b));
  };
  byVectors(d, s, count, static_cast<std::ptrdiff_t>(hn::Lanes(d16)), picks ? picks->span : 4,
            [&](unsigned char* out, const unsigned char* in) {
              hn::Vec<decltype(d8)> v0, v1, v2, v3, i0, i1, i2, k;
              hn::LoadInterleaved4(d8, in, v0, v1, v2, v3);
              pick<order>(d8, v0, v1, v2, v3, picks, i0, i1, i2, k);
              const auto b = hn::Sub(full, hn::PromoteTo(d16, k));
              hn::StoreInterleaved3(level(i0, b), level(i1, b), level(i2, b), d8, out);
            });
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// A step of 4 pixels a block (8 on 256-bit vectors, 16 on 512-bit ones), one 16-byte run of 4 pixels a block: byte
// shuffles spread the inks and their black into 16-bit lanes, one shuffle and a permute pack the levels back
// (Highway's interleaved loads and stores of partial vectors take several times the shuffles). Vectors without a
// black of 85, nearly all, skip its fix-up.
void LevelsPicked(unsigned char* d, const unsigned char* from, std::ptrdiff_t count,
                  const CMYKtoRGBRows::Picks& picks) {
#if HWY_TARGET == HWY_AVX2
  const hn::Full256<uint8_t> d8;
#else
  const hn::Full512<uint8_t> d8;
#endif
  const hn::Repartition<uint16_t, decltype(d8)> d16;
  const hn::Repartition<int32_t, decltype(d8)> d32;
  constexpr std::size_t blocks = HWY_TARGET == HWY_AVX2 ? 2 : 4;
  const auto shuffle = [&](int k) { return hn::LoadDup128(d8, reinterpret_cast<const uint8_t*>(picks.shuffles[k])); };
  const auto inkLow = shuffle(0), inkHigh = shuffle(1), blackLow = shuffle(2), blackHigh = shuffle(3);
  const auto squeeze = shuffle(4);
  // Each block's 12 bytes, then the blocks' spare dwords.
  alignas(64) int32_t compact[16];
  for (std::size_t i = 0; i < 4 * blocks; ++i)
    compact[i] = static_cast<int32_t>(i < 3 * blocks ? i / 3 * 4 + i % 3 : (i - 3 * blocks) * 4 + 3);
  const auto order = hn::SetTableIndices(d32, compact);
  const auto full = hn::Set(d16, 255), b170 = hn::Set(d16, 170);
  byVectors(d, from, count, 4 * blocks, picks.span, [&](unsigned char* out, const unsigned char* in) {
    // 255 - sample after the shuffles: the compiler turns a byte complement into a ternary-logic
    // operation that waits on its destination register, which chained every step to the last one.
    const auto v = hn::LoadU(d8, in);
    const auto a0 = hn::Sub(full, hn::BitCast(d16, hn::TableLookupBytesOr0(v, inkLow)));
    const auto a1 = hn::Sub(full, hn::BitCast(d16, hn::TableLookupBytesOr0(v, inkHigh)));
    const auto b0 = hn::Sub(full, hn::BitCast(d16, hn::TableLookupBytesOr0(v, blackLow)));
    const auto b1 = hn::Sub(full, hn::BitCast(d16, hn::TableLookupBytesOr0(v, blackHigh)));
    hn::Vec<decltype(d16)> l0, l1;
    if (HWY_UNLIKELY(!hn::AllFalse(d16, hn::Or(hn::Eq(b0, b170), hn::Eq(b1, b170))))) {
      l0 = LevelLanes<true>(d16, a0, b0), l1 = LevelLanes<true>(d16, a1, b1);
    } else {
      l0 = LevelLanes<false>(d16, a0, b0), l1 = LevelLanes<false>(d16, a1, b1);
    }
#if HWY_TARGET == HWY_AVX2
    const hn::Vec<decltype(d8)> bytes{_mm256_packus_epi16(l0.raw, l1.raw)};  // per block: pixels 0-3
#else
    const hn::Vec<decltype(d8)> bytes{_mm512_packus_epi16(l0.raw, l1.raw)};
#endif
    const auto packed =
        hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(d32, hn::TableLookupBytesOr0(bytes, squeeze)), order));
    const hn::Full128<uint8_t> d8h;
#if HWY_TARGET == HWY_AVX2
    const hn::Full64<uint8_t> d8q;
    hn::StoreU(hn::LowerHalf(d8h, packed), d8h, out);
    hn::StoreU(hn::LowerHalf(d8q, hn::UpperHalf(d8h, packed)), d8q, out + 16);
#else
    const hn::Full256<uint8_t> d8w;
    hn::StoreU(hn::LowerHalf(d8w, packed), d8w, out);
    hn::StoreU(hn::LowerHalf(d8h, hn::UpperHalf(d8w, packed)), d8h, out + 32);
#endif
  });
}

void LevelsToRGB(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) {
  static constexpr CMYKtoRGBRows::Picks rgb = CMYKtoRGBRows::picksOf(0, 1, 2, 3, 4);
  LevelsPicked(d, s, count, rgb);
}
void LevelsToBGR(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) {
  static constexpr CMYKtoRGBRows::Picks bgr = CMYKtoRGBRows::picksOf(2, 1, 0, 3, 4);
  LevelsPicked(d, s, count, bgr);
}
#else
void LevelsToRGB(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) { Levels<0>(d, s, count, nullptr); }
void LevelsToBGR(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) { Levels<1>(d, s, count, nullptr); }
void LevelsPicked(unsigned char* d, const unsigned char* from, std::ptrdiff_t count,
                  const CMYKtoRGBRows::Picks& picks) {
  Levels<2>(d, from, count, &picks);
}
#endif

// Float to bytes as the operator takes them, in double: b = max - (k + x) / 2, a = max - (f x + k)
// with f = 1 - k / max, v = float((b + a) / 2), then SampleRange's clamp, truncated. The clamp
// compares rather than taking Min/Max, whose NaN results differ between targets: NaN gives the
// maximum on every one.
// Full float vectors, each half promoted to double: as many pixels a step as float lanes, and the
// clamp and conversions on whole vectors. Sizeless vectors cannot be members: the constants are
// set where they are used, out of the loops once inlined.
template <class DF>
HWY_INLINE void floatSteps(DF df, float maximum, float minimum, hn::Vec<DF> i0, hn::Vec<DF> i1, hn::Vec<DF> i2,
                           hn::Vec<DF> kf, hn::Vec<hn::Rebind<uint8_t, DF>>& o0, hn::Vec<hn::Rebind<uint8_t, DF>>& o1,
                           hn::Vec<hn::Rebind<uint8_t, DF>>& o2) {
  const hn::Half<DF> dh;
  const hn::Rebind<double, decltype(dh)> dd;
  const hn::Rebind<int32_t, DF> d32;
  const hn::Rebind<uint8_t, DF> d8;
  const auto max = hn::Set(dd, static_cast<double>(static_cast<int>(maximum)));
  const auto one = hn::Set(dd, 1.0), half = hn::Set(dd, 0.5);
  const auto top = hn::Set(df, maximum), bottom = hn::Set(df, minimum);
  const auto kLow = hn::PromoteTo(dd, hn::LowerHalf(dh, kf)), kHigh = hn::PromoteTo(dd, hn::UpperHalf(dh, kf));
  const auto fLow = hn::Sub(one, hn::Div(kLow, max)), fHigh = hn::Sub(one, hn::Div(kHigh, max));
  const auto steps = [&](hn::Vec<decltype(dh)> ink, hn::Vec<decltype(dd)> k, hn::Vec<decltype(dd)> f) {
    const auto x = hn::PromoteTo(dd, ink);
    const auto b = hn::Sub(max, hn::Mul(hn::Add(k, x), half));
    const auto a = hn::Sub(max, hn::Add(hn::Mul(f, x), k));
    return hn::DemoteTo(dh, hn::Mul(hn::Add(b, a), half));
  };
  const auto channel = [&](hn::Vec<DF> ink) {
    auto v = hn::Combine(df, steps(hn::UpperHalf(dh, ink), kHigh, fHigh), steps(hn::LowerHalf(dh, ink), kLow, fLow));
    v = hn::IfThenElse(hn::Lt(v, top), v, top);
    v = hn::IfThenElse(hn::Gt(v, bottom), v, bottom);
    return hn::DemoteTo(d8, hn::ConvertTo(d32, v));
  };
  o0 = channel(i0);
  o1 = channel(i1);
  o2 = channel(i2);
}

#if HWY_TARGET == HWY_AVX2
// AVX2: 8 pixels loaded 4 samples at a time and transposed, each half in double lanes and the clamp
// as x86's min and max (NaN gives the maximum): a third quicker here than the deinterleaving form.
template <int order>
void Floats(unsigned char* d, const float* s, std::ptrdiff_t count, const CMYKtoRGBRows::Picks* picks, float maximum,
            float minimum) {
  const int in0 = order == 0 ? 0 : order == 1 ? 2 : picks->at[0], in1 = order < 2 ? 1 : picks->at[1];
  const int in2 = order == 0 ? 2 : order == 1 ? 0 : picks->at[2], in3 = order < 2 ? 3 : picks->at[3];
  const __m256i pick = _mm256_setr_epi32(in0, in1, in2, in3, in0, in1, in2, in3);
  const __m256d max = _mm256_set1_pd(static_cast<int>(maximum)), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256 top = _mm256_set1_ps(maximum), bottom = _mm256_set1_ps(minimum);
  const hn::Full256<int32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  byVectors(d, s, count, 8, picks ? picks->span : 4, [&](unsigned char* out, const float* p) {
    __m256 r[4];  // pixels j and j + 4, their samples in destination order, then black
    for (int j = 0; j < 4; ++j)
      r[j] = _mm256_permutevar_ps(
          _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4 * j)), _mm_loadu_ps(p + 4 * j + 16), 1), pick);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 fk = _mm256_shuffle_ps(t2, t3, 0xEE);
    const __m256 inks[3] = {_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE),
                            _mm256_shuffle_ps(t2, t3, 0x44)};
    __m128 parts[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m256d k = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fk, 1) : _mm256_castps256_ps128(fk));
      const __m256d f = _mm256_sub_pd(one, _mm256_div_pd(k, max));
      for (int c = 0; c < 3; ++c) {
        const __m256d x = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(inks[c], 1) : _mm256_castps256_ps128(inks[c]));
        const __m256d b = _mm256_sub_pd(max, _mm256_mul_pd(_mm256_add_pd(k, x), half));
        const __m256d a = _mm256_sub_pd(max, _mm256_add_pd(_mm256_mul_pd(f, x), k));
        parts[c][h] = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(b, a), half));
      }
    }
    const auto level = [&](int c) {
      const __m256 v = _mm256_max_ps(_mm256_min_ps(_mm256_set_m128(parts[c][1], parts[c][0]), top), bottom);
      return hn::DemoteTo(d8, hn::Vec256<int32_t>{_mm256_cvttps_epi32(v)});
    };
    hn::StoreInterleaved3(level(0), level(1), level(2), d8, out);
  });
}
#else
template <int order>
void Floats(unsigned char* d, const float* s, std::ptrdiff_t count, const CMYKtoRGBRows::Picks* picks, float maximum,
            float minimum) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  byVectors(d, s, count, static_cast<std::ptrdiff_t>(hn::Lanes(df)), picks ? picks->span : 4,
            [&](unsigned char* out, const float* in) {
              hn::Vec<decltype(df)> v0, v1, v2, v3, i0, i1, i2, k;
              hn::LoadInterleaved4(df, in, v0, v1, v2, v3);
              pick<order>(df, v0, v1, v2, v3, picks, i0, i1, i2, k);
              hn::Vec<decltype(d8)> o0, o1, o2;
              floatSteps(df, maximum, minimum, i0, i1, i2, k, o0, o1, o2);
              hn::StoreInterleaved3(o0, o1, o2, d8, out);
            });
}

#endif

void FloatsToRGB(unsigned char* d, const float* s, std::ptrdiff_t count, float maximum, float minimum) {
  Floats<0>(d, s, count, nullptr, maximum, minimum);
}
void FloatsToBGR(unsigned char* d, const float* s, std::ptrdiff_t count, float maximum, float minimum) {
  Floats<1>(d, s, count, nullptr, maximum, minimum);
}
void FloatsPicked(unsigned char* d, const float* from, std::ptrdiff_t count, const CMYKtoRGBRows::Picks& picks,
                  float maximum, float minimum) {
  Floats<2>(d, from, count, &picks, maximum, minimum);
}

// Any steps: each vector's samples gathered by scalar loads into lanes and its bytes scattered back,
// the double steps on whole vectors.
void FloatsStrided(unsigned char* d, const float* s, std::ptrdiff_t count, const CMYKtoRGBRows::Strides& strides,
                   float maximum, float minimum) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(hn::Lanes(df));
  constexpr std::size_t most = HWY_MAX_BYTES / sizeof(float);
  alignas(64) float in[4][most] = {};
  alignas(64) unsigned char out[3][most];
  const int c0 = strides.source[0], c1 = strides.source[1], c2 = strides.source[2], c3 = strides.source[3];
  const int r0 = strides.destination[0], r1 = strides.destination[1], r2 = strides.destination[2];
  const std::ptrdiff_t sStep = strides.sourceStep, dStep = strides.destinationStep;
  for (std::ptrdiff_t i = 0; i < count; i += lanes, s += lanes * sStep, d += lanes * dStep) {
    const std::ptrdiff_t n = count - i < lanes ? count - i : lanes;
    const float* p = s;
    for (std::ptrdiff_t j = 0; j < n; ++j, p += sStep) {
      in[0][j] = p[c0];
      in[1][j] = p[c1];
      in[2][j] = p[c2];
      in[3][j] = p[c3];
    }
    hn::Vec<decltype(d8)> o0, o1, o2;
    floatSteps(df, maximum, minimum, hn::Load(df, in[0]), hn::Load(df, in[1]), hn::Load(df, in[2]), hn::Load(df, in[3]),
               o0, o1, o2);
    hn::Store(o0, d8, out[0]);
    hn::Store(o1, d8, out[1]);
    hn::Store(o2, d8, out[2]);
    unsigned char* q = d;
    for (std::ptrdiff_t j = 0; j < n; ++j, q += dStep) {
      q[r0] = out[0][j];
      q[r1] = out[1][j];
      q[r2] = out[2][j];
    }
  }
}

#endif

// Gathers pay where the processor has them; elsewhere the scalar table loop is as quick.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define VX_CMYK_GATHERS 1

// Each pixel's 4 bytes as a 32-bit lane; each ink's entry read as 4 bytes at its table offset.
void TablePicked(unsigned char* d, const unsigned char* from, std::ptrdiff_t count, const CMYKtoRGBRows::Picks& picks,
                 const unsigned char* table) {
  const hn::ScalableTag<uint32_t> d32;
  const hn::RebindToSigned<decltype(d32)> di;
  const hn::Repartition<uint8_t, decltype(d32)> bytes;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const int32_t* entries = reinterpret_cast<const int32_t*>(table);
  const auto low = hn::Set(d32, 0xFF);
  const int c0 = 8 * picks.at[0], c1 = 8 * picks.at[1], c2 = 8 * picks.at[2], c3 = 8 * picks.at[3];
  byVectors(d, from, count, static_cast<std::ptrdiff_t>(hn::Lanes(d32)), picks.span,
            [&](unsigned char* out, const unsigned char* in) {
              const auto v = hn::BitCast(d32, hn::LoadU(bytes, in));
              const auto row = hn::ShiftLeft<8>(hn::And(hn::ShiftRightSame(v, c3), low));
              const auto entry = [&](int shift) {
                const auto at = hn::BitCast(di, hn::Add(row, hn::And(hn::ShiftRightSame(v, shift), low)));
                return hn::TruncateTo(d8, hn::And(hn::BitCast(d32, hn::GatherOffset(di, entries, at)), low));
              };
              hn::StoreInterleaved3(entry(c0), entry(c1), entry(c2), d8, out);
            });
}
#endif

}  // namespace

const CMYKtoRGBRows* CMYKtoRGBTable() {
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#if defined(VX_CMYK_GATHERS)
  constexpr auto table = &TablePicked;
#else
  constexpr decltype(CMYKtoRGBRows::tablePicked) table = nullptr;
#endif
  static constexpr CMYKtoRGBRows rows = {HWY_TARGET,    {&LevelsToRGB, &LevelsToBGR}, &LevelsPicked,
                                         table,         {&FloatsToRGB, &FloatsToBGR}, &FloatsPicked,
                                         &FloatsStrided};
#else
  static constexpr CMYKtoRGBRows rows = {HWY_TARGET, {nullptr, nullptr}, nullptr, nullptr, {nullptr, nullptr}, nullptr,
                                         nullptr};
#endif
  return &rows;
}

#undef VX_CMYK_GATHERS

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(CMYKtoRGBTable);

const CMYKtoRGBRows& CMYKtoRGBRows::of(SimdTarget target) { return *VX_ROWS_OF(CMYKtoRGBTable, target); }

}  // namespace Vornax
#endif
