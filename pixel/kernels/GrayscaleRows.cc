// One source, compiled once per SIMD target: the vector library re-includes this file for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel/kernels/GrayscaleRows.cc"
#include "pixel/kernels/GrayscaleRows.h"

#include <hwy/foreach_target.h>  // before highway.h
#include <hwy/highway.h>

#include <cstring>

#include "pixel/kernels/SimdDispatch.h"  // after the vector library

#if HWY_ARCH_X86
#include <immintrin.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace Vornax {
namespace HWY_NAMESPACE {
namespace greyRows {
namespace hn = hwy::HWY_NAMESPACE;

// A row of whole blocks: the pixels it did.
using BlockRow = std::ptrdiff_t (*)(unsigned char*, const unsigned char*, std::ptrdiff_t, const GreyLoads&);

// Runs `body(d, s)` on whole vectors of `lanes` pixels, then once more on the rest copied into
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

#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// Three byte shuffles of 16 grey bytes give the 48 destination bytes: a third of the shuffles of a
// general three-way interleave, which x86 has no instruction for. `streamed`: from the first pixel
// whose bytes start on a 16-byte boundary (3 is invertible mod 16), stores that bypass the caches.
template <bool streamed>
void TripleBytesTo(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count) {
  const hn::Full128<uint8_t> d8;
  alignas(16) static constexpr uint8_t spread[3][16] = {
      {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
      {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
      {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};
  const auto first = hn::Load(d8, spread[0]), second = hn::Load(d8, spread[1]), third = hn::Load(d8, spread[2]);
  std::ptrdiff_t i = 0;
  if (streamed) {
    const std::ptrdiff_t head = static_cast<std::ptrdiff_t>((0 - reinterpret_cast<std::uintptr_t>(d)) % 16 * 11 % 16);
    for (; i < head && i < count; ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = grey[i];
  }
  for (; i + 16 <= count; i += 16) {
    const auto v = hn::LoadU(d8, grey + i);
    unsigned char* out = d + 3 * i;
    if (streamed) {
      hn::Stream(hn::TableLookupBytes(v, first), d8, out);
      hn::Stream(hn::TableLookupBytes(v, second), d8, out + 16);
      hn::Stream(hn::TableLookupBytes(v, third), d8, out + 32);
    } else {
      hn::StoreU(hn::TableLookupBytes(v, first), d8, out);
      hn::StoreU(hn::TableLookupBytes(v, second), d8, out + 16);
      hn::StoreU(hn::TableLookupBytes(v, third), d8, out + 32);
    }
  }
  for (; i < count; ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = grey[i];
}
constexpr void (*tripleStreamed)(unsigned char*, const unsigned char*, std::ptrdiff_t) = &TripleBytesTo<true>;
void TripleBytes(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count) {
  TripleBytesTo<false>(d, grey, count);
}
#else
void TripleBytes(unsigned char* d, const unsigned char* grey, std::ptrdiff_t count) {
  const hn::ScalableTag<uint8_t> d8;
  byVectors<1, 3>(d, grey, count, static_cast<std::ptrdiff_t>(hn::Lanes(d8)),
                  [&](unsigned char* out, const unsigned char* in) {
                    const auto v = hn::LoadU(d8, in);
                    hn::StoreInterleaved3(v, v, v, d8, out);
                  });
}
constexpr void (*tripleStreamed)(unsigned char*, const unsigned char*, std::ptrdiff_t) = nullptr;
#endif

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

// The operator's (blue * weight + green * weight) + red * weight in double from float channels at `red`,
// `green` and `blue`, then the float rescale with a clamp that compares rather than taking Min/Max,
// whose NaN results differ between targets: NaN gives the maximum on every one. (The fallback's float
// rounding holds infinities to the largest float, which the clamp maps the same way.)
template <int position, class V>
HWY_INLINE V At(V v0, V v1, V v2, V v3) {
  if constexpr (position == 0) return v0;
  if constexpr (position == 1) return v1;
  if constexpr (position == 2) return v2;
  if constexpr (position == 3) return v3;
}

template <int step, int red, int green, int blue>
void RgbFloatsToGrey(unsigned char* d, const float* s, std::ptrdiff_t count, const GreyFromFloats& rescale) {
  const hn::ScalableTag<double> df;
  const hn::Rebind<float, decltype(df)> dff;
  const hn::Rebind<int32_t, decltype(df)> d32;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const auto redWeight = hn::Set(df, rescale.weights[0]), greenWeight = hn::Set(df, rescale.weights[1]),
             blueWeight = hn::Set(df, rescale.weights[2]);
  const auto low = hn::Set(df, rescale.sourceMinimum), scale = hn::Set(df, rescale.scale),
             base = hn::Set(df, rescale.destinationMinimum);
  const auto top = hn::Set(dff, rescale.maximum), bottom = hn::Set(dff, rescale.minimum);
  byVectors<4 * step, 1>(d, reinterpret_cast<const unsigned char*>(s), count,
                         static_cast<std::ptrdiff_t>(hn::Lanes(df)), [&](unsigned char* out, const unsigned char* in) {
                           hn::Vec<decltype(dff)> v0, v1, v2, v3 = hn::Zero(dff);
                           const float* p = reinterpret_cast<const float*>(in);
                           if (step == 4)
                             hn::LoadInterleaved4(dff, p, v0, v1, v2, v3);
                           else
                             hn::LoadInterleaved3(dff, p, v0, v1, v2);
                           const auto blueTerm = hn::Mul(hn::PromoteTo(df, At<blue>(v0, v1, v2, v3)), blueWeight);
                           const auto greenTerm = hn::Mul(hn::PromoteTo(df, At<green>(v0, v1, v2, v3)), greenWeight);
                           const auto redTerm = hn::Mul(hn::PromoteTo(df, At<red>(v0, v1, v2, v3)), redWeight);
                           const auto sum = hn::Add(hn::Add(blueTerm, greenTerm), redTerm);
                           auto f = hn::DemoteTo(dff, hn::Add(hn::Mul(hn::Sub(sum, low), scale), base));
                           f = hn::IfThenElse(hn::Lt(f, top), f, top);
                           f = hn::IfThenElse(hn::Gt(f, bottom), f, bottom);
                           hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(d32, f)), d8, out);
                         });
}

// Two double lanes lose to the scalar loops: the table loop beats 8-bit rows on both 128-bit x86
// targets, and the plain loop beats float rows on the one without SSE4's packs.
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
constexpr void (*rgbBytes[2][4])(unsigned char*, const unsigned char*, std::ptrdiff_t, const double*,
                                 const unsigned char*) = {};
#else
constexpr void (*rgbBytes[2][4])(unsigned char*, const unsigned char*, std::ptrdiff_t, const double*,
                                 const unsigned char*) = {
    {&RgbToGrey<3, 0>, &RgbToGrey<3, 1>, &RgbToGrey<3, 2>, nullptr},
    {&RgbToGrey<4, 0>, &RgbToGrey<4, 1>, &RgbToGrey<4, 2>, &RgbToGrey<4, 3>}};
#endif

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3
constexpr void (*rgbFloats[2][4])(unsigned char*, const float*, std::ptrdiff_t, const GreyFromFloats&) = {};
#else
constexpr void (*rgbFloats[2][4])(unsigned char*, const float*, std::ptrdiff_t, const GreyFromFloats&) = {
    {&RgbFloatsToGrey<3, 0, 1, 2>, &RgbFloatsToGrey<3, 2, 1, 0>, nullptr, nullptr},
    {&RgbFloatsToGrey<4, 0, 1, 2>, &RgbFloatsToGrey<4, 2, 1, 0>, &RgbFloatsToGrey<4, 1, 2, 3>,
     &RgbFloatsToGrey<4, 3, 2, 1>}};
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// The vector library has no way to read a byte as a subnormal double, nor to ask for
// denormals-are-zero, so these loops stay in this target's own instructions.
constexpr unsigned denormalsAreZero = 0x40;  // MXCSR.DAZ

bool KeepsSubnormals() { return (_mm_getcsr() & denormalsAreZero) == 0; }

// A sample in the low byte of an otherwise zero 64-bit lane is, read as a double, the subnormal
// sample * 2^-1074, exactly. Times weight * 2^1023 that is the rounded product sample * weight
// scaled by 2^-51 (the result is normal, and a power-of-two scale of normal numbers changes no
// rounding), so the sums keep that scale, and 51 added to their exponent field restores the
// operator's sum bit for bit before truncation, off the multipliers' ports (a sum is normal or 0,
// which becomes 2^-972 and truncates to 0 all the same).
struct Spread {
  __m256i red, green, blue;
};

HWY_INLINE Spread spreadOf(const unsigned char (&masks)[3][32]) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[0])),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[1])),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks[2]))};
}

