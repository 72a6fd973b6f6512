#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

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

template <typename S>
using Operator = YIQKtoCMYKPixelTransformer<unsigned char, S>;

template <typename S>
Operator<S> configured(const Side& to, const Side& from) {
  Operator<S> op;
  op.configure(describe(to, SampleType::UInt8, 0), describe(from, sampleTypeOf<S>(), 0));
  return op;
}

// Every variant of the kernel that takes the layout, on every runnable target, against the
// operator's `apply`: rows of `width` pixels over `source`, the destination rows `shift` bytes past
// a vector boundary, the bytes the operator leaves alone compared as canaries. Returns how many
// (target, variant) pairs ran.
template <typename S>
int expectEveryVariant(const Operator<S>& op, const S* source, std::ptrdiff_t pixels, int sourceStep,
                       int destinationStep, std::ptrdiff_t width, int shift = 0) {
  std::vector<unsigned char> plain(static_cast<std::size_t>(pixels * destinationStep + shift + 64), 0xA5);
  for (std::ptrdiff_t n = 0; n < pixels; ++n) op.apply(&plain[shift + n * destinationStep], &source[n * sourceStep]);
  int ran = 0;
  const std::vector<SimdTarget> targets = SimdTarget::runnable();
  for (const SimdTarget& target : targets) {
    const RowLayout layout = {destinationStep, sourceStep, pixels, target};
    for (int v = 0; v < ChosenRow<Operator<S>>::variantCount(); ++v) {
      const ChosenRow<Operator<S>> row(op, layout, v);
      if (!row.ready()) continue;
      const std::string name = row.name();
      if (&target != &targets[0] && (name == "plain" || name == "product tables")) continue;  // no vectors
      ++ran;
      std::vector<unsigned char> fast(plain.size(), 0xA5);
      for (std::ptrdiff_t n = 0; n < pixels; n += width)
        row.run(&fast[shift + n * destinationStep], destinationStep, &source[n * sourceStep], sourceStep,
                std::min(width, pixels - n));
      if (fast != plain) {
        std::size_t at = 0;
        while (fast[at] == plain[at]) ++at;
        const std::ptrdiff_t pixel = (static_cast<std::ptrdiff_t>(at) - shift) / destinationStep;
        ::testing::Message samples;
        for (int c = 0; c < sourceStep && pixel >= 0 && pixel < pixels; ++c)
          samples << " " << +source[pixel * sourceStep + c];
        ADD_FAILURE() << target.name() << ", " << row.name() << ": byte " << at << " (pixel " << pixel << ", samples"
                      << samples << ") fast " << int(fast[at]) << ", plain " << int(plain[at]) << "; width " << width;
        return ran;
      }
    }
  }
  return ran;
}

// The lanes round every exact sum to the same float as the operator, on every target: all 8-bit
// (Y, I, Q).
TEST(FastPathYIQKtoCMYKTest, InkValuesOfEveryTriple) {
  float w[3][2];
  YIQCoefficients::copyTo(w);
  const YIQKtoCMYKByteLanes lanes(w);
  ASSERT_TRUE(lanes.exact());
  YIQKtoCMYKRows::Bytes bytes = {};
  lanes.fill(bytes);
  const std::int64_t triples = 1 << 24;
  const std::int64_t every = triples / scaled(triples);
  std::vector<unsigned char> y, i, q;
  for (std::int64_t t = 0; t < triples; t += every) {
    y.push_back(static_cast<unsigned char>(t >> 16));
    i.push_back(static_cast<unsigned char>(t >> 8));
    q.push_back(static_cast<unsigned char>(t));
  }
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(y.size());
  std::vector<float> inks[3];
  for (std::vector<float>& ink : inks) ink.resize(y.size());
  for (SimdTarget target : SimdTarget::runnable()) {
    SCOPED_TRACE(target.name());
    for (std::vector<float>& ink : inks) std::fill(ink.begin(), ink.end(), -1.0f);
    YIQKtoCMYKRows::of(target).inkValues(y.data(), i.data(), q.data(), count, bytes, inks[0].data(), inks[1].data(),
                                         inks[2].data());
    const std::ptrdiff_t lanesDone = count / 64 * 64;  // every target's vectors divide 64 pixels
    for (std::ptrdiff_t n = 0; n < lanesDone; ++n)
      for (int row = 0; row < 3; ++row) {
        const float expected = YIQKtoCMYKArithmetic::ink(
            y[n], w[row][0] * static_cast<double>(i[n]) + w[row][1] * static_cast<double>(q[n]));
        if (std::memcmp(&inks[row][n], &expected, sizeof expected) != 0)
          FAIL() << "row " << row << " (Y, I, Q) = (" << int(y[n]) << ", " << int(i[n]) << ", " << int(q[n])
                 << "): lanes " << inks[row][n] << ", operator " << expected;
      }
  }
}

// Coefficients outside the exactness argument send 8-bit sources back to double arithmetic; either
// way every variant gives the operator's bytes, the extreme coefficients the argument still covers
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
    Operator<unsigned char> op = configured<unsigned char>(cmyk, yiqk);
    op.iqCoefficients[c.row][0] = c.i;
    op.iqCoefficients[c.row][1] = c.q;
    EXPECT_EQ(YIQKtoCMYKByteLanes(op.iqCoefficients).exact(), c.exact);
    EXPECT_EQ(ChosenRow<Operator<unsigned char>>(op, {4, 4, pixels, SimdTarget::ofProcess()}).name(),
              std::string(c.exact ? "byte lanes" : "product tables"));
    expectEveryVariant(op, source.data(), pixels, 4, 4, 1000);
  }
}

