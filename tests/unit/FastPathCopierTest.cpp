#include <gtest/gtest.h>

#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
const Side rgbPadded = {ColorSpaceCode::RGB, 3, {1, 3, 0}, 4};
const Side rgbPlanar = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3, true};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};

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
  const TableCase cases[] = {
      {__LINE__, rgb, 256, 256},     {__LINE__, rgb, 256, 4},    {__LINE__, rgb, 1, 256},
      {__LINE__, rgb, 17, 256},      {__LINE__, gray, 256, 256}, {__LINE__, gray, 9, 256},
      {__LINE__, cmyk, 256, 256},    {__LINE__, bgr, 64, 256},   {__LINE__, rgbPadded, 256, 256},
      {__LINE__, rgbPadded, 256, 2}, {__LINE__, cmyk, 256, 3},   {__LINE__, rgb, 300, 16},
  };
  int i = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::mt19937 random(c.line);
    std::vector<unsigned char> entries(static_cast<std::size_t>(c.entries) * c.side.samplesPerPixel);
    for (unsigned char& e : entries) e = static_cast<unsigned char>(random() % c.levels);
    for (const Shape& shape : randomShapes(scaled(500000), c.line, sizeof(S))) {
      Comparison<IdentityImp, S> comparison;
      comparison.to = c.side;
      comparison.from = c.side;
      comparison.palette = Palette::match;
      comparison.destinationTable = Clut(describe(c.side, SampleType::UInt8, 0), entries);
      comparison.window = i % 3 == 1 ? Window{100, 90} : Window{};
      comparison.shape = shape;
      comparison.shape.height = std::max(shape.height, 5000 / shape.width + 1);  // large enough for the grid
      comparison.run(200 + i++);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
