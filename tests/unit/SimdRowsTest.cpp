/*
 * Holds the vectorised row functions of SimdRows to the bytes that a plain loop or a pixel
 * operator's apply gives, on each target this processor can run. Rows are filled from seeded
 * generators, or from an exhaustive table of ink and black levels, run through both paths and
 * compared as whole buffers. Most tests fetch a target's table directly with SimdRows::of and
 * leave the process's choice alone. The first one changes that global choice, so it has to restore
 * it after each target.
 */
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/YIQtoRGBPixelTransformers.h"
#include "pixel/kernels/SimdRows.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

// Every target compiled in and runnable, each chosen as the process's target while forced.
std::vector<SimdTarget> runnableTargets() {
  const std::vector<SimdTarget> targets = SimdTarget::runnable();
  // This loop only reports: a compiled target that the processor lacks prints a line instead of
  // failing, so the output shows what the run did not cover.
  for (SimdTarget t : SimdTarget::compiled()) {
    bool runs = false;
    for (SimdTarget r : targets) runs = runs || r == t;
    if (!runs) std::printf("%s: compiled in, cannot run here\n", t.name());
  }
  return targets;
}

TEST(SimdRowsTest, ForcingATargetMakesItTheProcessChoice) {
  // Skipped under a forced run, since lifting the restriction inside the loop would also undo the
  // forcing that the remaining tests rely on.
  if (const char* forced = std::getenv("VX_SIMD_TARGET"))
    if (*forced) GTEST_SKIP() << "the whole run is forced to " << forced;
  // Taken before anything is forced; the last check compares against it to prove that the loop
  // left no trace.
  const SimdTarget before = SimdTarget::ofProcess();
  for (SimdTarget t : runnableTargets()) {
    SCOPED_TRACE(t.name());
    hwy::SetSupportedTargetsForTest(t.bit);
    // The choice is remembered once made, so it has to be forgotten after the supported set
    // changes, or ofProcess would go on returning the earlier target.
    SimdTarget::forgetProcessChoiceForTest();
    EXPECT_EQ(SimdTarget::ofProcess(), t);
    EXPECT_EQ(SimdRows::of(SimdTarget::ofProcess()).target, t.bit);
    // Zero lifts the restriction in Highway. The remembered choice must be dropped again as well,
    // or the forced target would outlive this pass.
    hwy::SetSupportedTargetsForTest(0);
    SimdTarget::forgetProcessChoiceForTest();
  }
  EXPECT_EQ(SimdTarget::ofProcess(), before);
}