HWY_INLINE __m128i sum4Scaled(const unsigned char* p, const Spread& spread, __m256d red, __m256d green, __m256d blue) {
  const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256d blueTerm = _mm256_mul_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(v, spread.blue)), blue);
  const __m256d greenTerm = _mm256_mul_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(v, spread.green)), green);
  const __m256d redTerm = _mm256_mul_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(v, spread.red)), red);
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(blueTerm, greenTerm), redTerm);
  const __m256i scaled = _mm256_add_epi64(_mm256_castpd_si256(sum), _mm256_set1_epi64x(std::int64_t{51} << 52));
  return _mm256_cvttpd_epi32(_mm256_castsi256_pd(scaled));
}

std::ptrdiff_t Sum16Scaled(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at) {
  const Spread first = spreadOf(at.spread[0]), last = spreadOf(at.spread[1]);
  const __m256d red = _mm256_set1_pd(at.weights[0] * 0x1p1023), green = _mm256_set1_pd(at.weights[1] * 0x1p1023),
                blue = _mm256_set1_pd(at.weights[2] * 0x1p1023);
  const int step = at.step;
  const int load0 = at.load[0], load1 = at.load[1], load2 = at.load[2], load3 = at.load[3];
  std::ptrdiff_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const unsigned char* p = s + i * step;
    const __m128i low =
        _mm_packs_epi32(sum4Scaled(p + load0, first, red, green, blue), sum4Scaled(p + load1, first, red, green, blue));
    const __m128i high =
        _mm_packs_epi32(sum4Scaled(p + load2, first, red, green, blue), sum4Scaled(p + load3, last, red, green, blue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(low, high));
  }
  return i;
}

