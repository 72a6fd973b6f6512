#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;

// Runs `f`, expecting an InvalidArgumentException whose message starts with "Clut:".
template <typename F>
void expectClutError(F f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const InvalidArgumentException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Clut:", 0), 0u) << e.what();
  }
}

// RGB entries stored blue, green, red, plus a padding sample: four samples an entry.
const ImageBufferInfo bgrx = describe(ColorSpaceCode::RGB, 3, 4, {2, 1, 0});

TEST(Clut, DefaultTableIsEmpty) {
  const Clut table;
  EXPECT_EQ(table.entryCount, 0);
  const unsigned char* bytes = nullptr;
  const float* floats = nullptr;
  expectClutError([&] { table.getEntry(0, bytes); });
  expectClutError([&] { table.getEntry(0, floats); });
  const unsigned char pixel[4] = {};
  expectClutError([&] { table.getIndex(pixel); });
}

TEST(Clut, EntriesAreRunsOfSamplesPerPixel) {
  // Two whole entries; the trailing three samples do not make a third.
  const Clut table(bgrx, std::vector<unsigned char>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32});
  ASSERT_EQ(table.entryCount, 2);
  const unsigned char* entry = nullptr;
  table.getEntry(1, entry);
  EXPECT_EQ(std::vector<unsigned char>(entry, entry + 4), (std::vector<unsigned char>{20, 21, 22, 23}));
  table.getEntry(0, entry);
  EXPECT_EQ(entry[0], 10);

  const Clut floats(describe(ColorSpaceCode::Grayscale, 1, 1, {0}, SampleType::Float32),
                    std::vector<float>{0.5f, 1.5f, 2.5f});
  ASSERT_EQ(floats.entryCount, 3);
  const float* value = nullptr;
  floats.getEntry(2, value);
  EXPECT_EQ(*value, 2.5f);
}

TEST(Clut, GetEntryRejectsIndicesAndOverloads) {
  const Clut bytes(bgrx, std::vector<unsigned char>(12, 0));
  const Clut floats(describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, SampleType::Float32), std::vector<float>(6, 0));
  const unsigned char* byteEntry = nullptr;
  const float* floatEntry = nullptr;
  for (int index : {-1, 3, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    expectClutError([&] { bytes.getEntry(index, byteEntry); });
  }
  for (int index : {-1, 2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    expectClutError([&] { floats.getEntry(index, floatEntry); });
  }
  expectClutError([&] { bytes.getEntry(0, floatEntry); });
  expectClutError([&] { floats.getEntry(0, byteEntry); });
  EXPECT_EQ(byteEntry, nullptr);
  EXPECT_EQ(floatEntry, nullptr);
}

TEST(Clut, ConstructorRejectsDescriptionsThatDoNotFit) {
  struct Case {
    int line;
    ImageBufferInfo info;
    bool floats;
  };
  const Case cases[] = {
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, SampleType::Float32), false},  // type vs vector
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, SampleType::UInt8), true},
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, SampleType::UInt16), false},
      {__LINE__, describe(ColorSpaceCode::Grayscale, 1, 0, {0}), false},  // samplesPerPixel < 1
      {__LINE__, describe(ColorSpaceCode::Grayscale, 1, -2, {0}), false},
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1}), false},     // fewer positions than channels
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 3}), false},  // position outside an entry
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, -1, 2}, SampleType::Float32), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.floats)
      expectClutError([&] { Clut table(c.info, std::vector<float>(9, 0)); });
    else
      expectClutError([&] { Clut table(c.info, std::vector<unsigned char>(9, 0)); });
  }
}

TEST(Clut, GetIndexFindsTheNearestEntry) {
  // Entries (r, g, b), stored as b, g, r, x. The padding sample never counts.
  const Clut table(bgrx, std::vector<unsigned char>{
                             0,   0,   0,   99,   // 0: black
                             0,   0,   255, 0,    // 1: red
                             255, 0,   0,   0,    // 2: blue
                             100, 100, 100, 0,    // 3: grey
                             0,   0,   255, 200,  // 4: red again, other padding
                         });
  struct Case {
    int line;
    std::vector<unsigned char> pixel;  // laid out as the entries: b, g, r, x
    int index;
  };
  const Case cases[] = {
      {__LINE__, {0, 0, 0, 0}, 0},        // exact
      {__LINE__, {0, 0, 255, 200}, 1},    // 1 and 4 exact once padding is ignored: the lowest index
      {__LINE__, {10, 5, 240, 0}, 1},     // red is nearest
      {__LINE__, {240, 0, 10, 0}, 2},     // channel order follows the positions
      {__LINE__, {90, 110, 100, 0}, 3},   //
      {__LINE__, {50, 50, 50, 0}, 0},     // 7500 to black and 7500 to grey: the lowest index
      {__LINE__, {255, 255, 255, 0}, 3},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(table.getIndex(c.pixel.data()), c.index);
  }
}

TEST(Clut, GetIndexOnFloatEntries) {
  const ImageBufferInfo info = describe(ColorSpaceCode::RGB, 3, 3, {1, 2, 0}, SampleType::Float32);
  const Clut table(info, std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.5f});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int line;
    std::vector<float> pixel;
    int index;
  };
  const Case cases[] = {
      {__LINE__, {1.0f, 2.0f, 3.0f}, 1},  {__LINE__, {1.0f, 2.0f, 3.4f}, 2},
      {__LINE__, {0.1f, -0.2f, 0.0f}, 0}, {__LINE__, {1.0f, nan, 3.0f}, 0},  // NaN matches nothing better than entry 0
      {__LINE__, {inf, 2.0f, 3.0f}, 0},                                      // every distance infinite: a tie
      {__LINE__, {1.0f, 2.0f, 3.25f}, 1},                                    // halfway: the lowest index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(table.getIndex(c.pixel.data()), c.index);
  }
}

TEST(Clut, CopiesAreIndependent) {
  Clut original(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), std::vector<unsigned char>{7, 8, 9});
  Clut copy(original);
  Clut assigned(bgrx, std::vector<unsigned char>(8, 1));
  assigned = original;
  original = Clut();
  EXPECT_EQ(original.entryCount, 0);
  for (const Clut* table : {&copy, &assigned}) {
    ASSERT_EQ(table->entryCount, 3);
    EXPECT_EQ(table->entryInfo.colorSpace, (ColorSpace{ColorSpaceCode::Grayscale, 1}));
    const unsigned char* entry = nullptr;
    table->getEntry(2, entry);
    EXPECT_EQ(*entry, 9);
    const unsigned char pixel = 8;
    EXPECT_EQ(table->getIndex(&pixel), 1);
  }
}

}  // namespace
}  // namespace Vornax
