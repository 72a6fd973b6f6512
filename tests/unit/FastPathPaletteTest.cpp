#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "raster/PaletteIndex.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

// Entry samples: uniform, a few levels (repeated entries), all one colour, packed into one fine
// cell, on fine-cell edges, or on a lattice whose midpoints are integers (exact ties everywhere).
enum class Kind { uniform, levels, same, cluster, edges, lattice };

struct TableCase {
  int line;
  Side side;
  int entries;
  Kind kind;
  int levels = 256;
};

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
const Side bgr = {ColorSpaceCode::RGB, 3, {2, 1, 0}, 3};
const Side rgbPadded = {ColorSpaceCode::RGB, 3, {1, 3, 0}, 4};
const Side rgbFirst = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 4};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
const Side pair = {ColorSpaceCode::AnyColorSpace, 2, {1, 0}, 2};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
const Side kmyc = {ColorSpaceCode::CMYK, 4, {3, 0, 4, 1}, 5};

const TableCase tableCases[] = {
    {__LINE__, rgb, 256, Kind::uniform},     {__LINE__, rgb, 256, Kind::levels, 4},
    {__LINE__, rgb, 256, Kind::same},        {__LINE__, rgb, 256, Kind::cluster},
    {__LINE__, rgb, 256, Kind::edges},       {__LINE__, rgb, 256, Kind::lattice},
    {__LINE__, rgb, 1, Kind::uniform},       {__LINE__, rgb, 2, Kind::uniform},
    {__LINE__, rgb, 3, Kind::levels, 2},     {__LINE__, rgb, 1000, Kind::levels, 16},
    {__LINE__, rgb, 4096, Kind::uniform},    {__LINE__, bgr, 64, Kind::uniform},
    {__LINE__, rgbPadded, 256, Kind::edges}, {__LINE__, rgbFirst, 256, Kind::uniform},
    {__LINE__, gray, 256, Kind::uniform},    {__LINE__, gray, 9, Kind::levels, 5},
    {__LINE__, pair, 256, Kind::lattice},    {__LINE__, cmyk, 256, Kind::uniform},
    {__LINE__, cmyk, 256, Kind::lattice},    {__LINE__, kmyc, 200, Kind::levels, 6},
    {__LINE__, gray, 1, Kind::uniform},      {__LINE__, pair, 1, Kind::uniform},
    {__LINE__, cmyk, 1, Kind::uniform},      {__LINE__, pair, 65535, Kind::uniform},
    {__LINE__, rgb, 65535, Kind::uniform},   {__LINE__, cmyk, 65535, Kind::levels, 8},
    {__LINE__, rgb, 300, Kind::cluster},     {__LINE__, cmyk, 256, Kind::cluster},
    {__LINE__, pair, 256, Kind::same},       {__LINE__, rgb, 4096, Kind::edges},
};

unsigned char sampleOf(const TableCase& c, int entry, int channel, std::mt19937& random) {
  switch (c.kind) {
    case Kind::uniform:
      return static_cast<unsigned char>(random());
    case Kind::levels:
      return static_cast<unsigned char>(random() % c.levels * (255 / std::max(1, c.levels - 1)));
    case Kind::same:
      return static_cast<unsigned char>(77 + 50 * channel);
    case Kind::cluster:
      return static_cast<unsigned char>(96 + random() % 8);
    case Kind::edges: {
      const int v = static_cast<int>(random() % 33) * 8 - static_cast<int>(random() % 2);
      return static_cast<unsigned char>(std::min(255, std::max(0, v)));
    }
    case Kind::lattice: {
      // 256 points: spacing 84 (4 levels) or 36 (8 levels) per channel, channel by channel.
      const int split[][4] = {{256}, {16, 16}, {4, 8, 8}, {4, 4, 4, 4}};
      const int channels = c.side.channels;
      int rest = entry;
      for (int k = 0; k < channel; ++k) rest /= split[channels - 1][k];
      const int n = split[channels - 1][channel];
      return static_cast<unsigned char>(rest % n * (n == 256 ? 1 : 252 / (n - 1)));
    }
  }
  return 0;
}