// Lengths around every vector size and odd tails, the source at uneven addresses, 64 guard bytes
// after each output; the source buffer holds exactly the row, so an overread is an error the
// sanitizer build reports.
std::vector<std::ptrdiff_t> rowLengths() {
  std::vector<std::ptrdiff_t> lengths;
  // Lengths 0 to 70 take in an empty row, rows shorter than a vector, a full 64 bytes and
  // remainders after it.
  for (std::ptrdiff_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (std::ptrdiff_t n : {127, 255, 257, 1023, 1919, 4097}) lengths.push_back(n);
  return lengths;
}

using RowFunction = void (*)(unsigned char*, const unsigned char*, std::ptrdiff_t);

// Pairs one row function with its plain reference, so that a single loop can test functions of
// different source pixel sizes. The output is 3 bytes a pixel in each case.
struct RowCase {
  const char* name;
  // Bytes per source pixel; it scales the source buffer, so too small a value would make the row
  // read past the end.
  int sourceBytes;
  // A pointer to member, not a function address: the same case is applied to each target's own
  // table, where the address differs.
  RowFunction SimdRows::*function;
  void (*plain)(unsigned char* d, const unsigned char* s, std::ptrdiff_t count);
};

void plainTriple(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = s[i];
}

// The positions are template parameters so that each instance is an ordinary function whose
// address fits RowCase::plain. Green stays at 1 in both orders.
template <int red, int blue>
void plainCmyk(unsigned char* d, const unsigned char* s, std::ptrdiff_t count) {
  CMYKtoRGBPixelTransformer<unsigned char, unsigned char> op;
  op.configure(describe({ColorSpaceCode::RGB, 3, {red, 1, blue}, 3}, SampleType::UInt8, 0),
               describe({ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4}, SampleType::UInt8, 0));
  for (std::ptrdiff_t i = 0; i < count; ++i) op.apply(d + 3 * i, s + 4 * i);
}

const RowCase rowCases[] = {
    {"tripleBytes", 1, &SimdRows::tripleBytes, plainTriple},
    {"cmykLevelsToRGB", 4, &SimdRows::cmykLevelsToRGB, plainCmyk<0, 2>},
    {"cmykLevelsToBGR", 4, &SimdRows::cmykLevelsToBGR, plainCmyk<2, 0>},
};

TEST(SimdRowsTest, EveryTargetGivesThePlainBytesAtEveryLengthAndOffset) {
  // A fixed seed gives the same bytes on each run, so a reported length and offset can be
  // reproduced.
  std::mt19937 random(7);
  for (SimdTarget t : runnableTargets()) {
    const SimdRows& rows = SimdRows::of(t);
    for (const RowCase& c : rowCases) {
      SCOPED_TRACE(::testing::Message() << t.name() << " " << c.name);
      for (std::ptrdiff_t n : rowLengths()) {
        for (int offset : {0, 1, 3}) {
          // The offset is added once and no slack follows: 5 CMYK pixels at offset 3 take exactly
          // 3 + 20 = 23 bytes.
          std::vector<unsigned char> source(static_cast<std::size_t>(offset + n * c.sourceBytes));
          for (unsigned char& v : source) v = static_cast<unsigned char>(random());
          const std::size_t out = static_cast<std::size_t>(offset + 3 * n + 64);
          // Both buffers start with the same filler and are compared whole, so a stray write
          // before the offset or into the 64 bytes after the row shows up as a difference.
          std::vector<unsigned char> fast(out, 0xA5), plain(out, 0xA5);
          (rows.*c.function)(fast.data() + offset, source.data() + offset, n);
          c.plain(plain.data() + offset, source.data() + offset, n);
          ASSERT_EQ(fast, plain) << "length " << n << ", offset " << offset;
        }
      }
    }
  }
}

// Every variant of pixel step and red's position, with and without a level map, against the
// operator's apply.
TEST(SimdRowsTest, RgbToGreyOnEveryTargetInEveryVariant) {
  struct Layout {
    int step, red, green, blue;
  };
  // Each position red can take in a 3- or 4-byte pixel occurs once, which visits each entry of
  // rgbToGrey used below; green and blue change places to catch a fixed order.
  const Layout layouts[] = {{3, 0, 1, 2}, {3, 1, 2, 0}, {3, 2, 1, 0}, {4, 0, 1, 2},
                            {4, 1, 3, 0}, {4, 2, 0, 3}, {4, 3, 2, 1}};
  unsigned char levels[256];
  // 37 is odd, so this is a permutation of 0..255: two different grey levels never map to the same
  // byte, and a wrong level cannot hide behind the map. Level 7 gives 270 & 0xFF = 14.
  for (int v = 0; v < 256; ++v) levels[v] = static_cast<unsigned char>((v * 37 + 11) & 0xFF);
  std::mt19937 random(9);
  for (SimdTarget t : runnableTargets()) {
    for (const Layout& l : layouts) {
      SCOPED_TRACE(::testing::Message() << t.name() << ", step " << l.step << ", red at " << l.red);
      RGBtoGrayscalePixelTransformer<unsigned char, unsigned char> op;
      op.configure(describe({ColorSpaceCode::Grayscale, 1, {0}, 1}, SampleType::UInt8, 0),
                   describe({ColorSpaceCode::RGB, 3, {l.red, l.green, l.blue}, l.step}, SampleType::UInt8, 0));
      // Weights are indexed by byte position in the pixel, not by colour. For {4, 1, 3, 0} blue's
      // weight goes to slot 0, red's to 1 and green's to 3; slot 2 stays 0, so the spare byte adds
      // nothing.
      double weights[4] = {};
      weights[l.red] = op.redWeight;
      weights[l.green] = op.greenWeight;
      weights[l.blue] = op.blueWeight;
      // The first index is the pixel step less 3, the second red's byte position.
      const auto row = SimdRows::of(t).rgbToGrey[l.step - 3][l.red];
      for (std::ptrdiff_t n : rowLengths()) {
        std::vector<unsigned char> source(static_cast<std::size_t>(n * l.step));
        for (unsigned char& v : source) v = static_cast<unsigned char>(random());
        for (const unsigned char* map : std::vector<const unsigned char*>{nullptr, levels}) {
          std::vector<unsigned char> fast(static_cast<std::size_t>(n + 64), 0xA5), plain = fast;
          row(fast.data(), source.data(), n, weights, map);
          for (std::ptrdiff_t i = 0; i < n; ++i) {
            op.apply(plain.data() + i, source.data() + i * l.step);
            // The reference maps the finished grey level, so the row function has to apply the map
            // after weighting and rounding, not to the source samples.
            if (map) plain[i] = map[plain[i]];
          }
          ASSERT_EQ(fast, plain) << "length " << n << (map ? ", mapped" : "");
        }
      }
    }
  }
}

// Y, I, Q in 3- and 4-sample pixels, into each order of red, green and blue, held to 0..255: the
// operator's apply with no window.
template <typename PT>
void compareYiqRows(const Side& from, unsigned seed) {
  const Side destinations[] = {{ColorSpaceCode::RGB, 3, {0, 1, 2}, 3}, {ColorSpaceCode::RGB, 3, {2, 0, 1}, 3}};
  std::mt19937 random(seed);
  for (SimdTarget t : runnableTargets()) {
    for (const Side& to : destinations) {
      SCOPED_TRACE(::testing::Message() << t.name() << ", step " << from.samplesPerPixel << ", red at "
                                        << to.offsets[0]);
      PT op;
      op.configure(describe(to, SampleType::UInt8, 0), describe(from, SampleType::UInt8, 0));
      const YIQIntegerCoefficients integers(op.iqCoefficients);
      // Byte equality is demanded below, so the comparison goes ahead only when the integer
      // coefficients report themselves exact.
      ASSERT_TRUE(integers.exact);
      SimdRows::YiqRows rows = {};
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
          // Coefficient rows come in the order red, green, blue, but YiqRows is indexed by
          // destination byte. With offsets {2, 0, 1} the red row goes to slot 2, green to 0 and
          // blue to 1.
          rows.high[to.offsets[row]][column] = integers.high[row][column];
          rows.low[to.offsets[row]][column] = integers.low[row][column];
        }
      const int step = from.samplesPerPixel;
      for (std::ptrdiff_t n : rowLengths()) {
        std::vector<unsigned char> source(static_cast<std::size_t>(n * step));
        for (unsigned char& v : source) v = static_cast<unsigned char>(random());
        std::vector<unsigned char> fast(static_cast<std::size_t>(3 * n + 64), 0xA5), plain = fast;
        SimdRows::of(t).yiqToRgb[step - 3](fast.data(), source.data(), n, rows);
        for (std::ptrdiff_t i = 0; i < n; ++i) op.apply(plain.data() + 3 * i, source.data() + i * step);
        ASSERT_EQ(fast, plain) << "length " << n;
      }
    }
  }
}

