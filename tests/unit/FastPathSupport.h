#pragma once

// Runs a transform (fast rows where they apply) and then the plain row loop of the same configured
// transformer into a second buffer, and compares every byte, padding and canaries included.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/Clut.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"
#include "tests/unit/TestScale.h"

namespace Vornax {
namespace fastpath {

using SourceTypes = ::testing::Types<unsigned char, float>;

// The conversions of the plug-in's list as typed-test parameters, each named after its tag.
template <typename List>
struct TestTypesOf;
template <typename... Tags>
struct TestTypesOf<TagList<Tags...>> {
  using type = ::testing::Types<Tags...>;
};
using ConversionTypes = TestTypesOf<Conversions>::type;

struct TagName {
  template <typename Imp>
  static std::string GetName(int) {
    return Imp::name;
  }
};

// Heavy comparisons shrink under the sanitizers and valgrind (VX_TEST_SCALE=16 divides by 16).
inline std::int64_t scaled(std::int64_t pixels) {
  std::int64_t divisor = testScaleDivisor();
  // Forced to a SIMD target other than the process's best (VX_SIMD_TARGET), a run repeats the
  // best's cases for one more target. What differs between targets is the vector rows, which the
  // variant tests compare on every runnable target themselves, and which variant a transform picks:
  // an eighth of the cases reaches every such choice.
  if (const char* target = std::getenv("VX_SIMD_TARGET"))
    if (*target) divisor *= 8;
  return std::max<std::int64_t>(1, pixels / divisor);
}

struct Side {
  int code;
  int channels;
  std::vector<int> offsets;  // planar: plane numbers, multiplied by the plane size
  int samplesPerPixel;
  bool planar = false;
  int bits = 8;
};

struct Shape {
  int width;
  int height;
  int sourcePad;       // elements between rows beyond the pixels
  int destinationPad;  // bytes between rows beyond the pixels
  int sourceShift;     // elements the first pixel sits past an aligned start
  int destinationShift;
};

struct Window {
  float width = FLT_MAX;
  float center = 0.0f;
};

enum class Palette { none, expand, match, both };  // both: expand the source and match the destination

template <typename S>
constexpr int sampleTypeOf() {
  return std::is_same<S, float>::value ? SampleType::Float32 : SampleType::UInt8;
}

inline ImageBufferInfo describe(const Side& side, int sampleType, int planeSize) {
  ImageBufferInfo info;
  info.planar = side.planar ? 1 : 0;
  info.colorSpace = {side.code, side.channels};
  info.bitsPerSample = side.bits;
  info.samplesPerPixel = side.samplesPerPixel;
  info.sampleType = sampleType;
  std::vector<int> offsets = side.offsets;
  if (side.planar)
    for (int& o : offsets) o *= planeSize;
  info.setSampleOffsets(offsets);
  return info;
}

// Rows of one raster with room for the planes or the interleaved samples, padding and a shift.
template <typename T>
struct Buffer {
  std::vector<T> storage;
  int stride = 0;  // bytes
  int planeSize = 0;
  T* first = nullptr;

  Buffer(const Side& side, int width, int height, int pad, int shift, int samples) {
    const int rowElements = (side.planar ? width : width * samples) + pad;
    stride = rowElements * static_cast<int>(sizeof(T));
    planeSize = side.planar ? rowElements * height : 0;
    const int planes = side.planar ? samples : 1;
    storage.assign(static_cast<std::size_t>(rowElements) * height * planes + shift + 64, T());
    first = storage.data() + shift;
  }
};

// Source samples: 8-bit values, or floats mixing in-range values and fractions with negatives,
// huge magnitudes, infinities and NaN.
template <typename S>
S randomSample(std::mt19937& random) {
  if constexpr (std::is_same<S, unsigned char>::value) {
    return static_cast<S>(random() & 0xFF);
  } else {
    const unsigned kind = random() % 64;
    if (kind == 0) return std::numeric_limits<float>::quiet_NaN();
    if (kind == 1) return std::numeric_limits<float>::infinity();
    if (kind == 2) return -std::numeric_limits<float>::infinity();
    if (kind == 3)
      return std::ldexp(static_cast<float>(random() % 1000) - 500.0f, 20 + static_cast<int>(random() % 100));
    if (kind < 8) return static_cast<float>(static_cast<int>(random() % 2000) - 700) / 3.0f;
    if (kind < 24) return static_cast<float>(random() % 256);
    return std::uniform_real_distribution<float>(-2.0f, 258.0f)(random);
  }
}

template <typename Imp, typename S>
class Comparison {
 public:
  using Transformer = ColorSpaceTransformer<typename Imp::template Operator<unsigned char, S>>;

  Side to, from;
  Shape shape;
  Window window;
  Palette palette = Palette::none;
  Clut sourceTable, destinationTable;

  // Fills the source with `fill(index, random)` or random samples and compares; the trace names the case.
  template <typename Fill>
  void run(unsigned seed, Fill fill) {
    const bool expand = palette == Palette::expand || palette == Palette::both;
    const bool match = palette == Palette::match || palette == Palette::both;
    const int sourceSamples = expand ? 1 : from.samplesPerPixel;
    const int destinationSamples = match ? 1 : to.samplesPerPixel;
    Buffer<S> source(from, shape.width, shape.height, shape.sourcePad, shape.sourceShift, sourceSamples);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < source.storage.size(); ++i) source.storage[i] = fill(i, random);
    Buffer<unsigned char> fast(to, shape.width, shape.height, shape.destinationPad, shape.destinationShift,
                               destinationSamples);
    Buffer<unsigned char> plain = fast;
    plain.first = plain.storage.data() + shape.destinationShift;
    for (std::size_t i = 0; i < fast.storage.size(); ++i) fast.storage[i] = plain.storage[i] = 0xA5;