// Every variant on every target over every 8-bit (Y, I, Q) at blacks on both sides of every
// boundary; a sixteenth of them in a second layout, which moves only the loads and stores.
TEST(FastPathYIQKtoCMYKTest, EveryVariantAtEveryTriple) {
  const std::int64_t triples = 1 << 24;
  for (const auto& layout : {std::make_pair(cmyk, yiqk), std::make_pair(kcmy, kqiy)}) {
    const std::int64_t every = triples / scaled(layout.second.offsets[0] == 0 ? triples : triples / 16);
    const Operator<unsigned char> op = configured<unsigned char>(layout.first, layout.second);
    const std::vector<int>& at = layout.second.offsets;
    std::vector<unsigned char> source(static_cast<std::size_t>(4 * (triples / every)));
    for (const int black : {0, 1, 127, 128, 200, 255}) {
      SCOPED_TRACE(black);
      for (std::size_t n = 0; n < source.size() / 4; ++n) {
        const std::int64_t triple = static_cast<std::int64_t>(n) * every;
        source[4 * n + at[0]] = static_cast<unsigned char>(triple >> 16);
        source[4 * n + at[1]] = static_cast<unsigned char>(triple >> 8);
        source[4 * n + at[2]] = static_cast<unsigned char>(triple);
        source[4 * n + at[3]] = static_cast<unsigned char>(black);
      }
      expectEveryVariant(op, source.data(), static_cast<std::ptrdiff_t>(source.size() / 4), 4, 4, 4096);
      if (::testing::Test::HasFailure()) return;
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

const Side yiqkSpread = {ColorSpaceCode::YIQK, 4, {6, 2, 0, 4}, 7};

// Every variant on every target in every layout: row widths around every vector length with odd
// tails, sources and destinations at uneven addresses.
TYPED_TEST(FastPathYIQKtoCMYKTypedTest, EveryVariantInManyLayouts) {
  std::vector<Layout> all(std::begin(layouts), std::end(layouts));
  all.push_back({__LINE__, yiqk, cmyk});
  all.push_back({__LINE__, kqiy, kcmy});
  all.push_back({__LINE__, yiqkSpread, ymckShuffled});
  std::mt19937 random(5);
  for (const Layout& l : all) {
    {
      SCOPED_TRACE(l.line);
      const Operator<TypeParam> op = configured<TypeParam>(l.to, l.from);
      const int sourceStep = l.from.samplesPerPixel, destinationStep = l.to.samplesPerPixel;
      for (const int width : {1, 3, 7, 8, 9, 31, 33, 64, 67, 255}) {
        const int pixels = width * 3;
        std::vector<TypeParam> source(static_cast<std::size_t>(pixels * sourceStep + 3));
        for (TypeParam& sample : source) sample = randomSample<TypeParam>(random);
        const int shift = width % 4;
        expectEveryVariant(op, source.data() + shift, pixels, sourceStep, destinationStep, width, 3 - shift);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// A source holding only the span its pixels name: the vector loads stay inside it.
TYPED_TEST(FastPathYIQKtoCMYKTypedTest, TightSources) {
  const Side yiqkLow = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 2}, 4};
  const Side yiqkMiddle = {ColorSpaceCode::YIQK, 4, {1, 1, 2, 2}, 4};
  unsigned seed = 40;
  for (const Side* from : {&yiqk, &yiqkHigh, &yiqkLow, &yiqkMiddle, &kqiy})
    for (const int width : {1, 2, 7, 8, 9, 16, 17, 64, 65})
      compareTightSource<YIQKtoCMYKFactoryImp, TypeParam>(cmyk, *from, width, 3, ++seed);
}

// Which variant each layout gets on every target: the lanes wherever the destination takes all four
// positions in 4-byte pixels.
TYPED_TEST(FastPathYIQKtoCMYKTypedTest, VariantOfEachLayout) {
  const bool eightBit = std::is_same<TypeParam, unsigned char>::value;
  struct Case {
    int line;
    const Side& from;
    const Side& to;
    std::int64_t pixels;
    const char* byte;
    const char* floating;
  };
  const Case cases[] = {
      {__LINE__, yiqk, cmyk, 64, "byte lanes", "float lanes"},
      {__LINE__, kqiy, ymckShuffled, 1 << 20, "byte lanes", "float lanes"},
      {__LINE__, yiqkHigh, kcmy, 1 << 20, "byte lanes", "float gathers"},
      {__LINE__, yiqkPadded, cmyk, 1 << 20, "product tables", "float gathers"},
      {__LINE__, yiqkPadded, cmyk, 64, "plain", "float gathers"},
      {__LINE__, yiqk, cmykPadded, 1 << 20, "product tables", "plain"},
  };
  for (SimdTarget target : SimdTarget::runnable()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << target.name() << ", line " << c.line);
      const Operator<TypeParam> op = configured<TypeParam>(c.to, c.from);
      const RowLayout layout = {c.to.samplesPerPixel, c.from.samplesPerPixel, c.pixels, target};
      EXPECT_STREQ(ChosenRow<Operator<TypeParam>>(op, layout).name(), eightBit ? c.byte : c.floating);
    }
  }
}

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
