#include <gtest/gtest.h>

#include <cstring>

#include "pixel/YIQCoefficients.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/YIQKtoCMYKByteLanes.h"
#include "pixel/kernels/YIQKtoCMYKKernels.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
const Side kcmy = {ColorSpaceCode::CMYK, 4, {1, 2, 3, 0}, 4};
const Side yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4};
const Side kqiy = {ColorSpaceCode::YIQK, 4, {3, 2, 1, 0}, 4};

#if defined(__x86_64__)  // the lanes are AVX2 code
std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The operator's ink value of one row for 8-bit samples, as its steps 1 and 2 compute it.
float inkOf(const float (&w)[2], int y, int i, int q) {
  const float value =
      static_cast<float>(255.0f - (y + (w[0] * static_cast<double>(i) + w[1] * static_cast<double>(q))));
  return value < 0.0 ? 0.0f : value >= 255.0 ? 255.0f : value;
}

// The integer lanes round every exact sum to the same float as the operator: all 8-bit (Y, I, Q).
TEST(FastPathYIQKtoCMYKTest, InkValuesOfEveryTriple) {
  if (!SimdTarget::ofProcess().hasAvx2()) GTEST_SKIP() << "no AVX2";
  float w[3][2];
  YIQCoefficients::copyTo(w);
  const YIQKtoCMYKByteLanes lanes(w);
  ASSERT_TRUE(lanes.exact());
  const std::int64_t triples = 1 << 24;
  const std::int64_t every = triples / scaled(triples);
  for (std::int64_t t = 0; t < triples; t += 8 * every) {
    int y[8], i[8], q[8];
    for (int p = 0; p < 8; ++p) {
      const std::int64_t triple = t + p * every;
      y[p] = static_cast<int>(triple >> 16);
      i[p] = static_cast<int>(triple >> 8) & 0xFF;
      q[p] = static_cast<int>(triple) & 0xFF;
    }
    float inks[3][8];
    lanes.inkValues(y, i, q, inks);
    for (int row = 0; row < 3; ++row)
      for (int p = 0; p < 8; ++p)
        if (bitsOf(inks[row][p]) != bitsOf(inkOf(w[row], y[p], i[p], q[p])))
          FAIL() << "row " << row << " (Y, I, Q) = (" << y[p] << ", " << i[p] << ", " << q[p] << "): lanes "
                 << inks[row][p] << ", operator " << inkOf(w[row], y[p], i[p], q[p]);
  }
}
#endif

// Coefficients outside the exactness argument send 8-bit sources back to double arithmetic; either
// way the kernel gives the operator's bytes, the extreme coefficients the argument still covers
// included.
TEST(FastPathYIQKtoCMYKTest, ExactOnlyForCoefficientsTheArgumentCovers) {
  struct Case {
    int line;
    int row;
    float i, q;
    bool exact;
  };
  const Case cases[] = {
      {__LINE__, 0, 0.94521606f, 0.63271606f, true},
      {__LINE__, 1, -1.9999999f, -0.5f, true},          // |K| just below 2^26
      {__LINE__, 1, -0.25f, 0x1p-26f, false},           // a bit below 2^-25
      {__LINE__, 0, 2.0f, 0.5f, false},                 // |K| = 2^26
      {__LINE__, 1, -1.9999999f, -1.5f, false},         // A reaches 2^24 at Y = 0, I = Q = 255
      {__LINE__, 2, -1.0f, 1.0f + 0x1p-23f * 3, true},  // low bits only
      {__LINE__, 0, 1.9999999f, 0.0f, true},            // the largest positive K
  };
  const int pixels = 1 << 16;
  std::vector<unsigned char> source(4 * pixels);
  std::mt19937 random(11);
  for (unsigned char& sample : source) sample = static_cast<unsigned char>(random());
  for (int corner = 0; corner < 16; ++corner)  // every sample at 0 or 255
    for (int c = 0; c < 4; ++c) source[4 * corner + c] = corner >> c & 1 ? 255 : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    YIQKtoCMYKPixelTransformer<unsigned char, unsigned char> op;
    op.configure(describe(cmyk, SampleType::UInt8, 0), describe(yiqk, SampleType::UInt8, 0));
    op.iqCoefficients[c.row][0] = c.i;
    op.iqCoefficients[c.row][1] = c.q;
    EXPECT_EQ(YIQKtoCMYKByteLanes(op.iqCoefficients).exact(), c.exact);
    const RowKernel<YIQKtoCMYKPixelTransformer<unsigned char, unsigned char>> kernel(op, pixels,
                                                                                     SimdTarget::ofProcess());
    ASSERT_TRUE(kernel.ready());
    std::vector<unsigned char> fast(4 * pixels), plain(4 * pixels);
    kernel.run(fast.data(), 4, source.data(), 4, pixels);
    for (int n = 0; n < pixels; ++n) op.apply(&plain[4 * n], &source[4 * n]);
    EXPECT_EQ(fast, plain);
  }
}