HWY_INLINE __m128i sum4(__m128i v, const __m128i (&lanes)[3], __m256d red, __m256d green, __m256d blue) {
  const __m256d blueTerm = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, lanes[2])), blue);
  const __m256d greenTerm = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, lanes[1])), green);
  const __m256d redTerm = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(v, lanes[0])), red);
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(blueTerm, greenTerm), redTerm));
}

// Whole groups of 8 pixels converted from bytes: any pixel step, with or without a rescale.
template <bool mapped>
std::ptrdiff_t Sum8Wide(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at) {
  const int step = at.step, lowest = at.lowest, second = at.second;
  __m128i lanes[2][3];
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) lanes[k][c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.lanes[k][c]));
  const __m256d red = _mm256_set1_pd(at.weights[0]), green = _mm256_set1_pd(at.weights[1]),
                blue = _mm256_set1_pd(at.weights[2]);
  const __m128i pack = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const unsigned char* levels = at.levels;
  alignas(16) int sums[8];
  std::ptrdiff_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char* p = s + i * step;
    const __m128i low = sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lowest)), lanes[0], red, green, blue);
    const __m128i high =
        sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)), lanes[1], red, green, blue);
    if (!mapped) {
      const int a = _mm_cvtsi128_si32(_mm_shuffle_epi8(low, pack));
      const int c = _mm_cvtsi128_si32(_mm_shuffle_epi8(high, pack));
      std::memcpy(d + i, &a, 4);
      std::memcpy(d + i + 4, &c, 4);
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(sums), low);
      _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4), high);
      for (int k = 0; k < 8; ++k) d[i + k] = levels[sums[k]];
    }
  }
  return i;
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// GCC 12's 512-bit intrinsics pass an undefined vector as the unmasked result (as the vector library's
// own 512-bit ops do, hence its same pragma).
HWY_DIAGNOSTICS(push)
HWY_DIAGNOSTICS_OFF(disable : 4700, ignored "-Wuninitialized")
HWY_DIAGNOSTICS_OFF(disable : 4701, ignored "-Wmaybe-uninitialized")

