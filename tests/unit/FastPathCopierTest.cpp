/*
 * Checks that the fast copying paths give the same bytes as the per-pixel and per-sample code. The
 * first three tests run whole transforms through Comparison, over windows, depths, layouts and
 * palette tables. The next one goes below that: it configures a PixelCopier, builds each ChosenRow
 * variant from it and compares the row with the copier's own apply. The last two fill a FloatMap
 * from a Rescale and compare its array form with its single-sample form. Random data comes from
 * fixed seeds or from a case's __LINE__.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "pixel/PixelCopier.h"
#include "pixel/kernels/CopierKernels.h"
#include "pixel/kernels/SampleMaps.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
// Red goes to position 1, green to 3 and blue to 0; position 2 belongs to no channel.
const Side rgbPadded = {ColorSpaceCode::RGB, 3, {1, 3, 0}, 4};
const Side rgbPlanar = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, true};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};

// The line identifies the failing case in the trace. The two depths are only declared on the
// sides; the samples stay of type S, so a case with 12 source bits still runs on 8-bit storage.
struct LevelCase {
  int line;
  Window window;
  int sourceBits;
  int destinationBits;
};

const LevelCase levelCases[] = {
    {__LINE__, {}, 8, 8},           {__LINE__, {}, 8, 4},        {__LINE__, {}, 6, 8},
    {__LINE__, {128, 128}, 8, 8},   {__LINE__, {37, 200}, 8, 8}, {__LINE__, {1, 0}, 8, 8},
    {__LINE__, {300, -5}, 8, 3},    {__LINE__, {0.5f, 3}, 8, 8}, {__LINE__, {200, 0}, 8, 1},
    {__LINE__, {1000, 300}, 12, 8}, {__LINE__, {-4, 50}, 8, 8},
};

// Each 8-bit level, and for floats each quarter level from below 0 to past 255, in every channel.
template <typename S>
S level(std::size_t index, std::mt19937& random) {
  // The float cycle is 1400 long: indices 0 to 1299 give -25 to 299.75 in steps of a quarter,
  // which floats hold exactly, and the last 100 are random. The cast to int must come before the
  // subtraction, or an index below 100 would wrap around as unsigned.
  if constexpr (std::is_same<S, unsigned char>::value)
    return static_cast<S>(index & 0xFF);
  else
    return index % 1400 < 1300 ? static_cast<float>(static_cast<int>(index % 1400) - 100) / 4.0f
                               : randomSample<float>(random);
}

template <typename S>
class FastPathCopierTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathCopierTest, SourceTypes);

TYPED_TEST(FastPathCopierTest, EveryLevelUnderWindowsAndDepths) {
  using S = TypeParam;
  // Each pair is the destination followed by the source.
  const Side pairs[][2] = {{rgb, rgb}, {rgb, bgr}, {gray, gray}, {rgbPadded, rgb}};
  for (const LevelCase& c : levelCases) {
    SCOPED_TRACE(c.line);
    for (const auto& pair : pairs) {
      Comparison<IdentityImp, S> comparison;
      comparison.to = pair[0];
      comparison.to.bits = c.destinationBits;
      comparison.from = pair[1];
      comparison.from.bits = c.sourceBits;
      comparison.window = c.window;
      // 467 x 3 is 1401 pixels, one more than the float cycle in level. Three samples a pixel
      // share no factor with 1400 or 256, so from pixel to pixel a channel's index can reach each
      // value of the cycle, not just a third of them.
      comparison.shape = {467, 3, 1, 3, 1, 5};
      comparison.run(1, level<S>);
    }
  }
}

TYPED_TEST(FastPathCopierTest, RandomLayoutsAndWindows) {
  using S = TypeParam;
  const Side pairs[][2] = {{rgb, rgb},       {bgr, rgb},   {rgbPadded, rgb}, {rgbPlanar, rgb},
                           {rgb, rgbPlanar}, {gray, gray}, {cmyk, cmyk}};
  const Window windows[] = {{}, {128, 128}, {23, 77}, {700, 100}};
  int i = 0;
  for (const Shape& shape : randomShapes(scaled(10000000), 2, sizeof(S))) {
    Comparison<IdentityImp, S> comparison;
    comparison.to = pairs[i % 7][0];
    comparison.from = pairs[i % 7][1];
    // The periods 7, 4 and 11 share no factor, so the reduced depth falls on different layouts and
    // windows as i grows. The 7 has to match the number of pairs.
    comparison.to.bits = i % 11 == 5 ? 5 : 8;
    comparison.window = windows[i % 4];
    comparison.shape = shape;
    comparison.run(100 + i);
    if (::testing::Test::HasFailure()) return;
    ++i;
  }
}

// Nearest-entry search through the per-transform grid against getIndex itself, with ties
// (repeated entries, all entries in one corner cell), tiny tables and tables of more than 256,
// one-, three- and four-channel tables, and scratch colours with padding between them.
TYPED_TEST(FastPathCopierTest, PaletteMatchKeepsTheNearestEntry) {
  using S = TypeParam;
  struct TableCase {
    int line;
    Side side;
    int entries;
    int levels;  // entry samples drawn from 0..levels-1, so small values repeat entries
  };
  // Few levels force ties: 256 RGB entries with 4 levels can hold at most 4 * 4 * 4 = 64 colours,
  // so some must repeat.
  const TableCase cases[] = {
      {__LINE__, rgb, 256, 256},     {__LINE__, rgb, 256, 4},    {__LINE__, rgb, 1, 256},
      {__LINE__, rgb, 17, 256},      {__LINE__, gray, 256, 256}, {__LINE__, gray, 9, 256},
      {__LINE__, cmyk, 256, 256},    {__LINE__, bgr, 64, 256},   {__LINE__, rgbPadded, 256, 256},
      {__LINE__, rgbPadded, 256, 2}, {__LINE__, cmyk, 256, 3},   {__LINE__, rgb, 300, 16},
  };
  int i = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The seed is the case's __LINE__, as it is for the shapes below, so moving a case within the
    // source gives it other entries and shapes.
    std::mt19937 random(c.line);
    // Entries are as wide as a pixel, so rgbPadded takes four samples each and its unnamed one is
    // random as well.
    std::vector<unsigned char> entries(static_cast<std::size_t>(c.entries) * c.side.samplesPerPixel);
    for (unsigned char& e : entries) e = static_cast<unsigned char>(random() % c.levels);
    for (const Shape& shape : randomShapes(scaled(500000), c.line, sizeof(S))) {
      Comparison<IdentityImp, S> comparison;
      comparison.to = c.side;
      comparison.from = c.side;
      comparison.palette = Palette::match;
      comparison.destinationTable = Clut(describe(c.side, SampleType::UInt8, 0), entries);
      // i runs on across the cases, so the windowed third of the shapes does not fall at the same
      // place in each case.
      comparison.window = i % 3 == 1 ? Window{100, 90} : Window{};
      comparison.shape = shape;
      // Width 300 gives 16 + 1 rows, 5100 pixels; without the + 1 the division could leave the
      // image short of 5000.
      comparison.shape.height = std::max(shape.height, 5000 / shape.width + 1);  // large enough for the grid
      comparison.run(200 + i++);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every variant of the row kernel, not only the one this machine picks, on every runnable target:
// each layout a variant takes gives apply's bytes pixel by pixel, padding between pixels untouched.
// Every 8-bit level in every channel; floats with the special values.
TYPED_TEST(FastPathCopierTest, EveryVariantOnEveryTargetGivesApplysBytes) {
  using S = TypeParam;
  using Copier = PixelCopier<unsigned char, S>;
  const Side yiq = {ColorSpaceCode::YIQ, 3, {2, 0, 1}, 3};
  const Side grayTwo = {ColorSpaceCode::Grayscale, 2, {1, 0}, 2};
  const Side five = {ColorSpaceCode::RGB, 5, {0, 1, 2, 3, 4}, 5};
  // Positions 3 and 5 belong to no channel, so the row kernel must leave them as they were.
  const Side fivePadded = {ColorSpaceCode::RGB, 5, {4, 0, 6, 2, 1}, 7};
  const Side pairs[][2] = {{rgb, rgb},   {bgr, rgb},         {rgbPadded, rgb}, {gray, gray},      {gray, yiq},
                           {cmyk, cmyk}, {grayTwo, grayTwo}, {five, five},     {fivePadded, five}};
  const Window windows[] = {{}, {128, 128}, {37, 200}, {0.5f, 3}};
  const int variants = ChosenRow<Copier>::variantCount();
  std::set<std::string> taken;
  for (SimdTarget target : SimdTarget::runnable()) {
    SCOPED_TRACE(target.name());
    for (const auto& pair : pairs) {
      for (const Window& window : windows) {
        Copier copier;
        copier.configure(describe(pair[0], SampleType::UInt8, 0), describe(pair[1], sampleTypeOf<S>(), 0));
        // A width of FLT_MAX stands for no window and leaves the range that configure set.
        // Otherwise the window has to be in place before a ChosenRow is built from the copier.
        if (window.width != FLT_MAX) {
          copier.sourceRange.setWidth(window.width);
          copier.updateScale();
          copier.sourceRange.setCenter(window.center);
        }
        const int dStep = pair[0].samplesPerPixel, sStep = pair[1].samplesPerPixel;
        // These are image sizes reported to the kernel, which may choose by them; the row
        // converted below has 3300 pixels whichever is reported.
        for (std::int64_t pixels : {std::int64_t{1}, std::int64_t{1} << 20, std::int64_t{1} << 26}) {
          RowLayout layout{dStep, sStep, pixels, target};
          for (int i = 0; i < variants; ++i) {
            const ChosenRow<Copier> row(copier, layout, i);
            // A variant that does not take this layout, size or target is skipped here; the count
            // after the loops catches one that is skipped everywhere.
            if (!row.ready()) continue;
            SCOPED_TRACE(row.name());
            taken.insert(row.name());
            const std::ptrdiff_t count = 3300;  // past a streamed row's shortest
            std::mt19937 random(static_cast<unsigned>(i));
            std::vector<S> source(static_cast<std::size_t>(count) * sStep);
            // With three samples a pixel the indices are 7p, 7p + 2 and 7p + 4. Since 7 is odd,
            // 256 pixels take each channel through all 256 byte levels.
            for (std::size_t j = 0; j < source.size(); ++j) source[j] = level<S>(j * 7 / 3, random);
            // Both buffers start out as 0xA5 and are compared whole, so a write between pixels or
            // into the 16 bytes after the row shows up as a difference.
            std::vector<unsigned char> fast(static_cast<std::size_t>(count) * dStep + 16, 0xA5), plain = fast;
            row.run(fast.data(), dStep, source.data(), sStep, count);
            for (std::ptrdiff_t p = 0; p < count; ++p)
              copier.apply(plain.data() + p * dStep, source.data() + p * sStep);
            ASSERT_EQ(fast, plain) << pair[0].channels << " channels, window " << window.width;
          }
        }
      }
    }
  }
  // The set is kept across all targets and holds names, so this equality also relies on no two
  // variants sharing a name.
  EXPECT_EQ(static_cast<int>(taken.size()), variants) << "a variant no layout here reaches";
}

// Stands in for an operator: FloatMap reads the ranges and the scale, here also a destination
// minimum above 0 and scales no operator makes.
struct Rescale {
  struct {
    float minimum;
  } sourceRange;
  float scale;
  struct {
    // The maximum comes first, so {200, 30} in the cases below means a minimum of 30 and a maximum
    // of 200.
    unsigned char maximum, minimum;
  } destinationRange;
};

// The float map's vector loop on every runnable target against its own per-sample form, for rows
// of every length to past a few vectors, special floats at every lane, over both arithmetic forms.
TEST(FastPathCopierTest, FloatMapRowsMatchTheSampleFormOnEveryTarget) {
  // Besides NaN, infinities and denormals, these include values beyond the 32-bit integer range
  // (3e9f) and direct float neighbours of 64, 192 and 255. With minimum 64 and scale 2, 191.99998
  // comes to about 255.99997, just short of 256.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            FLT_MAX,
                            -FLT_MAX,
                            3e9f,
                            -3e9f,
                            1e30f,
                            -0.0f,
                            0.0f,
                            FLT_MIN,
                            FLT_TRUE_MIN,
                            -FLT_TRUE_MIN,
                            1e-40f,
                            -1.5f,
                            255.00002f,
                            254.99998f,
                            63.999996f,
                            64.0f,
                            191.99998f,
                            127.5f};
  // 256 / 37 is not a power of two, unlike scales such as 2 and 0.0625, so both forms of the
  // arithmetic get used. The infinite scale makes a sample equal to the minimum 0 a NaN, as 0
  // times infinity.
  const Rescale cases[] = {
      {{0.0f}, 1.0f, {255, 0}},
      {{64.0f}, 2.0f, {255, 0}},
      {{0.0f}, 0.0625f, {255, 0}},
      {{23.0f}, 256.0f / 37, {255, 0}},
      {{-5.0f}, 0.5f, {7, 0}},
      {{1e-30f}, 2.0f, {255, 0}},
      {{64.0f}, 2.0f, {200, 30}},
      {{0.0f}, FLT_MAX, {255, 0}},
      {{3.0f}, 0x1p-70f, {255, 0}},
      {{-1e20f}, 4.0f, {255, 0}},
      {{0.0f}, std::numeric_limits<float>::infinity(), {255, 0}},
  };
  std::mt19937 random(7);
  // The loops below read at most 76 samples, at length 69 with shift 7. A longer length or shift
  // needs a larger source.
  std::vector<float> source(70 + 64);
  for (float& v : source) {
    const unsigned kind = random() % 4;
    v = kind == 0 ? specials[random() % (sizeof specials / sizeof *specials)]
                  : std::uniform_real_distribution<float>(-20.0f, 280.0f)(random);
  }
  for (SimdTarget target : SimdTarget::runnable()) {
    SCOPED_TRACE(target.name());
    for (const Rescale& c : cases) {
      SCOPED_TRACE(testing::Message() << "low " << c.sourceRange.minimum << ", scale " << c.scale);
      FloatMap map;
      map.fill(c, target);
      for (std::size_t length = 0; length <= 70; ++length) {
        // The second start, 1 to 7 samples in, moves the data off its alignment and puts the
        // special values in other lanes.
        for (std::size_t shift : {std::size_t{0}, std::size_t{1} + length % 7}) {
          // Output starts at index 1, leaving one guard byte in front and seven behind. At length
          // 0 all eight bytes must stay 0xA5.
          std::vector<unsigned char> fast(length + 8, 0xA5), plain = fast;
          map.map(fast.data() + 1, source.data() + shift, length);
          // The reference is the same filled map called on one sample, so this proves that the two
          // forms agree, not that either matches an outside value.
          for (std::size_t i = 0; i < length; ++i) plain[1 + i] = map(source[shift + i]);
          ASSERT_EQ(fast, plain) << "length " << length;
        }
      }
    }
  }
}

// Float arithmetic stands in for the double form only where it rounds the same: random bit patterns
// (every exponent, NaN payloads) under minimums and power-of-two scales at the edges it is taken for.
TEST(FastPathCopierTest, FloatFormOfTheMapKeepsTheDoubleFormsBytes) {
  const Rescale cases[] = {{{0.0f}, 256.0f / 37, {255, 0}},  {{0.0f}, 1e-38f, {255, 0}},  {{64.0f}, 2.0f, {255, 0}},
                           {{0x1p-60f}, 0x1p-60f, {255, 0}}, {{-0x1p-60f}, 2.0f, {9, 0}}, {{1e30f}, 0x1p100f, {255, 0}},
                           {{-3.75f}, 0.125f, {255, 0}},     {{1.0f}, 0x1p-40f, {255, 0}}};
  std::mt19937 random(11);
  // 65536 is a multiple of any power-of-two vector width, so leftover samples at the end of a row
  // are the previous test's concern.
  std::vector<float> source(1 << 16);
  for (SimdTarget target : SimdTarget::runnable()) {
    SCOPED_TRACE(target.name());
    for (const Rescale& c : cases) {
      SCOPED_TRACE(testing::Message() << "low " << c.sourceRange.minimum << ", scale " << c.scale);
      FloatMap map;
      map.fill(c, target);
      for (int round = 0; round < 8; ++round) {
        for (float& v : source) {
          // The generator's result type may be wider than 32 bits; the cast makes the four bytes
          // copied exactly its value.
          const std::uint32_t bits = static_cast<std::uint32_t>(random());
          std::memcpy(&v, &bits, sizeof v);
          // With minimum 64, v = 2 gives about 64.002, while v = 0.0001 is lost in rounding and
          // gives 64 itself, so samples fall on the minimum as well as on both sides of it. NaN
          // stays NaN.
          if (round % 2) v = c.sourceRange.minimum + v * 1e-3f;  // close to the minimum
        }
        std::vector<unsigned char> fast(source.size()), plain(source.size());
        map.map(fast.data(), source.data(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i) plain[i] = map(source[i]);
        ASSERT_EQ(fast, plain);
      }
    }
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
