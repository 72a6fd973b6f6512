/*
 * Checks the addresses a Raster hands out: where rows begin and end, how far apart pixels lie and
 * where a walk stops. Rows move by a stride in bytes that may be negative, pixels by a step in
 * elements that is the samples per pixel, or 1 for planar data. The walk helper turns a traversal
 * into a list of byte offsets, which the tests compare with the expected list.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/Raster.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;

// Strides are in bytes, so distances are taken through char pointers; subtracting T pointers would
// count elements. The result is negative when `to` lies before `from`.
template <typename T>
std::ptrdiff_t bytesBetween(const T* from, const T* to) {
  return reinterpret_cast<const char*>(to) - reinterpret_cast<const char*>(from);
}

// Every pixel position a full walk visits, as byte offsets from `origin`: rows from a copy of
// begin until end, pixels from a copy of first until the row's end.
template <typename T>
std::vector<std::ptrdiff_t> walk(const Raster<T>& raster, const T* origin) {
  std::vector<std::ptrdiff_t> visited;
  int rows = 0;
  // Both loops end on exact equality with the end position, so a wrong step could jump past it and
  // never stop. The cap of 64 turns that into a wrong list and a failed comparison.
  for (RowIterator<T> row = raster.begin; row != raster.end && rows < 64; row.advance(), ++rows) {
    int pixels = 0;
    for (PixelIterator<T> pixel = row.row.first; pixel.position != row.row.end && pixels < 64;
         pixel.position += row.row.step, ++pixels)
      visited.push_back(bytesBetween(origin, pixel.position));
    visited.push_back(-1000);  // row separator
  }
  return visited;
}

TEST(Raster, DefaultHasNoRows) {
  const Raster<float> raster;
  EXPECT_EQ(raster.data, nullptr);
  EXPECT_EQ(raster.width, 0);
  EXPECT_EQ(raster.height, 0);
  EXPECT_EQ(raster.stride, 0);
  EXPECT_TRUE(raster.begin == raster.end);
  for (const RowIterator<float>* it : {&raster.begin, &raster.end}) {
    EXPECT_EQ(it->stride, 0);
    EXPECT_EQ(it->width, 0);
    EXPECT_EQ(it->row.origin.position, nullptr);
    EXPECT_EQ(it->row.origin.step, 0);
    EXPECT_EQ(it->row.width, 0);
    EXPECT_EQ(it->row.step, 0);
    EXPECT_EQ(it->row.first.position, nullptr);
    EXPECT_EQ(it->row.first.step, 0);
    EXPECT_EQ(it->row.end, nullptr);
  }
}

template <typename T>
struct RasterTyped : ::testing::Test {};
TYPED_TEST_SUITE(RasterTyped, test::SourceTypes);

TYPED_TEST(RasterTyped, WalksRowsAndPixels) {
  using T = TypeParam;
  const std::ptrdiff_t e = sizeof(T);  // bytes per element
  const std::ptrdiff_t sep = -1000;
  struct Case {
    int line;
    int planar;
    int samplesPerPixel;
    RasterSize size;
    int stride;                           // bytes
    std::ptrdiff_t at;                    // byte offset of data in the buffer
    std::vector<std::ptrdiff_t> visited;  // byte offsets from the buffer start
  };
  // In the first case two pixels of three samples start at elements 0 and 3, and a stride of 8
  // elements puts the next row at 8 and 11. Interleaved data without samples has a step of 0, so a
  // row's first and end coincide and it is empty.
  const Case cases[] = {
      {__LINE__, 0, 3, {2, 2}, static_cast<int>(8 * e), 0, {0, 3 * e, sep, 8 * e, 11 * e, sep}},
      {__LINE__, 1, 3, {3, 2}, static_cast<int>(3 * e), 0, {0, e, 2 * e, sep, 3 * e, 4 * e, 5 * e, sep}},
      {__LINE__, 0, 1, {1, 3}, static_cast<int>(-2 * e), 4 * e, {4 * e, sep, 2 * e, sep, 0, sep}},  // bottom-up
      {__LINE__, 0, 2, {0, 2}, static_cast<int>(4 * e), 0, {sep, sep}},  // rows without pixels
      {__LINE__, 0, 2, {2, 0}, static_cast<int>(4 * e), 0, {}},
      {__LINE__, 0, 2, {2, 3}, 0, 0, {}},                                 // a zero stride has no rows
      {__LINE__, 0, 0, {2, 2}, static_cast<int>(4 * e), 0, {sep, sep}},   // interleaved, no samples
      {__LINE__, 1, 0, {2, 1}, static_cast<int>(4 * e), 0, {0, e, sep}},  // planar: step 1 regardless
      {__LINE__, 0, 2, {-2, 2}, static_cast<int>(4 * e), 0, {sep, sep}},  // negative sizes are empty
      {__LINE__, 0, 2, {2, -2}, static_cast<int>(4 * e), 0, {}},
      {__LINE__, 0, 2, {INT_MIN, INT_MIN}, static_cast<int>(4 * e), 0, {}},
  };
  std::vector<T> buffer(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    T* data = reinterpret_cast<T*>(reinterpret_cast<char*>(buffer.data()) + c.at);
    // Sample type 0, 8 bits and three components are passed whatever T and the samples per pixel
    // are, so none of them may affect the spacing.
    const ImageBufferInfo info = describe(ColorSpaceCode::RGB, 3, c.samplesPerPixel, {0, 1, 2}, 0, 8, c.planar);
    const Raster<T> raster(data, c.size, c.stride, info);
    EXPECT_EQ(raster.data, data);
    // Sizes are kept as given, even negative ones; only the iteration treats those as empty.
    EXPECT_EQ(raster.width, c.size.width);
    EXPECT_EQ(raster.height, c.size.height);
    EXPECT_EQ(raster.stride, c.stride);
    EXPECT_EQ(raster.info.samplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(raster.begin.row.origin.position, data);
    EXPECT_EQ(walk(raster, buffer.data()), c.visited);
  }
}

TEST(Raster, FloatRowsMoveInBytesAndPixelsInFloats) {
  std::vector<float> buffer(100);
  const ImageBufferInfo info = describe(ColorSpaceCode::CMYK, 4, 4, {0, 1, 2, 3}, SampleType::Float32, 32);
  // Three pixels of four 4-byte floats fill 48 bytes of each 100-byte row. Read as a count of
  // floats, the stride would put the second row at byte 400, where the end of all four rows
  // belongs.
  const Raster<float> raster(buffer.data(), {3, 4}, 100, info);
  EXPECT_EQ(bytesBetween(raster.begin.row.first.position, raster.begin.row.end), 48);
  EXPECT_EQ(raster.begin.row.step, 4);
  EXPECT_EQ(raster.begin.row.width, 3);
  EXPECT_EQ(bytesBetween(buffer.data(), raster.end.row.origin.position), 400);
  RowIterator<float> second = raster.begin;
  second.advance();
  EXPECT_EQ(bytesBetween(buffer.data(), second.row.origin.position), 100);
  // advance has to move the row's end along with its first pixel; an end left behind would give 48
  // - 100 = -52.
  EXPECT_EQ(bytesBetween(second.row.first.position, second.row.end), 48);
  EXPECT_EQ(second.row.first.step, 4);
  EXPECT_EQ(second.width, 3);
  EXPECT_EQ(second.stride, 100);
}

TEST(Raster, EndPositionDoesNotOverflowInt) {
  // height x stride exceeds int: the end lies 3 GB away. It is only computed, never dereferenced.
  std::vector<unsigned char> sample(1);
  const ImageBufferInfo info = describe(ColorSpaceCode::Grayscale, 1, 1, {0});
  const Raster<unsigned char> raster(sample.data(), {1, 3}, 1 << 30, info);
  // 3 x 2^30 is 3221225472, above the int limit of 2147483647. The addresses are subtracted as
  // integers because pointer subtraction is defined only within one array.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raster.end.row.origin.position) -
                reinterpret_cast<std::uintptr_t>(sample.data()),
            std::uintptr_t{3} << 30);
}

TEST(Raster, AssignmentReplacesEverything) {
  std::vector<unsigned char> first(64), second(64);
  Raster<unsigned char> raster(first.data(), {4, 4}, 16, describe(ColorSpaceCode::CMYK, 4, 4, {0, 1, 2, 3}));
  const Raster<unsigned char> replacement(second.data() + 8, {2, 3}, -4,
                                          describe(ColorSpaceCode::Grayscale, 1, 1, {0}, 0, 8, 1));
  raster = replacement;
  EXPECT_EQ(raster.data, second.data() + 8);
  EXPECT_EQ(raster.width, 2);
  EXPECT_EQ(raster.height, 3);
  EXPECT_EQ(raster.stride, -4);
  EXPECT_EQ(raster.info.colorSpace, (ColorSpace{ColorSpaceCode::Grayscale, 1}));
  // The raster holds its offsets in storage separate from the replacement's, so the two must not
  // share a pointer after assignment.
  EXPECT_NE(raster.info.sampleOffsets, replacement.info.sampleOffsets);
  EXPECT_EQ(walk(raster, second.data()), (std::vector<std::ptrdiff_t>{8, 9, -1000, 4, 5, -1000, 0, 1, -1000}));
}

TEST(Raster, NullDataHasNoRows) {
  const Raster<unsigned char> raster(nullptr, {4, 4}, 16, describe(ColorSpaceCode::Grayscale, 1, 1, {0}));
  EXPECT_TRUE(raster.begin == raster.end);
}

TEST(PixelIterator, EqualityIsByPositionOnly) {
  unsigned char samples[2];
  EXPECT_TRUE((PixelIterator<unsigned char>{samples, 1}) == (PixelIterator<unsigned char>{samples, 3}));
  EXPECT_FALSE((PixelIterator<unsigned char>{samples, 1}) == (PixelIterator<unsigned char>{samples + 1, 1}));
}

}  // namespace
}  // namespace Vornax