Clut tableFor(const TableCase& c) {
  std::mt19937 random(c.line);
  const int step = c.side.samplesPerPixel;
  std::vector<unsigned char> samples(static_cast<std::size_t>(c.entries) * step);
  for (unsigned char& s : samples) s = static_cast<unsigned char>(random());  // padding samples too
  for (int i = 0; i < c.entries; ++i)
    for (int k = 0; k < c.side.channels; ++k)
      samples[static_cast<std::size_t>(i) * step + c.side.offsets[k]] = sampleOf(c, i, k, random);
  return Clut(describe(c.side, SampleType::UInt8, 0), samples);
}

// Colours laid out as the entries: every colour of a cube (the whole space in one and, for
// tables of up to 4096 entries, two channels), then random ones, a third near an entry and a third on fine-cell edges.
std::vector<unsigned char> coloursFor(const TableCase& c, const Clut& table, std::size_t randomCount) {
  std::mt19937 random(c.line + 1);
  const int channels = c.side.channels, step = c.side.samplesPerPixel;
  // A cube of a few thousand colours for the largest tables, whose getIndex is slow.
  const bool large = c.entries > 4096;
  const int side = channels == 1 ? 256
                   : large       ? (channels == 2   ? 64
                                    : channels == 3 ? 16
                                                    : 8)
                                 : (channels == 2   ? 256
                                    : channels == 3 ? 24
                                                    : 10);
  const unsigned char* first = nullptr;
  table.getEntry(0, first);
  std::size_t cube = 1;
  for (int k = 0; k < channels; ++k) cube *= side;
  std::vector<unsigned char> colours((cube + randomCount) * step);
  for (unsigned char& s : colours) s = static_cast<unsigned char>(random());
  for (std::size_t i = 0; i < cube; ++i) {
    std::size_t rest = i;
    for (int k = 0; k < channels; ++k, rest /= side) {
      const int origin = std::min(256 - side, std::max(0, first[c.side.offsets[k]] - side / 2));
      colours[i * step + c.side.offsets[k]] = static_cast<unsigned char>(origin + static_cast<int>(rest % side));
    }
  }
  for (std::size_t i = cube; i < cube + randomCount; ++i) {
    const unsigned kind = random() % 3;
    const unsigned char* entry = nullptr;
    table.getEntry(static_cast<int>(random() % static_cast<unsigned>(table.entryCount)), entry);
    for (int k = 0; k < channels; ++k) {
      int v = static_cast<int>(random() % 256);
      if (kind == 0) v = entry[c.side.offsets[k]] + static_cast<int>(random() % 7) - 3;
      if (kind == 1) v = static_cast<int>(random() % 33) * 8 - static_cast<int>(random() % 2);
      colours[i * step + c.side.offsets[k]] = static_cast<unsigned char>(std::min(255, std::max(0, v)));
    }
  }
  return colours;
}