// The same scaled sums eight to a 512-bit vector. The scaled sum (the operator's times 2^-51) plus 2,
// rounded toward zero, is 2 + the operator's truncated sum times 2^-51, since 2's last mantissa bit is
// worth 2^-51: the truncated sum is the lane's low byte, with no conversion.
HWY_INLINE __m512i truncatedSums8(__m512i window, const __m512i (&spread)[3], __m512d red, __m512d green,
                                  __m512d blue) {
  const __m512d blueTerm = _mm512_mul_pd(_mm512_castsi512_pd(_mm512_shuffle_epi8(window, spread[2])), blue);
  const __m512d greenTerm = _mm512_mul_pd(_mm512_castsi512_pd(_mm512_shuffle_epi8(window, spread[1])), green);
  const __m512d redTerm = _mm512_mul_pd(_mm512_castsi512_pd(_mm512_shuffle_epi8(window, spread[0])), red);
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(blueTerm, greenTerm), redTerm);
  return _mm512_castpd_si512(_mm512_add_round_pd(sum, _mm512_set1_pd(2.0), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

// Whole 64-pixel blocks while a block's loads stay within the row's named samples. Four 64-byte loads,
// 16 pixels each, whose 128-bit lanes a dword permutation points at pixels 4L..4L+3; `spread` takes
// pixels 0 and 1 of every lane into one vector, 2 and 3 into another. The eight vectors' truncated
// sums, shifted to byte m of their lanes, merge into one, which a lane shuffle and a dword permutation
// put into pixel order. `streamed`: stores that bypass the caches need whole aligned lines, so the
// first block is stored as it lies and the next starts at the first 64-byte boundary, storing some
// of the same bytes again; the transform's end orders the streamed stores (SampleMapRows::finishStreams).
template <bool streamed>
std::ptrdiff_t Sum64Scaled(unsigned char* d, const unsigned char* s, std::ptrdiff_t count, const GreyLoads& at) {
  const int step = at.step;
  __m512i spread[2][3];  // [pixels 0 and 1, pixels 2 and 3][red, green, blue]
  for (int h = 0; h < 2; ++h)
    for (int c = 0; c < 3; ++c)
      spread[h][c] =
          _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at.spread[0][c] + 16 * h)));
  const __m512i lanes = _mm512_add_epi32(
      _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3),
      _mm512_mullo_epi32(_mm512_set1_epi32(step), _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
  const __m512d red = _mm512_set1_pd(at.weights[0] * 0x1p1023), green = _mm512_set1_pd(at.weights[1] * 0x1p1023),
                blue = _mm512_set1_pd(at.weights[2] * 0x1p1023);
  const __m512i belowTop = _mm512_set1_epi64(0x00FFFFFFFFFFFFFF);  // clears the exponent bits of 2 in v[0]
  // Lane byte 8e + m holds pixel 16w + 4L + 2h + e of vector m = 2w + h; it goes to byte 4w + 2h + e.
  alignas(16) unsigned char order[16];
  for (int w = 0; w < 4; ++w)
    for (int h = 0; h < 2; ++h)
      for (int e = 0; e < 2; ++e) order[4 * w + 2 * h + e] = static_cast<unsigned char>(8 * e + 2 * w + h);
  const __m512i inLane = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(order)));
  const __m512i across = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // From the first pixel's lowest sample to the last one's highest.
  const std::ptrdiff_t named = count > 0 ? (count - 1) * step + at.highest + 1 - at.lowest : 0;
  const std::ptrdiff_t reach = 48 * step + 64;
  std::ptrdiff_t i = 0;
  for (bool first = true; i * step + reach <= named; i += 64) {
    const unsigned char* p = s + i * step + at.lowest;
    __m512i v[8];
    for (int w = 0; w < 4; ++w) {
      const __m512i window = _mm512_permutexvar_epi32(lanes, _mm512_loadu_si512(p + 16 * w * step));
      v[2 * w] = truncatedSums8(window, spread[0], red, green, blue);
      v[2 * w + 1] = truncatedSums8(window, spread[1], red, green, blue);
    }
    __m512i t = _mm512_ternarylogic_epi64(v[0], _mm512_slli_epi64(v[1], 8), _mm512_slli_epi64(v[2], 16), 0xFE);
    t = _mm512_ternarylogic_epi64(t, _mm512_slli_epi64(v[3], 24), _mm512_slli_epi64(v[4], 32), 0xFE);
    t = _mm512_ternarylogic_epi64(t, _mm512_slli_epi64(v[5], 40), _mm512_slli_epi64(v[6], 48), 0xFE);
    t = _mm512_ternarylogic_epi64(t, _mm512_slli_epi64(v[7], 56), belowTop, 0xEC);  // (t & belowTop) | v7
    const __m512i grey = _mm512_permutexvar_epi32(across, _mm512_shuffle_epi8(t, inLane));
    if (!streamed || first) {
      _mm512_storeu_si512(d + i, grey);
      if (streamed) i -= static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(d) & 63);
      first = false;
    } else {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), grey);
    }
  }
  return i;
}

