// Conversion target: the input chooses a factory, both buffer layouts, lookup tables and a source
// window; the harness allocates exactly the bytes each layout addresses and checks that transform
// throws only our exceptions, repeats itself, writes only the described destination samples, reads
// nothing it may not, and matches a plain row walk that calls the operator directly.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "fuzz/ConversionCase.h"
#include "pixel/IntegerConversion.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"
#include "raster/Raster.h"

namespace Vornax {
namespace Fuzz {
namespace {

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "conversion invariant broken: %s %s\n", what, detail);
  std::abort();
}

#define VX_FUZZ_CHECK(condition)        \
  do {                                  \
    if (!(condition)) fail(#condition); \
  } while (0)

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Window kinds 2 to 15.
const float windowValues[] = {nan,  inf,    -inf,   0.0f,   -0.0f, -3.0f,  0.5f,
                              1.0f, 100.0f, 256.0f, 300.0f, 1e30f, -1e30f, 4294967296.0f};

float windowValue(const Window& window) { return window.kind == 1 ? window.raw : windowValues[window.kind - 2]; }

// Sample values: the input's remaining bytes first, then a generator seeded by the input.
class SampleStream {
 public:
  SampleStream(InputReader& in, std::uint32_t seed, int mode) : in(in), state(seed | 1u), mode(mode) {}

  unsigned char byte() { return in.more() ? in.byte() : next(); }

  float real() {
    static const float specials[] = {nan,    -nan,    inf,          -inf,         -0.7f,         2.9f,
                                     1e30f,  -1e30f,  4294967296.f, 2147483648.f, -2147483904.f, 255.5f,
                                     300.0f, FLT_MAX, FLT_MIN / 2,  -1.0f};
    switch (mode) {
      case RawBits: {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(byte()) << (8 * k);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case Levels:
        return byte();
      case Signed:
        return static_cast<float>(static_cast<signed char>(byte())) * 1.37f;
      default: {
        const unsigned char b = byte();
        return b < 16 ? specials[b] : static_cast<float>(b) - 0.5f;
      }
    }
  }

 private:
  unsigned char next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<unsigned char>(state >> 24);
  }

  InputReader& in;
  std::uint32_t state;
  int mode;
};

ImageBufferInfo describe(const Layout& layout) {
  ImageBufferInfo info;
  info.planar = layout.planar;
  info.colorSpace = {layout.code, layout.channels};
  info.bitsPerSample = layout.bits;
  info.samplesPerPixel = layout.samplesPerPixel;
  info.sampleType = layout.sampleType;
  info.setSampleOffsets(std::vector<int>(layout.offsets, layout.offsets + layout.offsetCount));
  return info;
}

// False when the table itself is refused (our exception): nothing to convert then.
bool makeTable(const Table& table, SampleStream& samples, Clut& out) {
  if (!table.inUse) return true;
  const ImageBufferInfo entry = describe(table.entry);
  const std::size_t count =
      static_cast<std::size_t>(table.count) * static_cast<std::size_t>(std::max(table.entry.samplesPerPixel, 0));
  try {
    if (entry.sampleType == SampleType::Float32) {
      std::vector<float> values(count);
      for (float& v : values) v = samples.real();
      out = Clut(entry, values);
    } else {
      std::vector<unsigned char> values(count);
      for (unsigned char& v : values) v = samples.byte();
      out = Clut(entry, values);
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// How many of a description's positions each operator reads (source) and writes (destination), as its tag says.
// 0: the first sample of the pixel, whatever the positions say. -1: as many as the destination's channels.
struct Use {
  int source;
  int destination;
};

template <typename Imp>
constexpr Use useOf() {
  return {Imp::sourcePositions, Imp::destinationPositions};
}

std::vector<int> positions(int need, const ImageBufferInfo& info) {
  if (need == 0) return {0};
  const int count = std::max(0, std::min(need, info.sampleOffsetCount));
  return std::vector<int>(info.sampleOffsets, info.sampleOffsets + count);
}

// The samples one raster addresses: rows by bytes, pixels and positions by samples.
struct Geometry {
  int width;
  int height;
  int stride;
  int step;
  std::ptrdiff_t sampleSize;
  std::vector<int> positions;

  int rows() const { return height > 0 && stride != 0 ? height : 0; }
  int pixels() const { return width > 0 && step != 0 ? width : 0; }

  // [low, high) in bytes from the data pointer; empty when no sample is addressed.
  void extent(std::ptrdiff_t& low, std::ptrdiff_t& high) const {
    low = high = 0;
    if (rows() == 0 || pixels() == 0 || positions.empty()) return;
    const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(rows() - 1) * stride;
    const std::ptrdiff_t lastPixel = static_cast<std::ptrdiff_t>(pixels() - 1) * step;
    const auto [first, last] = std::minmax_element(positions.begin(), positions.end());
    low = std::min<std::ptrdiff_t>(0, lastRow) + (std::min<std::ptrdiff_t>(0, lastPixel) + *first) * sampleSize;
    high = std::max<std::ptrdiff_t>(0, lastRow) + (std::max<std::ptrdiff_t>(0, lastPixel) + *last) * sampleSize +
           sampleSize;
  }

  std::ptrdiff_t at(int row, int pixel, int position) const {
    return static_cast<std::ptrdiff_t>(row) * stride +
           (static_cast<std::ptrdiff_t>(pixel) * step + position) * sampleSize;
  }
};

// Exactly the addressed bytes, so any access past them is an overrun the sanitizer reports.
class Buffer {
 public:
  explicit Buffer(const Geometry& geometry) {
    geometry.extent(low, high);
    memory = static_cast<unsigned char*>(::operator new(static_cast<std::size_t>(high - low)));
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { ::operator delete(memory); }

  // The raster's data pointer: the first sample of the first row's first pixel may lie outside
  // the bytes, when no position is 0.
  unsigned char* origin() const { return memory - low; }
  unsigned char* bytes() const { return memory; }
  std::size_t size() const { return static_cast<std::size_t>(high - low); }
  std::ptrdiff_t offset() const { return -low; }
  std::vector<unsigned char> copy() const { return std::vector<unsigned char>(memory, memory + size()); }
  void assign(const std::vector<unsigned char>& content) {
    if (!content.empty()) std::memcpy(memory, content.data(), content.size());
  }

 private:
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = 0;
  unsigned char* memory = nullptr;
};

struct Outcome {
  bool failed = false;
  std::string message;
  bool operator==(const Outcome& other) const { return failed == other.failed && message == other.message; }
};

// Only our exception types may leave transform; anything else reaches the fuzzer as a crash.
Outcome attempt(ImageTransformer& transformer) {
  try {
    transformer.transform();
  } catch (const Exception& e) {
    return {true, e.what()};
  }
  return {};
}

bool fitsTable(const ImageBufferInfo& info, const Clut& table) {
  return (info.sampleType == 0 || info.sampleType == 1 || info.sampleType == 2) && info.samplesPerPixel == 1 &&
         info.colorSpace == table.entryInfo.colorSpace;
}

template <typename S>
const S* byteAt(const S* base, std::ptrdiff_t bytes) {
  return reinterpret_cast<const S*>(reinterpret_cast<const unsigned char*>(base) + bytes);
}

// The plain walk: the operator's apply on every pixel pair, tables looked up one pixel at a time.
template <typename PT>
Outcome reference(const PT& op, const Clut& sourceTable, const Clut& destinationTable, unsigned char* destination,
                  const Geometry& dg, const typename PT::SourceSample* source, const Geometry& sg) {
  using S = typename PT::SourceSample;
  const bool expand = sourceTable.entryCount != 0;
  const bool match = destinationTable.entryCount != 0;
  const int rows = std::min(dg.rows(), sg.rows());
  const int pixels = std::min(dg.pixels(), sg.pixels());
  try {
    for (int i = 0; i < rows; ++i) {
      // A fresh zeroed scratch pixel per row, as the row loop builds it.
      std::vector<unsigned char> scratch(match ? Pixel::storageSize(destinationTable.entryInfo) : 0);
      for (int j = 0; j < pixels; ++j) {
        const S* pixel = byteAt(source, sg.at(i, j, 0));
        if (expand) {
          int index;
          if constexpr (std::is_same<S, float>::value)
            index = std::isnan(*pixel) ? -1 : truncateToInt(*pixel);
          else
            index = *pixel;
          const S* entry = nullptr;
          sourceTable.getEntry(index, entry);
          pixel = entry;
        }
        unsigned char* out = destination + dg.at(i, j, 0);
        if (match) {
          op.apply(scratch.data(), pixel);
          *out = static_cast<unsigned char>(destinationTable.getIndex(scratch.data()));
        } else {
          op.apply(out, pixel);
        }
      }
    }
  } catch (const Exception& e) {
    return {true, e.what()};
  }
  return {};
}

template <typename Imp, typename S>
void runTyped(const ConversionCase& c, ImageTransformer& transformer, const ImageBufferInfo& destinationInfo,
              const ImageBufferInfo& sourceInfo, const Clut& sourceTable, const Clut& destinationTable,
              SampleStream& samples) {
  using PT = typename Imp::template Operator<unsigned char, S>;
  auto* typed = dynamic_cast<ColorSpaceTransformer<PT>*>(&transformer);
  VX_FUZZ_CHECK(typed != nullptr);

  const bool expand = sourceTable.entryCount != 0;
  const bool match = destinationTable.entryCount != 0;
  const ImageBufferInfo& effectiveDestination = match ? destinationTable.entryInfo : destinationInfo;
  const ImageBufferInfo& effectiveSource = expand ? sourceTable.entryInfo : sourceInfo;
  constexpr Use use = useOf<Imp>();
  const int channels = effectiveDestination.colorSpace.channelCount;
  // A copier of fewer than one channel addresses nothing (-1).
  const int copied = channels >= 1 ? channels : -1;
  const int sourceNeed = use.source < 0 ? copied : use.source;
  const int destinationNeed = use.destination < 0 ? copied : use.destination;

  auto stepOf = [](const ImageBufferInfo& info) { return info.planar != 0 ? 1 : info.samplesPerPixel; };
  auto wanted = [](int need, const ImageBufferInfo& info) {
    return need < 0 ? std::vector<int>() : positions(need, info);
  };
  const Geometry dg{c.destination.width,
                    c.destination.height,
                    c.destination.stride,
                    stepOf(destinationInfo),
                    1,
                    match ? std::vector<int>{0} : wanted(destinationNeed, destinationInfo)};
  // Float rows start on whole floats: a misaligned float buffer is the caller's fault, not ours.
  const int sourceStride = std::is_same<S, float>::value ? c.source.stride & ~3 : c.source.stride;
  const Geometry sg{c.source.width,
                    c.source.height,
                    sourceStride,
                    stepOf(sourceInfo),
                    static_cast<std::ptrdiff_t>(sizeof(S)),
                    expand ? std::vector<int>{0} : wanted(sourceNeed, sourceInfo)};

  Buffer destination(dg);
  Buffer source(sg);
  for (std::size_t k = 0; k < destination.size(); ++k)
    destination.bytes()[k] = static_cast<unsigned char>(k * 167 + 13);
  if constexpr (std::is_same<S, float>::value) {
    for (std::size_t k = 0; k + sizeof(float) <= source.size(); k += sizeof(float)) {
      const float v = samples.real();
      std::memcpy(source.bytes() + k, &v, sizeof v);
    }
  } else {
    for (std::size_t k = 0; k < source.size(); ++k) source.bytes()[k] = samples.byte();
  }
  const std::vector<unsigned char> initial = destination.copy();
  const std::vector<unsigned char> sourceBefore = source.copy();

  transformer.setDestination(destination.origin(), {c.destination.width, c.destination.height}, dg.stride,
                             destinationInfo);
  transformer.setSource(source.origin(), {c.source.width, c.source.height}, sg.stride, sourceInfo);
  transformer.setSourceClut(sourceTable);
  transformer.setDestinationClut(destinationTable);
  if (c.width.kind != 0) transformer.setSourceRangeWidth(windowValue(c.width));
  if (c.center.kind != 0) transformer.setSourceRangeCenter(windowValue(c.center));

  const Outcome first = attempt(transformer);
  const std::vector<unsigned char> written = destination.copy();
  VX_FUZZ_CHECK(source.copy() == sourceBefore);

  // Canaries: every destination byte that no converted pixel names keeps its pattern.
  std::vector<char> writable(destination.size(), 0);
  const int rows = std::min(dg.rows(), sg.rows());
  const int pixels = std::min(dg.pixels(), sg.pixels());
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < pixels; ++j)
      for (int p : dg.positions) writable[static_cast<std::size_t>(destination.offset() + dg.at(i, j, p))] = 1;
  for (std::size_t k = 0; k < written.size(); ++k)
    if (!writable[k] && written[k] != initial[k]) fail("a byte outside the described pixels changed");

  const Outcome second = attempt(transformer);
  VX_FUZZ_CHECK(second == first);
  VX_FUZZ_CHECK(destination.copy() == written);

  // Failures of the checks and of configure come before any row.
  std::string early;
  bool failsEarly = false;
  if (expand && !fitsTable(sourceInfo, sourceTable)) {
    failsEarly = true;
    early = "Source raster type incompatible with lookup table";
  } else if (match && !fitsTable(destinationInfo, destinationTable)) {
    failsEarly = true;
    early = "Destination raster type incompatible with lookup table";
  } else {
    PT probe;
    try {
      probe.configure(effectiveDestination, effectiveSource);
    } catch (const Exception& e) {
      failsEarly = true;
      early = e.what();
    }
  }
  if (failsEarly) {
    if (!first.failed || first.message != early) fail("expected an early failure:", early.c_str());
    VX_FUZZ_CHECK(written == initial);
    return;
  }

  // Whatever loop transform chose, the plain walk over the configured operator gives the same bytes.
  Buffer plain(dg);
  plain.assign(initial);
  const Outcome expected = reference(typed->pixelOperator, sourceTable, destinationTable, plain.origin(), dg,
                                     reinterpret_cast<const S*>(source.origin()), sg);
  if (!(expected == first)) fail("transform and the plain walk end differently:", expected.message.c_str());
  VX_FUZZ_CHECK(plain.copy() == written);

  // And the library's own plain row loop, which transform bypasses where it has a fast row.
  Buffer looped(dg);
  looped.assign(initial);
  const Raster<unsigned char> destinationRaster(looped.origin(), {c.destination.width, c.destination.height}, dg.stride,
                                                destinationInfo);
  const Raster<S> sourceRaster(reinterpret_cast<S*>(source.origin()), {c.source.width, c.source.height}, sg.stride,
                               sourceInfo);
  Outcome rowLoop;
  try {
    RowIterator<unsigned char> d = destinationRaster.begin;
    RowIterator<S> s = sourceRaster.begin;
    for (; d != destinationRaster.end && s != sourceRaster.end; d.advance(), s.advance())
      typed->transformRow(d.row, s.row);
  } catch (const Exception& e) {
    rowLoop = {true, e.what()};
  }
  if (!(rowLoop == first)) fail("transform and the plain row loop end differently:", rowLoop.message.c_str());
  VX_FUZZ_CHECK(looped.copy() == written);
}

template <typename Imp>
void run(const ConversionCase& c, SampleStream& samples) {
  Clut sourceTable;
  Clut destinationTable;
  if (!makeTable(c.sourceTable, samples, sourceTable) || !makeTable(c.destinationTable, samples, destinationTable))
    return;
  const ImageBufferInfo destinationInfo = describe(c.destination.layout);
  const ImageBufferInfo sourceInfo = describe(c.source.layout);

  const SlimColorSpaceTransformerFactory<Imp> factory;
  std::unique_ptr<ImageTransformer> transformer(factory.createTransformer(destinationInfo, sourceInfo));
  const bool served = destinationInfo.sampleType == SampleType::UInt8 &&
                      (sourceInfo.sampleType == SampleType::UInt8 || sourceInfo.sampleType == SampleType::Float32);
  VX_FUZZ_CHECK((transformer != nullptr) == served);
  if (c.instance == 1)
    transformer.reset(new ColorSpaceTransformer<typename Imp::template Operator<unsigned char, unsigned char>>());
  else if (c.instance == 2)
    transformer.reset(new ColorSpaceTransformer<typename Imp::template Operator<unsigned char, float>>());
  if (!transformer) return;
  const bool bytes = c.instance == 0 ? sourceInfo.sampleType == SampleType::UInt8 : c.instance == 1;
  if (bytes)
    runTyped<Imp, unsigned char>(c, *transformer, destinationInfo, sourceInfo, sourceTable, destinationTable, samples);
  else
    runTyped<Imp, float>(c, *transformer, destinationInfo, sourceInfo, sourceTable, destinationTable, samples);
}

}  // namespace
}  // namespace Fuzz
}  // namespace Vornax

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Vornax::Fuzz;
  InputReader in(data, size);
  ConversionCase c;
  Decode decode{in};
  visit(decode, c);
  SampleStream samples(in, c.seed, c.fill);
  try {
    // The input numbers the conversions in the list's order; anything else copies.
    bool ran = false;
    Vornax::forEachConversion(Vornax::Conversions(), [&](auto tag, int index) {
      if (index != c.factory || ran) return;
      run<decltype(tag)>(c, samples);
      ran = true;
    });
    if (!ran) run<Vornax::IdentityImp>(c, samples);
  } catch (const std::exception& e) {
    fail("an exception of a foreign type escaped:", e.what());
  } catch (...) {
    fail("an exception of an unknown type escaped");
  }
  return 0;
}