// Every colour against getIndex itself, one at a time and through the rows of the process's SIMD
// target (each target in its own run), on the finest grid (with whole tables of every colour in one
// and two channels) and on the coarse one of a small image, whose lists stay long. Rows of uneven
// lengths cover batch tails and single colours; the written bytes sit next to each other, then two
// apart with canaries between.
TEST(FastPathPaletteTest, EveryLookupKeepsTheNearestEntry) {
  const std::size_t lengths[] = {1, 2, 3, 5, 127, 128, 129, 255, 256, 257, 1000};
  // Tables of tens of thousands of entries take most of the time in building their grids, which is
  // the same on every target: only the full-size run (the process's own target, no sanitizer or
  // emulator) takes them; the long lists of other targets' lookups come from the 4096-entry tables.
  const bool full = scaled(16) == 16;
  for (const TableCase& c : tableCases) {
    if (c.entries > 4096 && !full) continue;
    SCOPED_TRACE(c.line);
    const Clut table = tableFor(c);
    const std::size_t budget = static_cast<std::size_t>(scaled(750000));
    const std::size_t randomCount = c.entries > 256 ? budget * 256 / static_cast<std::size_t>(c.entries) : budget;
    const std::vector<unsigned char> colours = coloursFor(c, table, randomCount);
    const int step = c.side.samplesPerPixel;
    const std::size_t count = colours.size() / static_cast<std::size_t>(step);
    std::vector<int> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = table.getIndex(colours.data() + i * step);
    for (const std::int64_t pixels : {std::int64_t{1} << 24, std::int64_t{5000}}) {
      SCOPED_TRACE(::testing::Message() << "pixels " << pixels << ", " << SimdTarget::ofProcess().name());
      PaletteIndex index;
      ASSERT_TRUE(index.build(table, pixels, SimdTarget::ofProcess()));
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(index.index(colours.data() + i * step), expected[i]) << "colour " << i;
      {
        for (const int outStep : {1, 2}) {
          std::vector<unsigned char> out(outStep * count, 0xA5);
          for (std::size_t at = 0, j = 0; at < count; ++j) {
            const std::size_t n = std::min(lengths[j % 11], count - at);
            index.indexRow(out.data() + outStep * at, outStep, colours.data() + at * step, step,
                           static_cast<std::ptrdiff_t>(n));
            at += n;
          }
          for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(out[outStep * i], static_cast<unsigned char>(expected[i])) << "colour " << i;
            if (outStep == 2) {
              ASSERT_EQ(out[2 * i + 1], 0xA5) << "canary after colour " << i;
            }
          }
        }
      }
    }
  }
}

// Transforms of one table on many threads at once (bands, tiles) share one grid, built by whichever
// asks first, and each gets getIndex's answers.
TEST(FastPathPaletteTest, ThreadsShareOneTablesGrid) {
  const TableCase c = {__LINE__, rgb, 256, Kind::uniform};
  const Clut table = tableFor(c);
  std::mt19937 random(c.line);
  std::vector<unsigned char> colours(3 * static_cast<std::size_t>(scaled(30000)));
  for (unsigned char& v : colours) v = static_cast<unsigned char>(random());
  const std::size_t count = colours.size() / 3;
  std::vector<unsigned char> expected(count);
  for (std::size_t i = 0; i < count; ++i) expected[i] = static_cast<unsigned char>(table.getIndex(&colours[3 * i]));
  std::vector<std::vector<unsigned char>> out(4, std::vector<unsigned char>(count));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < out.size(); ++t)
    threads.emplace_back([&, t] {
      PaletteIndex index;
      if (!index.build(table, std::int64_t{1} << 22, SimdTarget::ofProcess())) return;
      for (std::size_t at = 0; at < count; at += 256)
        index.indexRow(&out[t][at], 1, &colours[3 * at], 3,
                       static_cast<std::ptrdiff_t>(std::min<std::size_t>(256, count - at)));
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<unsigned char>& o : out) EXPECT_EQ(o, expected);
}

TEST(FastPathPaletteTest, LeavesToGetIndexWhatItCannotServe) {
  const Clut bytes(describe(rgb, SampleType::UInt8, 0), std::vector<unsigned char>(3 * 16, 7));
  const Clut floats(describe(rgb, SampleType::Float32, 0), std::vector<float>(3 * 16, 0.5f));
  const Side five = {ColorSpaceCode::AnyColorSpace, 5, {0, 1, 2, 3, 4}, 5};
  const Clut wide(describe(five, SampleType::UInt8, 0), std::vector<unsigned char>(5 * 16, 7));
  PaletteIndex index;
  EXPECT_FALSE(index.build(bytes, 4095, SimdTarget::ofProcess()));  // a small image keeps getIndex
  EXPECT_TRUE(index.build(bytes, 4096, SimdTarget::ofProcess()));
  EXPECT_FALSE(index.build(floats, 1 << 20, SimdTarget::ofProcess()));
  EXPECT_FALSE(index.build(wide, 1 << 20, SimdTarget::ofProcess()));
  EXPECT_FALSE(index.build(Clut(), 1 << 20, SimdTarget::ofProcess()));
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
