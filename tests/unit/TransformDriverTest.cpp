/*
 * Runs whole transformers built around a plain pixel copier, so that the results show the driver's
 * own work. A pixel passes from the source raster through an optional source table, then the
 * window, then an optional destination table, into a byte buffer with canaries around it. The
 * tests attach buffers, set tables or a window and call transform, then compare the bytes written
 * and those left alone. They also fix the order of the checks, what a failure leaves behind and
 * what carries over between runs.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"
#include "pixel/PixelCopier.h"
#include "tests/unit/TestBuffers.h"

namespace Vornax {
namespace {

using test::describe;
using test::expectBytes;
using test::GuardedBytes;
using test::Layout;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs each typed test with byte and with float source samples; the destination is bytes in both.
template <typename S>
struct TransformDriver : ::testing::Test {
  // The description code that matches TypeParam. A raster read without a table has to carry it, or
  // configuring the copier fails.
  static constexpr int kType = test::SourceType<S>::sampleType;
};
TYPED_TEST_SUITE(TransformDriver, test::SourceTypes);

// Grey images of one row, 8 bits per sample.
ImageBufferInfo grayOf(int sampleType, int bits = 8) {
  return describe(ColorSpaceCode::Grayscale, 1, 1, {0}, sampleType, bits);
}

// A table of 8-bit or float entries, as the source type S needs.
template <typename S>
Clut tableOf(const ImageBufferInfo& info, const std::vector<double>& samples) {
  // The caller's description may name another sample type; it is overwritten in a copy so that it
  // agrees with the element type of the vector that follows.
  ImageBufferInfo typed = info;
  typed.sampleType = test::SourceType<S>::sampleType;
  return Clut(typed, test::samplesOf<S>(samples));
}

TYPED_TEST(TransformDriver, NewTransformerHasNothingAttached) {
  auto transformer = test::makeCopier<TypeParam>();
  EXPECT_THROW(transformer->transform(), NullPointerException);
}

// Fixes the order null buffers, source table, destination table, and that a failed check leaves
// the destination untouched. Each row breaks one or more conditions and names the failure expected
// to win.
TYPED_TEST(TransformDriver, ChecksRunInOrderBeforeAnythingIsWritten) {
  using S = TypeParam;
  const int t = TestFixture::kType;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2});
  // One entry is enough: the input is all zeros, so index 0 is the one looked up in the rows that
  // get through.
  const Clut rgbTable = tableOf<S>(rgb, {1, 2, 3});
  const Clut grayTable = tableOf<S>(grayOf(0), {1});
  // Destination tables are built from bytes even in the float runs, since they are matched against
  // finished destination pixels.
  const Clut byteRgbTable(rgb, std::vector<unsigned char>{1, 2, 3});
  // It names three channels because it has to agree with the table's colour space, although the
  // raster stores a single index.
  const ImageBufferInfo index = describe(ColorSpaceCode::RGB, 3, 1, {0});  // one sample a pixel
  const char* const sourceMessage = "Source raster type incompatible with lookup table";
  const char* const destinationMessage = "Destination raster type incompatible with lookup table";
  // None means that transform is expected to return normally.
  enum Expect { Null, Source, Destination, None };
  struct Case {
    int line;
    // False passes a null pointer in place of the buffer; the description is still set.
    bool destinationData, sourceData;
    ImageBufferInfo destination, source;
    // Null means that no table is attached on that side, so its raster is taken as plain samples.
    const Clut* destinationTable;
    const Clut* sourceTable;
    Expect expect;
  };
  const Case cases[] = {
      {__LINE__, false, false, index, index, &byteRgbTable, &grayTable, Null},  // the destination first
      {__LINE__, false, true, index, index, nullptr, nullptr, Null},
      {__LINE__, true, false, index, index, &byteRgbTable, &grayTable, Null},  // nulls before tables
      // Source raster unfit for its table: samplesPerPixel, sample type, colour space, channel count.
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 3, 3, {0}, 0), nullptr, &rgbTable, Source},
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 3, 1, {0}, 10), nullptr, &rgbTable, Source},
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::YIQ, 3, 1, {0}, 0), nullptr, &rgbTable, Source},
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 4, 1, {0}, 0), nullptr, &rgbTable, Source},
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 3, 1, {0}, 3), nullptr, &rgbTable, Source},
      // Both unfit: only the source is reported. An incompatible pair is never reached.
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 3, 2, {0}, 0), &byteRgbTable, &rgbTable, Source},
      {__LINE__, true, true, grayOf(0), index, nullptr, &grayTable, Source},
      // Destination raster unfit for its table.
      {__LINE__, true, true, describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}),
       describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, t), &byteRgbTable, nullptr, Destination},
      {__LINE__, true, true, describe(ColorSpaceCode::RGB, 3, 1, {0}, 10),
       describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, t), &byteRgbTable, nullptr, Destination},
      {__LINE__, true, true, grayOf(0), describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, t), &byteRgbTable, nullptr,
       Destination},
      // Fit: index sample types 0, 1 and 2 are accepted on both sides.
      {__LINE__, true, true, describe(ColorSpaceCode::RGB, 3, 1, {0}, 2), describe(ColorSpaceCode::RGB, 3, 1, {0}, 1),
       &byteRgbTable, &rgbTable, None},
      {__LINE__, true, true, rgb, describe(ColorSpaceCode::RGB, 3, 1, {0}, 2), nullptr, &rgbTable, None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto transformer = test::makeCopier<S>();
    GuardedBytes out(8);
    const std::vector<S> in(8, S(0));
    transformer->setDestination(c.destinationData ? out.data() : nullptr, {1, 1}, 8, c.destination);
    transformer->setSource(c.sourceData ? in.data() : nullptr, {1, 1}, 8, c.source);
    if (c.destinationTable) transformer->setDestinationClut(*c.destinationTable);
    if (c.sourceTable) transformer->setSourceClut(*c.sourceTable);
    try {
      transformer->transform();
      // Reached when nothing was thrown, so a row that expects a failure is caught here.
      EXPECT_EQ(c.expect, None);
    } catch (const NullPointerException&) {
      EXPECT_EQ(c.expect, Null);
    } catch (const InvalidArgumentException& e) {
      // Both table failures use the same exception type, so the text is what tells which side was
      // refused.
      EXPECT_EQ(e.what(), std::string(c.expect == Source ? sourceMessage : destinationMessage));
    }
    // Rows that succeed do write their pixel, so the untouched buffer is demanded of the failing
    // ones.
    if (c.expect != None) {
      EXPECT_EQ(out.body(), std::vector<unsigned char>(8, GuardedBytes::kCanary));
    }
    EXPECT_TRUE(out.padsIntact());
  }
}

TYPED_TEST(TransformDriver, EmptyRastersStillConfigure) {
  using S = TypeParam;
  const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, TestFixture::kType);
  for (RasterSize destinationSize : {RasterSize{2, 0}, RasterSize{2, 2}}) {
    // One side has no rows and the other has two, tried both ways round, so either empty side
    // alone must stop the writing.
    const RasterSize sourceSize = destinationSize.height == 0 ? RasterSize{2, 2} : RasterSize{2, 0};
    SCOPED_TRACE(destinationSize.height);
    auto transformer = test::makeCopier<S>();
    GuardedBytes out(12);
    const std::vector<S> in(12, S(1));
    // Grey from RGB is a pair the copier cannot handle. It has to throw although there is no row
    // to process, which shows that configuring comes before the row loop rather than inside it.
    test::attach(*transformer, out, {grayOf(0), destinationSize, 6, 0}, in, {rgb, sourceSize, 6, 0});
    EXPECT_THROW(transformer->transform(), Exception);
    test::attach(*transformer, out, {describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}), destinationSize, 6, 0}, in,
                 {rgb, sourceSize, 6, 0});
    // The same transformer works after the failed run once a matching destination is attached, and
    // it writes nothing.
    transformer->transform();
    EXPECT_EQ(out.body(), std::vector<unsigned char>(12, GuardedBytes::kCanary));
  }
}

TYPED_TEST(TransformDriver, SourceDescriptionIsCheckedOnlyAtTransform) {
  using S = TypeParam;
  // Whichever type the copier is not built for.
  const int wrong = TestFixture::kType == SampleType::UInt8 ? SampleType::Float32 : SampleType::UInt8;
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(1);
  const std::vector<S> in(1, S(9));
  // Attaching only records the description. The mismatch surfaces in transform, so a caller may
  // still replace a wrong description before running.
  EXPECT_NO_THROW(test::attach(*transformer, out, {grayOf(0), {1, 1}, 1, 0}, in, {grayOf(wrong), {1, 1}, 1, 0}));
  try {
    transformer->transform();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "PixelOperator: source buffer properties mismatch");
  }
}

TYPED_TEST(TransformDriver, ReattachingAndRepeating) {
  using S = TypeParam;
  const ImageBufferInfo gray = grayOf(TestFixture::kType);
  auto transformer = test::makeCopier<S>();
  GuardedBytes first(3), second(3);
  const std::vector<S> old = {7, 7, 7};
  const std::vector<S> in = {50, 100, 150};
  test::attach(*transformer, first, {grayOf(0), {3, 1}, 3, 0}, old, {gray, {3, 1}, 3, 0});
  // Replaces both buffers attached just before; the differing values in old would show if the
  // first source were still read.
  test::attach(*transformer, second, {grayOf(0), {3, 1}, 3, 0}, in, {gray, {3, 1}, 3, 0});
  // Width 100 on the full 8-bit range gives 77..176 for bytes, or 77.5..176.5 for floats; centring
  // on 100 then moves either to 51..150.
  transformer->setSourceRangeWidth(100.0f);
  transformer->setSourceRangeCenter(100.0f);
  transformer->transform();
  const std::vector<unsigned char> once = second.body();
  // The scale is 256 / 100 = 2.56: 50 lies below 51 and gives 0, (100 - 51) * 2.56 = 125.44 gives
  // 125 and (150 - 51) * 2.56 = 253.44 gives 253.
  EXPECT_EQ(once, expectBytes({0, 125, 253}));
  transformer->transform();  // the window is applied afresh, not on top of the last one
  EXPECT_EQ(second.body(), once);
  EXPECT_EQ(first.body(), expectBytes({-1, -1, -1}));  // only the second buffer is referred to

  // FLT_MAX withdraws the width and 0 the centre.
  transformer->setSourceRangeWidth(FLT_MAX);
  transformer->setSourceRangeCenter(0.0f);
  transformer->transform();
  // With both requests withdrawn the full range is back and samples pass unchanged, so nothing of
  // the earlier window stays in the transformer.
  EXPECT_EQ(second.body(), expectBytes({50, 100, 150}));
}

// One window request with its input row and the bytes expected from it, shared by the byte and
// float tables.
struct WindowCase {
  int line;
  // Declared depth of the source. It sets the range the window starts from: 4 bits start at 0..15,
  // 8 bits at 0..255.
  int bits;
  // FLT_MAX stands for no width request.
  float width;
  // Zero stands for no centre request, so a centre close to zero has to be asked for with a
  // fraction such as 0.5.
  float center;
  // Doubles hold both byte levels and the 32-bit levels exactly; they are converted to the sample
  // type when the case runs.
  std::vector<double> source;
  std::vector<int> expected;
};

// Lays the case's samples out as an image one row high, applies width and centre, and compares one
// output byte per sample.
template <typename S>
void runWindows(const WindowCase* begin, const WindowCase* end) {
  for (const WindowCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->line);
    auto transformer = test::makeCopier<S>();
    GuardedBytes out(c->source.size());
    const std::vector<S> in = test::samplesOf<S>(c->source);
    const RasterSize size = {static_cast<int>(in.size()), 1};
    test::attach(*transformer, out, {grayOf(0), size, size.width, 0}, in,
                 {grayOf(test::SourceType<S>::sampleType, c->bits), size, size.width, 0});
    transformer->setSourceRangeWidth(c->width);
    transformer->setSourceRangeCenter(c->center);
    transformer->transform();
    EXPECT_EQ(out.body(), expectBytes(c->expected));
    EXPECT_TRUE(out.padsIntact());
  }
}

// Inside the window the output is (sample - minimum) * 256 / width, truncated; samples below it
// give 0 and samples above it 255. With [63, 190], sample 100 gives 37 * 2 = 74 and 190 gives 254,
// while 191 is already outside and gives 255.
TEST(TransformDriver, ByteSourceWindows) {
  // Level 50 in [0, 99] ideally gives 50 * 2.56 = 128, but 2.56 has no exact binary form. A
  // product just short of 128 truncates to the 127 expected here, so changing the precision or
  // order of the arithmetic can shift such a byte.
  const WindowCase cases[] = {
      {__LINE__, 8, FLT_MAX, 0.0f, {0, 100, 255}, {0, 100, 255}},
      {__LINE__, 8, 128.0f, 0.0f, {62, 63, 100, 190, 191}, {0, 0, 74, 254, 255}},  // [63, 190], scale 2
      {__LINE__, 8, 100.0f, 100.0f, {50, 51, 100, 150, 151, 152}, {0, 0, 125, 253, 255, 255}},
      {__LINE__, 8, 100.9f, 100.9f, {50, 51, 100, 150, 151, 152}, {0, 0, 125, 253, 255, 255}},  // truncated
      {__LINE__, 8, 100.0f, 0.5f, {0, 50, 99, 100}, {0, 127, 253, 255}},   // centre 0: slides to [0, 99]
      {__LINE__, 8, 100.0f, -0.0f, {76, 77, 176, 177}, {0, 0, 253, 255}},  // -0 is no centre: [77, 176]
      {__LINE__, 8, 100.0f, kNaN, {76, 77, 176, 177}, {0, 0, 253, 255}},   // nor is NaN
      {__LINE__, 8, 100.0f, 1e30f, {155, 156, 255}, {0, 0, 253}},          // saturates to 255: [156, 255]
      {__LINE__, 8, 100.0f, -kInf, {0, 99, 100}, {0, 253, 255}},           // saturates to 0: [0, 99]
      {__LINE__, 8, kNaN, 0.0f, {0, 100, 255}, {0, 100, 255}},             // a NaN width is no request
      {__LINE__, 8, kInf, 0.0f, {0, 100, 255}, {0, 100, 255}},             // saturates to 256
      {__LINE__, 8, 3e9f, 0.0f, {0, 100, 255}, {0, 100, 255}},
      {__LINE__, 8, -kInf, 0.0f, {125, 126, 127}, {0, 0, 255}},  // saturates to 1: [126, 126], scale 256
      {__LINE__, 8, 0.9f, 0.0f, {125, 126, 127}, {0, 0, 255}},
      {__LINE__, 4, 100.0f, 0.0f, {0, 15, 99, 100}, {0, 38, 253, 255}},  // wider than 4 bits: [0, 99]
  };
  runWindows<unsigned char>(std::begin(cases), std::end(cases));
}

// The same mapping without truncating the samples or the window's ends: 100 in [63.5, 190.5] gives
// 36.5 * 2 = 73, where the byte source gives 74. Without a window, samples beyond 0..255 are
// clamped.
TEST(TransformDriver, FloatSourceWindows) {
  // Width 0 leaves minimum 127.5 above maximum 126.5. A sample below the minimum gives 0 and
  // anything else lies above the maximum, so 127 gives 0 and 127.5 gives 255 without a division by
  // the width being visible.
  const WindowCase cases[] = {
      {__LINE__, 8, FLT_MAX, 0.0f, {0, 100, 255, 300, -1}, {0, 100, 255, 255, 0}},
      {__LINE__, 8, 128.0f, 0.0f, {63.5, 100, 190, 190.5, 191}, {0, 73, 253, 254, 255}},  // [63.5, 190.5]
      {__LINE__, 8, 100.0f, 100.0f, {50, 51, 100, 150, 151, 152}, {0, 0, 125, 253, 255, 255}},
      {__LINE__, 8, 100.0f, 0.5f, {-49, 0, 50, 51}, {0, 125, 253, 255}},  // [-49, 50]: below zero
      {__LINE__, 8, 100.0f, kNaN, {77.5, 176.5}, {0, 253}},               // a NaN centre is not applied
      {__LINE__, 8, 0.0f, 0.0f, {127, 127.5, 200}, {0, 255, 255}},        // empty window: a threshold
      {__LINE__, 8, -3.0f, 0.0f, {127, 127.5, 200}, {0, 255, 255}},
      {__LINE__, 8, kNaN, 0.0f, {0, 100, 255}, {0, 100, 255}},
      // A centre alone on a 32-bit source: 2^32 + 1 levels about 5, without wrapping.
      {__LINE__, 32, FLT_MAX, 5.0f, {-2147483648.0, 0, 2147483648.0}, {0, 128, 255}},
  };
  runWindows<float>(std::begin(cases), std::end(cases));
}

// An 8-bit or float index per pixel into a table of RGB entries stored blue, green, red.
TYPED_TEST(TransformDriver, ExpandsSourceIndices) {
  using S = TypeParam;
  std::vector<double> entries;
  // The offsets {2, 1, 0} read each entry backwards, so entry i means red i, green 255 - i, blue i
  // / 2 in whole numbers. 201 entries make 200 the last valid index.
  for (int i = 0; i < 201; ++i) entries.insert(entries.end(), {double(i / 2), double(255 - i), double(i)});
  const Clut table = tableOf<S>(describe(ColorSpaceCode::RGB, 3, 3, {2, 1, 0}), entries);
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(16);
  // The raster starts at element 2 and steps by -2, so {7, 9} is the top row and {200, 0} the
  // second.
  const std::vector<S> in = {200, 0, 7, 9};
  transformer->setSourceClut(table);
  // Bottom-up source rows of two indices; 4-byte destination pixels.
  test::attach(*transformer, out, {describe(ColorSpaceCode::RGB, 3, 4, {0, 1, 2}), {2, 2}, 8, 0}, in,
               {describe(ColorSpaceCode::RGB, 3, 1, {0}), {2, 2}, -2, 2});
  transformer->transform();
  // Index 7 expands to 7, 248, 3. The fourth byte of each destination pixel belongs to no channel
  // and must keep its canary.
  EXPECT_EQ(out.body(), expectBytes({7, 248, 3, -1, 9, 246, 4, -1, 200, 55, 100, -1, 0, 255, 0, -1}));
  EXPECT_TRUE(out.padsIntact());
}

// An index is truncated towards zero before it is checked against the four entries, so -0.7 means
// entry 0 and 3.99 entry 3, while -1 and 4 are refused.
TEST(TransformDriver, FloatIndicesTruncateAndOutOfRangeOnesAreRejected) {
  const Clut table(describe(ColorSpaceCode::Grayscale, 1, 1, {0}, SampleType::Float32),
                   std::vector<float>{10, 20, 30, 40});
  struct Case {
    int line;
    std::vector<float> indices;
    std::vector<int> expected;
    bool throws;
  };
  // 3e9, the infinities and NaN have no int value, so they must be refused before a conversion
  // that C++ leaves undefined. Pixels ahead of the bad index are already written; the bad one and
  // those after it keep their canaries.
  const Case cases[] = {
      {__LINE__, {2.9f, -0.7f, 3.99f, 1.0f}, {30, 10, 40, 20}, false},
      {__LINE__, {1.0f, 0.0f, kNaN, 1.0f}, {20, 10, -1, -1}, true},
      {__LINE__, {1.0f, 3e9f, 1.0f, 1.0f}, {20, -1, -1, -1}, true},
      {__LINE__, {1.0f, 2.0f, -3e9f, 1.0f}, {20, 30, -1, -1}, true},
      {__LINE__, {kInf, 2.0f, 2.0f, 1.0f}, {-1, -1, -1, -1}, true},
      {__LINE__, {-1.0f, 2.0f, 2.0f, 1.0f}, {-1, -1, -1, -1}, true},
      {__LINE__, {4.0f, 2.0f, 2.0f, 1.0f}, {-1, -1, -1, -1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto transformer = test::makeCopier<float>();
    GuardedBytes out(4);
    transformer->setSourceClut(table);
    // The raster is described with sample type 0 although the buffer holds floats: with a source
    // table attached the description is that of an index, and the table states the type of the
    // samples.
    test::attach(*transformer, out, {grayOf(0), {4, 1}, 4, 0}, c.indices, {grayOf(0), {4, 1}, 4, 0});
    try {
      transformer->transform();
      EXPECT_FALSE(c.throws);
    } catch (const InvalidArgumentException& e) {
      EXPECT_TRUE(c.throws) << e.what();
      // Finding the text at position 0 is a prefix test: the failure has to come from the table
      // lookup and not from one of the earlier checks.
      EXPECT_EQ(std::string(e.what()).rfind("Clut:", 0), 0u) << e.what();
    }
    EXPECT_EQ(out.body(), expectBytes(c.expected));
  }
}

// Each RGB pixel is replaced by the index of the nearest table entry, so three source samples
// become one destination byte.
TYPED_TEST(TransformDriver, MatchesDestinationColours) {
  using S = TypeParam;
  // RGB entries stored x, blue, green, red: the scratch pixel needs all four samples.
  const Clut table(describe(ColorSpaceCode::RGB, 3, 4, {3, 2, 1}),
                   std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 9, 100, 100, 100});
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(6);
  // Read through the offsets, the entries are black, red, blue and grey 100; the leading 9 belongs
  // to no channel and must not count. 40, 40, 40 is 40 from black and 60 from the grey in each
  // channel, hence index 0.
  const std::vector<S> in = {250, 5, 5, 0, 0, 0, 90, 110, 100, 5, 5, 240, 40, 40, 40, 1, 2, 3};
  transformer->setDestinationClut(table);
  test::attach(*transformer, out, {describe(ColorSpaceCode::RGB, 3, 1, {0}), {3, 2}, 3, 0}, in,
               {describe(ColorSpaceCode::RGB, 3, 3, {0, 1, 2}, TestFixture::kType), {3, 2}, 9, 0});
  transformer->transform();
  EXPECT_EQ(out.body(), expectBytes({1, 0, 3, 2, 0, 0}));
  EXPECT_TRUE(out.padsIntact());
}

TYPED_TEST(TransformDriver, StoresTheLowEightBitsOfAMatchedIndex) {
  using S = TypeParam;
  // The vector starts out all zero, so entries 0 to 299 are equally far from 200.
  std::vector<unsigned char> entries(301);
  entries[300] = 200;  // only entry 300 is near 200
  const Clut table(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), entries);
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(2);
  const std::vector<S> in = {200, 0};
  transformer->setDestinationClut(table);
  test::attach(*transformer, out, {grayOf(0), {2, 1}, 2, 0}, in, {grayOf(TestFixture::kType), {2, 1}, 2, 0});
  transformer->transform();
  // The matched index 300 does not fit a byte: 300 - 256 = 44 is stored, with no exception. A
  // table of more than 256 entries therefore gives ambiguous output.
  EXPECT_EQ(out.body(), expectBytes({44, 0}));
}

// Uses both tables and a window together, which fixes their order: expand the index, apply the
// window to the expanded level, then match the result.
TYPED_TEST(TransformDriver, ExpandsThenMatchesEveryPixel) {
  using S = TypeParam;
  const Clut source = tableOf<S>(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), {0, 60, 130, 255});
  const Clut destination(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), std::vector<unsigned char>{255, 128, 0, 64});
  auto transformer = test::makeCopier<S>();
  GuardedBytes out(10);
  const std::vector<S> in = {0, 1, 1, 2, 3, 3, 1, 0};
  transformer->setSourceClut(source);
  transformer->setDestinationClut(destination);
  // Window 128 on the entries' levels: [63, 190] (8-bit) or [63.5, 190.5] (float), scale 2.
  transformer->setSourceRangeWidth(128.0f);
  test::attach(*transformer, out, {grayOf(0), {5, 2}, 5, 0}, in, {grayOf(0), {4, 2}, 4, 0});
  transformer->transform();
  // 0 -> 0 -> 2; 60 -> 0 -> 2; 130 -> 134 or 133 -> 1; 255 -> 255 -> 0.
  const std::vector<unsigned char> expected = expectBytes({2, 2, 2, 1, -1, 0, 0, 2, 2, -1});
  EXPECT_EQ(out.body(), expected);
  EXPECT_TRUE(out.padsIntact());

  // The transformer held copies: destroying it leaves the buffers and tables as they were.
  transformer.reset();
  EXPECT_EQ(out.body(), expected);
  EXPECT_EQ(in, (std::vector<S>{0, 1, 1, 2, 3, 3, 1, 0}));
  const unsigned char sample = 60;
  // Asks the caller's own table: 60 is 4 away from 64 at index 3 and 60 away from 0 at index 2.
  EXPECT_EQ(destination.getIndex(&sample), 3);
  const S* entry = nullptr;
  // getEntry hands back a pointer to the entry through its second argument.
  source.getEntry(2, entry);
  EXPECT_EQ(*entry, S(130));
}

// No rollback: a failure at the third pixel of the second row leaves what came before written.
TYPED_TEST(TransformDriver, FailureMidRowKeepsEarlierPixels) {
  using S = TypeParam;
  const Clut source = tableOf<S>(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), {0, 255});
  const Clut destination(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), std::vector<unsigned char>{0, 255});
  // Runs the failure through both ways of writing a pixel: the expanded level stored directly, and
  // the matched index stored instead.
  for (bool match : {false, true}) {
    SCOPED_TRACE(match);
    auto transformer = test::makeCopier<S>();
    GuardedBytes out(8);
    // Index 5 is beyond the two-entry table. It is the seventh pixel, so six bytes are written
    // before the lookup throws.
    const std::vector<S> in = {1, 0, 1, 0, 0, 1, 5, 1};
    transformer->setSourceClut(source);
    if (match) transformer->setDestinationClut(destination);
    test::attach(*transformer, out, {grayOf(0), {4, 2}, 4, 0}, in, {grayOf(0), {4, 2}, 4, 0});
    EXPECT_THROW(transformer->transform(), InvalidArgumentException);
    // With matching, the levels 0 and 255 turn back into the indices 0 and 1; without it the
    // levels themselves are stored.
    EXPECT_EQ(out.body(),
              match ? expectBytes({1, 0, 1, 0, 0, 1, -1, -1}) : expectBytes({255, 0, 255, 0, 0, 255, -1, -1}));
  }
}

TYPED_TEST(TransformDriver, RowWidthZeroInEveryTableCase) {
  using S = TypeParam;
  const Clut source = tableOf<S>(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), {0, 255});
  const Clut destination(describe(ColorSpaceCode::Grayscale, 1, 1, {0}), std::vector<unsigned char>{0, 255});
  // The number is read as two bits: 1 attaches the source table, 2 the destination table, so 0 to
  // 3 covers each combination.
  for (int tables = 0; tables < 4; ++tables) {
    SCOPED_TRACE(tables);
    auto transformer = test::makeCopier<S>();
    GuardedBytes out(2);
    const std::vector<S> in = {1, 1};
    if (tables & 1) transformer->setSourceClut(source);
    if (tables & 2) transformer->setDestinationClut(destination);
    // With a source table the raster holds indices and takes an index type; without one the
    // description has to state the copier's own sample type.
    const ImageBufferInfo from = grayOf((tables & 1) ? SampleType::UInt8 : TestFixture::kType);
    // The destination has two rows of no pixels against a source one pixel wide, so the row loop
    // runs with a width of zero and must write nothing.
    test::attach(*transformer, out, {grayOf(0), {0, 2}, 1, 0}, in, {from, {1, 2}, 1, 0});
    transformer->transform();
    EXPECT_EQ(out.body(), expectBytes({-1, -1}));
  }
}

}  // namespace
}  // namespace Vornax
