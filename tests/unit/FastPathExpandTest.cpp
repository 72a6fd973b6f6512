/*
 * Checks transforms whose source holds indices into a colour table, comparing the bytes written by
 * transform() with a reference. The broad test gives Comparison random tables and indices, and
 * Comparison runs the plain transformRow loop over the same source. The bad-index and in-place
 * cases drive a ColorSpaceTransformer themselves, and the narrow-source case works out its
 * expected bytes straight from the table. Except in place, destinations start filled with 0xA5, so
 * a stray write shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 3};
// Channels 0, 1 and 2 sit at positions 1, 3 and 0 of a five-sample pixel; positions 2 and 4 belong
// to no channel.
const Side rgbPadded = {ColorSpaceCode::RGB, 3, {1, 3, 0}, 5};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}, 1};
const Side grayPadded = {ColorSpaceCode::Grayscale, 1, {1}, 2};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}, 4};
const Side kcmyPadded = {ColorSpaceCode::CMYK, 4, {2, 3, 4, 1}, 5};
const Side yiq = {ColorSpaceCode::YIQ, 3, {0, 1, 2}, 3};
const Side yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}, 4};

template <typename S>
std::vector<S> randomEntries(const Side& side, int entries, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<S> samples(static_cast<std::size_t>(entries) * side.samplesPerPixel);
  // Float entries include NaN, infinities and huge magnitudes, so fast and plain rows must agree
  // on those too. Samples outside the named channels are filled as well.
  for (S& s : samples) s = randomSample<S>(random);
  return samples;
}

// Indices inside a table of `entries`; float indices carry fractions and -0.5, which truncate inside too.
template <typename S>
S randomIndex(std::mt19937& random, int entries) {
  const int index = static_cast<int>(random() % static_cast<unsigned>(entries));
  if constexpr (std::is_same<S, unsigned char>::value) {
    // With 300 entries, index 299 wraps to 43, still inside the table; 8-bit sources therefore
    // never reach entries past 255.
    return static_cast<S>(index);
  } else {
    const unsigned kind = random() % 8;
    if (kind == 0) return -0.5f;
    return static_cast<float>(index) + (kind == 1 ? 0.75f : 0.0f);
  }
}

template <typename S>
class FastPathExpandTest : public ::testing::Test {};
TYPED_TEST_SUITE(FastPathExpandTest, SourceTypes);

// Runs one operator over each table case and a set of random shapes. Every pixel of the source
// raster is a single index; the entries have the layout of `from` and the raster's own sample
// type. With `match` set, the converted colour is also looked up in a destination table, and the
// destination gets one index per pixel.
template <typename Imp, typename S>
void compareExpanded(const Side& to, const Side& from, unsigned seed) {
  struct TableCase {
    int line;
    int entries;
    bool match;
    Window window;
  };
  const TableCase cases[] = {
      {__LINE__, 256, false, {}},       {__LINE__, 17, false, {}},      {__LINE__, 1, false, {}},
      {__LINE__, 300, false, {}},       {__LINE__, 256, true, {}},      {__LINE__, 5, true, {}},
      {__LINE__, 256, false, {60, 90}}, {__LINE__, 40, true, {60, 90}},
  };
  int i = 0;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Cases written on the same line of the list share c.line and therefore their shapes; the
    // running i still gives each its own entries and indices.
    for (const Shape& shape : randomShapes(scaled(200000), seed + c.line, sizeof(S))) {
      Comparison<Imp, S> comparison;
      comparison.to = to;
      comparison.from = from;
      comparison.palette = c.match ? Palette::both : Palette::expand;
      comparison.sourceTable = Clut(describe(from, sampleTypeOf<S>(), 0), randomEntries<S>(from, c.entries, seed + i));
      // 256 entries keep every matched index within the single byte a destination pixel has.
      if (c.match)
        comparison.destinationTable =
            Clut(describe(to, SampleType::UInt8, 0), randomEntries<unsigned char>(to, 256, seed + i));
      comparison.window = c.window;
      comparison.shape = shape;
      // The + 1 makes up for the integer division, so there are more than four pixels per entry:
      // 256 entries at width 10 take 1024 / 10 + 1 = 103 rows, or 1030 pixels.
      comparison.shape.height =
          std::max(shape.height, 4 * c.entries / shape.width + 1);  // enough pixels to convert the table
      comparison.run(seed + i++, [&](std::size_t, std::mt19937& random) { return randomIndex<S>(random, c.entries); });
      // FAIL() inside run() only leaves run(), so the loop has to stop itself after the first
      // mismatch.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every operator, through tables small and large, with and without a destination table and a
// window; padded destinations show that positions the operator leaves alone stay untouched.
TYPED_TEST(FastPathExpandTest, ConvertedEntriesGiveThePlainBytes) {
  using S = TypeParam;
  compareExpanded<IdentityImp, S>(rgbPadded, rgb, 1);
  compareExpanded<IdentityImp, S>(gray, gray, 2);
  compareExpanded<CMYKtoRGBFactoryImp, S>(rgbPadded, kcmyPadded, 3);
  compareExpanded<RGBtoGrayscaleFactoryImp, S>(grayPadded, rgb, 4);
  compareExpanded<GrayscaleToRGBFactoryImp, S>(rgbPadded, gray, 5);
  compareExpanded<YIQtoRGBFactoryImp, S>(rgb, yiq, 6);
  compareExpanded<YIQKtoRGBFactoryImp, S>(rgbPadded, yiqk, 7);
  compareExpanded<YIQKtoCMYKFactoryImp, S>(kcmyPadded, yiqk, 8);
}

// Converts `width` x `height` indices of a 20-entry table, the one at `at` being `bad`, through the
// transform and through the plain row loop into a destination of canaries; expects the plain loop's
// message and bytes from both.
template <typename Imp, typename S>
void expectPlainStop(const Side& to, const Side& from, int width, int height, int at, S bad) {
  using Transformer = ColorSpaceTransformer<typename Imp::template Operator<unsigned char, S>>;
  const int entries = 20;
  const Clut table(describe(from, sampleTypeOf<S>(), 0), randomEntries<S>(from, entries, 11));
  std::mt19937 random(static_cast<unsigned>(at));
  std::vector<S> source(static_cast<std::size_t>(width) * height);
  for (S& s : source) s = randomIndex<S>(random, entries);
  // Placed after the random fill, whose indices are all inside the table, so this is the only one
  // that can raise the exception.
  source[static_cast<std::size_t>(at)] = bad;
  ImageBufferInfo sourceInfo = describe(from, SampleType::UInt8, 0);
  // The info keeps the colour space of the entries, but one sample per pixel makes each element an
  // index.
  sourceInfo.samplesPerPixel = 1;
  const ImageBufferInfo destinationInfo = describe(to, SampleType::UInt8, 0);
  const int stride = static_cast<int>(width * sizeof(S)), destinationStride = width * to.samplesPerPixel;
  std::vector<unsigned char> fast(static_cast<std::size_t>(destinationStride) * height, 0xA5), plain = fast;

  Transformer transformer;
  transformer.setSource(source.data(), {width, height}, stride, sourceInfo);
  transformer.setSourceClut(table);
  transformer.setDestination(fast.data(), {width, height}, destinationStride, destinationInfo);
  std::string fastMessage, plainMessage;
  try {
    transformer.transform();
  } catch (const InvalidArgumentException& e) {
    fastMessage = e.what();
  }
  // Only the destination changes: the plain loop reads the same indices through the same table.
  // The iterators below are fetched after this call so that they walk the new buffer.
  transformer.setDestination(plain.data(), {width, height}, destinationStride, destinationInfo);
  try {
    RowIterator<unsigned char> d = transformer.destinationRaster.begin;
    RowIterator<S> s = transformer.sourceRaster.begin;
    for (; d != transformer.destinationRaster.end && s != transformer.sourceRaster.end; d.advance(), s.advance())
      transformer.transformRow(d.row, s.row);
  } catch (const InvalidArgumentException& e) {
    plainMessage = e.what();
  }
  // Checking the literal text first matters: if neither run threw, both messages would be empty
  // and the next comparison would pass.
  EXPECT_EQ(fastMessage, "Clut: index outside the table");
  EXPECT_EQ(fastMessage, plainMessage);
  // Reports one position instead of printing both buffers. The search ends because the vectors
  // have equal size and are known to differ; byte 3001 at 3 bytes per pixel is pixel 1000.
  if (fast != plain) {
    std::size_t byte = 0;
    while (fast[byte] == plain[byte]) ++byte;
    ADD_FAILURE() << "first differing byte " << byte << " (pixel " << byte / to.samplesPerPixel << "): fast "
                  << int(fast[byte]) << ", plain " << int(plain[byte]);
  }
}

// An index outside the table stops the transform where the plain loop stops, with its message,
// every earlier pixel converted and nothing after it written. Rows are checked a chunk of 256
// pixels at a time, so the bad index also sits at each chunk's first and last pixel of a middle
// row, and at the image's last pixel, for destinations of 3 bytes (packed, written 4 bytes at a
// time), of 3 bytes in 4, of 4 bytes and of 1.
TYPED_TEST(FastPathExpandTest, IndexOutsideTheTableStopsWhereThePlainLoopStops) {
  using S = TypeParam;
  using Run = void (*)(const Side&, const Side&, int, int, int, S);
  const Run cmykToRgb = &expectPlainStop<CMYKtoRGBFactoryImp, S>, copy = &expectPlainStop<IdentityImp, S>,
            rgbToGray = &expectPlainStop<RGBtoGrayscaleFactoryImp, S>;
  const Side rgbInFour = {ColorSpaceCode::RGB, 3, {0, 1, 2}, 4};
  // Valid indices are 0 to 19, so 20 is the first one outside.
  const S outside = static_cast<S>(20);
  struct BadIndex {
    int line;
    int at;
    S value;
  };
  const int narrow = 97;
  // Positions are row * 97 + column; 299 * 97 + 96 = 29099 is the last pixel of the 97 by 300
  // image. Float sources swap some values for -1, NaN and infinity. -1 is needed because anything
  // between -1 and 0 truncates to the valid index 0.
  const BadIndex scattered[] = {
      {__LINE__, 150 * narrow + 40, outside},
      {__LINE__, 299 * narrow + 96, static_cast<S>(255)},
      {__LINE__, 200 * narrow, std::is_same<S, float>::value ? static_cast<S>(-1.0f) : static_cast<S>(21)},
      {__LINE__, 100 * narrow + 7, std::is_same<S, float>::value ? static_cast<S>(std::nanf("")) : static_cast<S>(22)},
      {__LINE__, 250 * narrow + 1,
       std::is_same<S, float>::value ? static_cast<S>(std::numeric_limits<float>::infinity()) : static_cast<S>(23)},
  };
  for (const BadIndex& c : scattered) {
    SCOPED_TRACE(c.line);
    cmykToRgb(rgb, cmyk, narrow, 300, c.at, c.value);
  }

  struct Destination {
    int line;
    Run run;
    Side to, from;
  };
  const Destination destinations[] = {
      {__LINE__, cmykToRgb, rgb, cmyk},
      {__LINE__, cmykToRgb, rgbInFour, cmyk},
      {__LINE__, copy, cmyk, cmyk},
      {__LINE__, rgbToGray, gray, rgb},
  };
  const int width = 1000, height = 3;
  // Row 1 covers pixels 1000 to 1999. Pixels 1255 and 1256 lie on either side of its first chunk
  // boundary, 1511 and 1512 on either side of the second, and 1999 ends the last chunk, which has
  // only 1000 - 768 = 232 pixels.
  const int edges[] = {0, width, width + 255, width + 256, width + 511, width + 512, 2 * width - 1, height * width - 1};
  for (const Destination& d : destinations) {
    SCOPED_TRACE(d.line);
    for (const int at : edges) {
      SCOPED_TRACE(::testing::Message() << "bad index at pixel " << at);
      d.run(d.to, d.from, width, height, at, outside);
    }
  }
}

// A source narrower than the destination: bytes past its last pixel are not the transform's to touch.
TEST(FastPathExpandTest, NarrowerSourceLeavesTheRestOfTheRow) {
  using Transformer = ColorSpaceTransformer<IdentityImp::Operator<unsigned char, unsigned char>>;
  const int sourceWidth = 61, destinationWidth = 100, height = 64;
  std::mt19937 random(9);
  // With 256 entries, any random byte is a valid index.
  std::vector<unsigned char> entries(256 * 3), indices(static_cast<std::size_t>(sourceWidth) * height);
  for (unsigned char& e : entries) e = static_cast<unsigned char>(random());
  for (unsigned char& i : indices) i = static_cast<unsigned char>(random());
  ImageBufferInfo sourceInfo = describe(rgb, SampleType::UInt8, 0);
  sourceInfo.samplesPerPixel = 1;
  const ImageBufferInfo destinationInfo = describe(rgb, SampleType::UInt8, 0);
  std::vector<unsigned char> fast(static_cast<std::size_t>(destinationWidth) * height * 3, 0xA5), plain = fast;
  Transformer transformer;
  transformer.setSourceClut(Clut(describe(rgb, SampleType::UInt8, 0), entries));
  transformer.setSource(indices.data(), {sourceWidth, height}, sourceWidth, sourceInfo);
  transformer.setDestination(fast.data(), {destinationWidth, height}, destinationWidth * 3, destinationInfo);
  transformer.transform();
  // The expected image needs no second transform, since the identity operator copies entries
  // unchanged. Each 300-byte row gets 61 * 3 = 183 bytes from the table, and bytes 183 to 299 keep
  // their canaries.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < sourceWidth; ++x)
      for (int k = 0; k < 3; ++k)
        plain[(static_cast<std::size_t>(y) * destinationWidth + x) * 3 + k] =
            entries[indices[static_cast<std::size_t>(y) * sourceWidth + x] * 3 + k];
  EXPECT_EQ(fast, plain);
}

// In place, the destination overwriting the indices: the plain loop's order decides, so it runs.
TEST(FastPathExpandTest, InPlaceRowsKeepThePlainOrder) {
  using Transformer = ColorSpaceTransformer<IdentityImp::Operator<unsigned char, unsigned char>>;
  const int width = 64, height = 64;
  std::mt19937 random(5);
  std::vector<unsigned char> entries(256 * 3);
  for (unsigned char& e : entries) e = static_cast<unsigned char>(random());
  const Clut table(describe(rgb, SampleType::UInt8, 0), entries);
  ImageBufferInfo sourceInfo = describe(rgb, SampleType::UInt8, 0);
  sourceInfo.samplesPerPixel = 1;
  const ImageBufferInfo destinationInfo = describe(rgb, SampleType::UInt8, 0);
  // Indices in the first third of each row, converted over themselves.
  std::vector<unsigned char> start(static_cast<std::size_t>(width) * height * 3);
  for (unsigned char& b : start) b = static_cast<unsigned char>(random());
  std::vector<unsigned char> fast = start, plain = start;
  Transformer transformer;
  transformer.setSourceClut(table);
  // The source stride is three bytes per pixel although an index takes one, so source and
  // destination rows start at the same addresses. Pixel x writes bytes 3x to 3x + 2: pixel 0
  // already covers the indices of pixels 1 and 2, so the result depends on when each index is
  // read.
  transformer.setSource(fast.data(), {width, height}, width * 3, sourceInfo);
  transformer.setDestination(fast.data(), {width, height}, width * 3, destinationInfo);
  transformer.transform();
  // The source has to be rebound too, because the first run overwrote the indices in `fast`.
  transformer.setSource(plain.data(), {width, height}, width * 3, sourceInfo);
  transformer.setDestination(plain.data(), {width, height}, width * 3, destinationInfo);
  RowIterator<unsigned char> d = transformer.destinationRaster.begin;
  RowIterator<unsigned char> s = transformer.sourceRaster.begin;
  for (; d != transformer.destinationRaster.end && s != transformer.sourceRaster.end; d.advance(), s.advance())
    transformer.transformRow(d.row, s.row);
  EXPECT_EQ(fast, plain);
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