    const int indexType = SampleType::UInt8;
    const ImageBufferInfo sourceInfo = describe(from, expand ? indexType : sampleTypeOf<S>(), source.planeSize);
    const ImageBufferInfo destinationInfo = describe(to, SampleType::UInt8, fast.planeSize);
    ImageBufferInfo sourceRasterInfo = sourceInfo, destinationRasterInfo = destinationInfo;
    if (expand) sourceRasterInfo.samplesPerPixel = 1;
    if (match) destinationRasterInfo.samplesPerPixel = 1;

    Transformer transformer;
    transformer.setSource(source.first, {shape.width, shape.height}, source.stride, sourceRasterInfo);
    transformer.setDestination(fast.first, {shape.width, shape.height}, fast.stride, destinationRasterInfo);
    if (expand) transformer.setSourceClut(sourceTable);
    if (match) transformer.setDestinationClut(destinationTable);
    transformer.setSourceRangeWidth(window.width);
    transformer.setSourceRangeCenter(window.center);
    transformer.transform();

    // The plain loop, row by row, with the operator as the transform left it.
    transformer.setDestination(plain.first, {shape.width, shape.height}, plain.stride, destinationRasterInfo);
    RowIterator<unsigned char> d = transformer.destinationRaster.begin;
    RowIterator<S> s = transformer.sourceRaster.begin;
    for (; d != transformer.destinationRaster.end && s != transformer.sourceRaster.end; d.advance(), s.advance())
      transformer.transformRow(d.row, s.row);

    if (fast.storage != plain.storage) {
      std::size_t at = 0;
      while (fast.storage[at] == plain.storage[at]) ++at;
      FAIL() << "first differing byte " << at << " of " << fast.storage.size() << ": fast " << int(fast.storage[at])
             << ", plain " << int(plain.storage[at]) << "; width " << shape.width << ", height " << shape.height
             << ", seed " << seed;
    }
  }

  void run(unsigned seed) {
    run(seed, [](std::size_t, std::mt19937& random) { return randomSample<S>(random); });
  }
};

// A source whose storage holds exactly the span its pixels name, from the first pixel's lowest
// position to the last pixel's highest, with no padding before or after it: a vector load that strays
// outside the named samples is an overrun the sanitizer build reports. Compares fast and plain rows.
template <typename Imp, typename S = unsigned char>
void compareTightSource(const Side& to, const Side& from, int width, int height, unsigned seed) {
  using Transformer = ColorSpaceTransformer<typename Imp::template Operator<unsigned char, S>>;
  int lowest = from.offsets[0], highest = from.offsets[0];
  for (int o : from.offsets) {
    lowest = std::min(lowest, o);
    highest = std::max(highest, o);
  }
  const std::size_t samples = static_cast<std::size_t>(width) * height * from.samplesPerPixel;
  const std::size_t span = samples - lowest - (from.samplesPerPixel - 1 - highest);
  std::unique_ptr<S[]> block(new S[span]);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < span; ++i) block[i] = randomSample<S>(random);
  const S* data = block.get() - lowest;  // only ever offset by named positions
  const int stride = width * from.samplesPerPixel * static_cast<int>(sizeof(S));
  const std::size_t out = static_cast<std::size_t>(width) * height * to.samplesPerPixel;
  std::vector<unsigned char> fast(out, 0xA5), plain(out, 0xA5);
  Transformer transformer;
  transformer.setSource(data, {width, height}, stride, describe(from, sampleTypeOf<S>(), 0));
  transformer.setDestination(fast.data(), {width, height}, width * to.samplesPerPixel,
                             describe(to, SampleType::UInt8, 0));
  transformer.transform();
  transformer.setDestination(plain.data(), {width, height}, width * to.samplesPerPixel,
                             describe(to, SampleType::UInt8, 0));
  RowIterator<unsigned char> d = transformer.destinationRaster.begin;
  RowIterator<S> s = transformer.sourceRaster.begin;
  for (; d != transformer.destinationRaster.end && s != transformer.sourceRaster.end; d.advance(), s.advance())
    transformer.transformRow(d.row, s.row);
  EXPECT_EQ(fast, plain);
}

// Layouts every random comparison walks through: widths around vector lengths and odd tails,
// row padding, every start alignment of the two buffers.
inline std::vector<Shape> randomShapes(std::int64_t pixels, unsigned seed, int elementBytes) {
  std::mt19937 random(seed);
  std::vector<Shape> shapes;
  const int alignments = 32 / elementBytes;
  std::int64_t total = 0;
  for (int i = 0; total < pixels; ++i) {
    const int width = i % 4 == 3 ? 1000 + static_cast<int>(random() % 3000) : 1 + static_cast<int>(random() % 67);
    const int height = 1 + static_cast<int>(random() % (i % 4 == 3 ? 40 : 200));
    shapes.push_back({width, height, static_cast<int>(random() % 5), static_cast<int>(random() % 7), i % alignments,
                      static_cast<int>(random() % 32)});
    total += static_cast<std::int64_t>(width) * height;
  }
  return shapes;
}

}  // namespace fastpath
}  // namespace Vornax