// Fast rows against the operator over every 8-bit (Y, I, Q) at blacks on both sides of every
// boundary, in two layouts.
TEST(FastPathYIQKtoCMYKTest, EveryTripleAtSomeBlacks) {
  const std::int64_t triples = 1 << 24;
  const std::int64_t every = triples / scaled(triples);
  for (const int black : {0, 1, 127, 128, 200, 255}) {
    for (const auto& layout : {std::make_pair(cmyk, yiqk), std::make_pair(kcmy, kqiy)}) {
      SCOPED_TRACE(black);
      Comparison<YIQKtoCMYKFactoryImp, unsigned char> comparison;
      comparison.to = layout.first;
      comparison.from = layout.second;
      comparison.shape = {4096, static_cast<int>(triples / every / 4096), 0, 0, 0, 0};
      const std::vector<int>& at = layout.second.offsets;
      comparison.run(1, [&](std::size_t index, std::mt19937&) {
        const std::int64_t triple = static_cast<std::int64_t>(index / 4) * every;
        const int channel = static_cast<int>(index % 4);
        if (channel == at[3]) return static_cast<unsigned char>(black);
        return static_cast<unsigned char>(triple >> (channel == at[0] ? 16 : channel == at[1] ? 8 : 0));
      });
    }
  }
}

// Every black at 2^16 triples: the greys first, whose doubled ink is a whole number each black
// meets exactly once, then a stride through the whole cube.
TEST(FastPathYIQKtoCMYKTest, EveryBlackAtManyTriples) {
  const std::int64_t pixels = scaled(1 << 24);
  Comparison<YIQKtoCMYKFactoryImp, unsigned char> comparison;
  comparison.to = cmyk;
  comparison.from = yiqk;
  comparison.shape = {256, static_cast<int>(pixels / 256), 0, 0, 0, 0};
  comparison.run(1, [&](std::size_t index, std::mt19937&) {
    const std::int64_t pixel = static_cast<std::int64_t>(index / 4), row = pixel / 256;
    const std::int64_t triple = row < 256 ? row << 16 : (row << 8 | ((row * 97) & 0xFF)) * 251 % (1 << 24);
    const int channel = static_cast<int>(index % 4);
    if (channel == 3) return static_cast<unsigned char>(pixel % 256);
    return static_cast<unsigned char>(triple >> (8 * (2 - channel)));
  });
}

const Side qykiShuffled = {ColorSpaceCode::YIQK, 4, {2, 0, 3, 1}, 4};
const Side iyqkShuffled = {ColorSpaceCode::YIQK, 4, {1, 3, 0, 2}, 4};
const Side yiqkHigh = {ColorSpaceCode::YIQK, 4, {1, 2, 3, 3}, 4};
const Side yiqkOne = {ColorSpaceCode::YIQK, 4, {0, 0, 0, 0}, 4};
const Side yiqkPadded = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 5};
const Side ymckShuffled = {ColorSpaceCode::CMYK, 4, {3, 1, 0, 2}, 4};
const Side cmykPadded = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 5};

struct Layout {
  int line;
  const Side& from;
  const Side& to;
};
const Layout layouts[] = {
    {__LINE__, qykiShuffled, cmyk}, {__LINE__, iyqkShuffled, ymckShuffled}, {__LINE__, yiqkHigh, kcmy},
    {__LINE__, yiqkOne, cmyk},      {__LINE__, yiqkPadded, cmyk},           {__LINE__, kqiy, cmykPadded},
};

template <typename S>
class FastPathYIQKtoCMYKTypedTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathYIQKtoCMYKTypedTest, SourceTypes);

// Every order of the four samples in 4-sample pixels takes the vector loads; repeated or spread
// positions do not. Odd widths, tails and every start alignment.
TYPED_TEST(FastPathYIQKtoCMYKTypedTest, RandomPixelsInManyLayouts) {
  const std::int64_t pixels = scaled(500000);
  unsigned seed = 7000;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.line);
    std::int64_t done = 0;
    for (const Shape& shape : randomShapes(pixels, seed, sizeof(TypeParam))) {
      Comparison<YIQKtoCMYKFactoryImp, TypeParam> comparison;
      comparison.to = layout.to;
      comparison.from = layout.from;
      comparison.shape = shape;
      comparison.run(++seed);
      done += static_cast<std::int64_t>(shape.width) * shape.height;
      if (::testing::Test::HasFailure() || done >= pixels) break;
    }
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