HWY_DIAGNOSTICS(pop)

constexpr BlockRow sum64Scaled = &Sum64Scaled<false>;
constexpr BlockRow sum64Streamed = &Sum64Scaled<true>;
#else
constexpr BlockRow sum64Scaled = nullptr;
constexpr BlockRow sum64Streamed = nullptr;
#endif

constexpr bool (*keepsSubnormals)() = &KeepsSubnormals;
constexpr BlockRow sum16Scaled = &Sum16Scaled;
constexpr BlockRow sum8Plain = &Sum8Wide<false>;
constexpr BlockRow sum8Mapped = &Sum8Wide<true>;
#else
constexpr BlockRow sum64Scaled = nullptr;
constexpr BlockRow sum64Streamed = nullptr;
constexpr bool (*keepsSubnormals)() = nullptr;
constexpr BlockRow sum16Scaled = nullptr;
constexpr BlockRow sum8Plain = nullptr;
constexpr BlockRow sum8Mapped = nullptr;
#endif

}  // namespace greyRows

const GrayscaleRows* GrayscaleRowsTable() {
  using namespace greyRows;
  static constexpr GrayscaleRows rows = {HWY_TARGET,
                                         &TripleBytes,
                                         tripleStreamed,
                                         {{rgbBytes[0][0], rgbBytes[0][1], rgbBytes[0][2], rgbBytes[0][3]},
                                          {rgbBytes[1][0], rgbBytes[1][1], rgbBytes[1][2], rgbBytes[1][3]}},
                                         {{rgbFloats[0][0], rgbFloats[0][1], rgbFloats[0][2], rgbFloats[0][3]},
                                          {rgbFloats[1][0], rgbFloats[1][1], rgbFloats[1][2], rgbFloats[1][3]}},
                                         keepsSubnormals,
                                         {sum64Scaled, sum64Streamed},
                                         sum16Scaled,
                                         {sum8Plain, sum8Mapped}};
  return &rows;
}

}  // namespace HWY_NAMESPACE
}  // namespace Vornax
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vornax {

HWY_EXPORT(GrayscaleRowsTable);

const GrayscaleRows& GrayscaleRows::of(SimdTarget target) { return *VX_ROWS_OF(GrayscaleRowsTable, target); }

void GreyLoads::prepare(int red, int green, int blue, int pixelStep, const double (&channelWeights)[3]) {
  for (int c = 0; c < 3; ++c) weights[c] = channelWeights[c];
  step = pixelStep;
  lowest = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
  highest = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
  const int offsets[3] = {red, green, blue};
  for (int k = 0; k < 4; ++k) load[k] = 4 * k * step + lowest;
  if (15 * step + highest + 1 - 16 < load[3]) load[3] = 15 * step + highest + 1 - 16;
  for (int last = 0; last < 2; ++last) {
    const int shift = last ? 12 * step - load[3] : -lowest;
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 32; ++j)
        spread[last][c][j] = j % 8 ? 0x80 : static_cast<unsigned char>(j / 8 * step + offsets[c] + shift);
  }
  second = 7 * step + highest + 1 - 16;
  const int first[2] = {-lowest, 4 * step - second};
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 4; ++p) {
        lanes[k][c][4 * p] = static_cast<unsigned char>(first[k] + p * step + offsets[c]);
        lanes[k][c][4 * p + 1] = lanes[k][c][4 * p + 2] = lanes[k][c][4 * p + 3] = 0x80;
      }
  levels = nullptr;
}

}  // namespace Vornax
#endif