TEST(SimdRowsTest, YiqToRgbOnEveryTarget) {
  compareYiqRows<YIQtoRGBPixelTransformer<unsigned char, unsigned char>>({ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3}, 11);
  compareYiqRows<YIQKtoRGBPixelTransformer<unsigned char, unsigned char>>({ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4},
                                                                          12);
}

// Float CMYK (in range, fractions, negatives, huge values, infinities, NaN of either sign) into
// RGB and BGR at two destination depths, against the operator's apply.
TEST(SimdRowsTest, CmykFloatsOnEveryTarget) {
  const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
  std::mt19937 random(13);
  for (SimdTarget t : runnableTargets()) {
    for (const int red : {0, 2}) {
      for (const int bits : {8, 5}) {
        SCOPED_TRACE(::testing::Message() << t.name() << ", red at " << red << ", " << bits << " bits");
        // Blue takes the end that red leaves free: 2 - 0 = 2 for RGB, 2 - 2 = 0 for BGR.
        Side to = {ColorSpaceCode::RGB, 3, {red, 1, 2 - red}, 3};
        // Set before configure, because the operator derives its destination range from the depth
        // and that range is handed to the row function.
        to.bits = bits;
        CMYKtoRGBPixelTransformer<unsigned char, float> op;
        op.configure(describe(to, SampleType::UInt8, 0), describe(cmyk, SampleType::Float32, 0));
        const auto row = SimdRows::of(t).cmykFloats[red == 0 ? 0 : 1];
        for (std::ptrdiff_t n : rowLengths()) {
          std::vector<float> source(static_cast<std::size_t>(4 * n));
          for (float& v : source) v = randomSample<float>(random);
          // 97 leaves remainder 1 on division by 4, so successive NaNs fall on cyan, magenta,
          // yellow and black in turn (0, 97, 194, 291). Index 0 is hit in any row that is not
          // empty.
          for (std::size_t i = 0; i < source.size(); i += 97) source[i] = -std::numeric_limits<float>::quiet_NaN();
          std::vector<unsigned char> fast(static_cast<std::size_t>(3 * n + 64), 0xA5), plain = fast;
          row(fast.data(), source.data(), n, op.destinationRange.maximum, op.destinationRange.minimum);
          for (std::ptrdiff_t i = 0; i < n; ++i) op.apply(plain.data() + 3 * i, source.data() + 4 * i);
          ASSERT_EQ(fast, plain) << "length " << n;
        }
      }
    }
  }
}

// All 65,536 (ink, black) pairs, each ink in every channel, on every target.
TEST(SimdRowsTest, CmykLevelsOfEveryInkAndBlackOnEveryTarget) {
  // Pixel k * 256 + x holds black level k. 255 - x and x * 7 modulo 256 are both permutations of
  // 0..255 (7 is odd), so each channel meets each level beside each black. For x = 100 the third
  // ink is 700 - 512 = 188.
  std::vector<unsigned char> source(4 * 65536);
  for (int k = 0; k < 256; ++k)
    for (int x = 0; x < 256; ++x) {
      unsigned char* p = source.data() + 4 * (k * 256 + x);
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(255 - x);
      p[2] = static_cast<unsigned char>(x * 7);
      p[3] = static_cast<unsigned char>(k);
    }
  std::vector<unsigned char> plain(3 * 65536);
  // Computed once outside the loop, as the reference does not depend on the target.
  plainCmyk<0, 2>(plain.data(), source.data(), 65536);
  for (SimdTarget t : runnableTargets()) {
    SCOPED_TRACE(t.name());
    std::vector<unsigned char> fast(3 * 65536);
    SimdRows::of(t).cmykLevelsToRGB(fast.data(), source.data(), 65536);
    ASSERT_EQ(fast, plain);
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
