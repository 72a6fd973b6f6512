/*
 * Pins down the value types under contract/: how a buffer description owns its list of sample
 * positions, how colour spaces compare, what text exceptions carry, and how many bytes a stored
 * pixel takes. Descriptions mostly come from test::describe, and their positions are compared
 * through offsetsOf. Copies are tested by altering the source afterwards, so storage shared by
 * mistake shows up as a changed value. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;

// Lets position lists be compared by content, since deep copies have different pointers. A null
// pointer with count 0 gives an empty vector.
std::vector<int> offsetsOf(const ImageBufferInfo& info) {
  return std::vector<int>(info.sampleOffsets, info.sampleOffsets + info.sampleOffsetCount);
}

TEST(ImageBufferInfo, DefaultIsEmpty) {
  const ImageBufferInfo info;
  EXPECT_EQ(info.planar, 0);
  EXPECT_EQ(info.colorSpace, (ColorSpace{0, 0}));
  EXPECT_EQ(info.bitsPerSample, 0);
  EXPECT_EQ(info.samplesPerPixel, 0);
  EXPECT_EQ(info.sampleOffsetCount, 0);
  EXPECT_EQ(info.sampleOffsets, nullptr);
  EXPECT_EQ(info.sampleType, 0);

  // Hosts read the members directly, in this order.
  const char* const at[] = {
      reinterpret_cast<const char*>(&info.planar),
      reinterpret_cast<const char*>(&info.colorSpace),
      reinterpret_cast<const char*>(&info.bitsPerSample),
      reinterpret_cast<const char*>(&info.samplesPerPixel),
      reinterpret_cast<const char*>(&info.sampleOffsetCount),
      reinterpret_cast<const char*>(&info.sampleOffsets),
      reinterpret_cast<const char*>(&info.reserved),
      reinterpret_cast<const char*>(&info.sampleType),
  };
  // Strictly rising addresses prove the order only; member sizes and the padding between them are
  // not checked. The loop starts at 1 because each address is compared with the one before it.
  for (std::size_t i = 1; i < sizeof at / sizeof at[0]; ++i) EXPECT_LT(at[i - 1], at[i]) << i;
}

TEST(ImageBufferInfo, CopiesAreDeepAndIndependent) {
  ImageBufferInfo original = describe(ColorSpaceCode::CMYK, 4, 5, {3, 2, 1, 0}, SampleType::Float32, 32, 1);
  original.reserved = 7;

  ImageBufferInfo copy(original);
  // Starts with five positions, so the assignment has to replace a longer list and its count, not
  // just fill an unset one.
  ImageBufferInfo assigned = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2, 5, 6});
  assigned = original;
  for (const ImageBufferInfo* info : {&copy, &assigned}) {
    EXPECT_NE(info->sampleOffsets, original.sampleOffsets);
    EXPECT_EQ(offsetsOf(*info), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(info->planar, 1);
    EXPECT_EQ(info->colorSpace, (ColorSpace{ColorSpaceCode::CMYK, 4}));
    EXPECT_EQ(info->bitsPerSample, 32);
    EXPECT_EQ(info->samplesPerPixel, 5);
    EXPECT_EQ(info->reserved, 7);
    EXPECT_EQ(info->sampleType, SampleType::Float32);
  }

  original.setSampleOffsets({9});
  EXPECT_EQ(offsetsOf(copy), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(offsetsOf(assigned), (std::vector<int>{3, 2, 1, 0}));

  // Both sides are one object here: an operator= that released its old array before copying from
  // it would lose the positions.
  const ImageBufferInfo& self = assigned;
  assigned = self;  // self-assignment keeps the positions
  EXPECT_EQ(offsetsOf(assigned), (std::vector<int>{3, 2, 1, 0}));

  assigned = ImageBufferInfo();
  EXPECT_EQ(assigned.sampleOffsetCount, 0);
  EXPECT_EQ(assigned.sampleOffsets, nullptr);
}

TEST(ImageBufferInfo, SetSampleOffsetsReplacesTheList) {
  ImageBufferInfo info;
  info.setSampleOffsets({4, 0, 2});
  EXPECT_EQ(offsetsOf(info), (std::vector<int>{4, 0, 2}));
  info.setSampleOffsets({});
  EXPECT_EQ(info.sampleOffsetCount, 0);
  EXPECT_EQ(info.sampleOffsets, nullptr);
}

// Codes 0, 1, 2 and 10 have a size; the other cases probe their neighbours, where 0 bytes marks an
// unknown type. Code that multiplies by the result has to allow for that 0.
TEST(ImageBufferInfo, BytesPerSampleByType) {
  struct Case {
    int line;
    int sampleType;
    int bytes;
  };
  const Case cases[] = {
      {__LINE__, 0, 1}, {__LINE__, 1, 2},  {__LINE__, 2, 4}, {__LINE__, 10, 4},
      {__LINE__, 3, 0}, {__LINE__, -1, 0}, {__LINE__, 9, 0}, {__LINE__, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ImageBufferInfo info;
    info.sampleType = c.sampleType;
    EXPECT_EQ(info.bytesPerSample(), c.bytes);
  }
}

TEST(ColorSpace, EqualityComparesCodeAndChannelCount) {
  static_assert(std::is_aggregate<ColorSpace>::value, "ColorSpace is a plain record");
  const ColorSpace rgb{ColorSpaceCode::RGB, 3};
  EXPECT_TRUE(rgb == (ColorSpace{0, 3}));
  EXPECT_FALSE(rgb == (ColorSpace{0, 4}));
  EXPECT_FALSE(rgb == (ColorSpace{ColorSpaceCode::YIQ, 3}));
  EXPECT_TRUE(rgb != (ColorSpace{0, 1}));
}

TEST(Exception, MessagesAndHierarchy) {
  // Static storage, because Exception keeps the pointer and not the text: a message buffer has to
  // outlive the exception.
  static const char message[] = "Clut: something";
  const Exception plain(message);
  EXPECT_EQ(plain.what(), message);  // the pointer itself is kept

  const InvalidArgumentException invalid("Attempt to set range with min > max.");
  const Exception& asBase = invalid;
  EXPECT_STREQ(asBase.what(), "Attempt to set range with min > max.");

  const NullPointerException null;
  ASSERT_NE(null.what(), nullptr);
  EXPECT_STREQ(null.what(), "NullPointerException");
  EXPECT_NE(Exception(nullptr).what(), nullptr);

  try {
    throw InvalidArgumentException("thrown by value");
  } catch (const Exception& e) {
    // Copying through the base type slices off the derived part, so the message has to live in
    // Exception itself to survive.
    const Exception copy = e;
    EXPECT_STREQ(copy.what(), "thrown by value");
  }
  static_assert(std::is_base_of<std::exception, Exception>::value, "");
  static_assert(std::is_base_of<Exception, NullPointerException>::value, "");
}

// The sample count is the largest of samplesPerPixel, channelCount and the highest position plus
// one, then multiplied by the bytes of a sample. Positions {0, 6, 2} need 6 + 1 = 7 bytes, and
// three float samples 3 * 4 = 12. An unknown type counts as 1 byte here although bytesPerSample
// returns 0 for it.
TEST(Pixel, StorageCoversEveryNamedPosition) {
  struct Case {
    int line;
    ImageBufferInfo info;
    std::size_t bytes;
  };
  const Case cases[] = {
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}), 3},
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 4, {0, 1, 2}), 4},       // padding sample
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {0, 6, 2}), 7},       // a position past samplesPerPixel
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 1, {0}), 3},             // at least channelCount samples
      {__LINE__, describe(ColorSpaceCode::RGB, 3, 3, {2, 1, 0}, 10), 12},  // float samples
      {__LINE__, describe(ColorSpaceCode::Grayscale, 0, 0, {}), 1},        // never empty
      {__LINE__, describe(ColorSpaceCode::Grayscale, 1, 1, {0}, 42), 1},   // unknown type: 1 byte a sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Pixel::storageSize(c.info), c.bytes);
  }
}

TEST(Pixel, CopiesSamplesAndDescription) {
  ImageBufferInfo info = describe(ColorSpaceCode::RGB, 3, 3, {0, 4, 2});
  std::vector<unsigned char> source = {1, 2, 3, 4, 5};
  Pixel pixel(source.data(), info);
  // Overwrites the source in place, so a Pixel that merely pointed at it would now read zeros.
  // Position 4 is the highest named, which is why five samples are copied for a three-channel
  // pixel.
  source.assign(5, 0);
  info.setSampleOffsets({1});
  EXPECT_EQ(std::vector<unsigned char>(pixel.samples, pixel.samples + 5), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  EXPECT_EQ(offsetsOf(pixel.info), (std::vector<int>{0, 4, 2}));
}

}  // namespace
}  // namespace Vornax
