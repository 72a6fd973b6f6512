// Every conversion of the plug-in's list, both source types, at three sizes: the direct path, the
// cases a conversion adds (a window, palette expand and match), and the plain per-pixel loop of each
// at 64 and 1024; beside them memcpy of the same byte volume and, when built with it, the peer
// library's nearest operation. Run on one thread; scripts/bench-table.py turns the JSON output into
// one table, of one binary or of two side by side.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "plugin/SlimColorSpaceTransformerFactory.h"

#if VX_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace Vornax {
namespace {

const int sizes[] = {64, 1024, 4096};
const int plainSizes[] = {64, 1024};  // the plain loop at 4096 would take most of a run

struct Side {
  int code;
  int channels;
  std::vector<int> offsets;
};

// Interleaved samples in position order; the copier copies RGB.
Side sideOf(int code) {
  switch (code) {
    case ColorSpaceCode::Grayscale:
      return {code, 1, {0}};
    case ColorSpaceCode::CMYK:
    case ColorSpaceCode::YIQK:
      return {code, 4, {0, 1, 2, 3}};
    case ColorSpaceCode::YIQ:
      return {code, 3, {0, 1, 2}};
    default:
      return {ColorSpaceCode::RGB, 3, {0, 1, 2}};
  }
}

enum class Palette { none, expand, match };

struct Window {
  float width;
  float center;
};
const Window noWindow = {FLT_MAX, 0.0f};
const Window window = {128.0f, 128.0f};

// A case beyond a conversion's direct path, with the peer operation of each source type ("": none).
struct Extra {
  const char* suffix;
  Window window;
  Palette palette;
  const char* peer8;
  const char* peerFloat;
};

// What the benchmarks know of a conversion beyond its tag, keyed by the tag's name: the name earlier
// runs gave it, the peer of its 8-bit direct path, its extra cases. A conversion not listed here is
// benchmarked under its tag's name, direct path only.
struct Known {
  const char* tag;
  const char* name;
  const char* peer;
  std::vector<Extra> extras;
};

const std::vector<Known>& knownConversions() {
  static const std::vector<Known> known = {
      {"RGBtoGrayscale", "RGBtoGray", "RGB2GRAY", {}},
      {"GrayscaleToRGB", "GrayToRGB", "GRAY2RGB", {{".window", window, Palette::none, "", ""}}},
      {"CMYKtoRGB", "CMYKtoRGB", "", {{".match", noWindow, Palette::match, "", ""}}},
      {"YIQtoRGB", "YIQtoRGB", "transform3x3", {}},
      {"YIQKtoRGB", "YIQKtoRGB", "transform3x3", {}},
      {"Identity",
       "Copy",
       "",
       {{".window", window, Palette::none, "LUT3", "convertTo"},
        {".expand", noWindow, Palette::expand, "", ""},
        {".match", noWindow, Palette::match, "", ""}}},
  };
  return known;
}

const Known* knownAs(const std::string& tag) {
  for (const Known& k : knownConversions())
    if (tag == k.tag) return &k;
  return nullptr;
}

struct Case {
  std::string name;
  Side to, from;
  Window window;
  Palette palette;
  std::string peer;  // empty: ratio to memcpy only

  int sourceSamples() const { return palette == Palette::expand ? 1 : from.channels; }
  int destinationSamples() const { return palette == Palette::match ? 1 : to.channels; }
};

ImageBufferInfo describe(const Side& side, int samplesPerPixel, int sampleType) {
  ImageBufferInfo info;
  info.colorSpace = {side.code, side.channels};
  info.bitsPerSample = 8;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(side.offsets);
  return info;
}

template <typename S>
constexpr int sampleTypeOf() {
  return std::is_same<S, float>::value ? SampleType::Float32 : SampleType::UInt8;
}

// Random samples: 8-bit values, or floats spread over the 8-bit range with fractions.
template <typename S>
std::vector<S> randomSamples(std::size_t count, unsigned seed, int levels = 256) {
  std::mt19937 random(seed);
  std::vector<S> samples(count);
  if constexpr (std::is_same<S, float>::value) {
    std::uniform_real_distribution<float> value(0.0f, static_cast<float>(levels));
    for (S& s : samples) s = value(random);
  } else {
    std::uniform_int_distribution<int> value(0, levels - 1);
    for (S& s : samples) s = static_cast<S>(value(random));
  }
  return samples;
}

template <typename S>
Clut randomTable(const Side& side, unsigned seed) {
  const ImageBufferInfo entry = describe(side, side.channels, sampleTypeOf<S>());
  return Clut(entry, randomSamples<S>(256 * static_cast<std::size_t>(side.channels), seed));
}

// Times one case at state.range(0) squared: the transform as the plug-in runs it, or the plain loop
// the transform falls back to, row by row with the operator as one transform configured it.
template <typename Imp, typename S>
void convert(benchmark::State& state, const Case& c, bool plain) {
  const int n = static_cast<int>(state.range(0));
  const std::size_t pixels = static_cast<std::size_t>(n) * n;
  const int sourceSamples = c.sourceSamples(), destinationSamples = c.destinationSamples();
  std::vector<S> source = randomSamples<S>(pixels * sourceSamples, 1, 256);
  std::vector<unsigned char> destination(pixels * destinationSamples);

  // A palette raster keeps one index sample; its colour space is the table's.
  const int indexType = SampleType::UInt8;
  const ImageBufferInfo sourceInfo = c.palette == Palette::expand
                                         ? describe(c.from, 1, indexType)
                                         : describe(c.from, c.from.channels, sampleTypeOf<S>());
  const ImageBufferInfo destinationInfo =
      c.palette == Palette::match ? describe(c.to, 1, indexType) : describe(c.to, c.to.channels, SampleType::UInt8);
  using Transformer = ColorSpaceTransformer<typename Imp::template Operator<unsigned char, S>>;
  SlimColorSpaceTransformerFactory<Imp> factory;
  std::unique_ptr<ImageTransformer> made(factory.createTransformer(
      describe(c.to, c.to.channels, SampleType::UInt8), describe(c.from, c.from.channels, sampleTypeOf<S>())));
  auto* transformer = dynamic_cast<Transformer*>(made.get());
  if (!transformer) {
    state.SkipWithError("no transformer");
    return;
  }
  made->setSource(source.data(), {n, n}, n * sourceSamples * static_cast<int>(sizeof(S)), sourceInfo);
  made->setDestination(destination.data(), {n, n}, n * destinationSamples, destinationInfo);
  if (c.palette == Palette::expand) made->setSourceClut(randomTable<S>(c.from, 2));
  if (c.palette == Palette::match) made->setDestinationClut(randomTable<unsigned char>(c.to, 3));
  made->setSourceRangeWidth(c.window.width);
  made->setSourceRangeCenter(c.window.center);
  if (plain) made->transform();

  for (auto _ : state) {
    if (plain) {
      RowIterator<unsigned char> d = transformer->destinationRaster.begin;
      RowIterator<S> s = transformer->sourceRaster.begin;
      for (; d != transformer->destinationRaster.end && s != transformer->sourceRaster.end; d.advance(), s.advance())
        transformer->transformRow(d.row, s.row);
    } else {
      made->transform();
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  const std::size_t volume = sourceSamples * sizeof(S) + destinationSamples;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * volume));
}

// Reads half the volume and writes the other half, as a conversion reads its source and writes its destination.
void copyBytes(benchmark::State& state) {
  const std::size_t pixels = static_cast<std::size_t>(state.range(0)) * state.range(0);
  const std::size_t volume = static_cast<std::size_t>(state.range(1));
  const std::size_t bytes = pixels * volume / 2;
  // One block, the destination not a whole number of pages past the source: some string-move
  // microcode slows down sharply at page-multiple distances, which would flatter every ratio.
  std::vector<unsigned char> block(2 * bytes + 4096 + 64, 1);
  unsigned char* source = block.data();
  unsigned char* destination = block.data() + bytes + 4096 + 64;
  for (auto _ : state) {
    std::memcpy(destination, source, bytes);
    benchmark::DoNotOptimize(destination);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * 2));
}

#if VX_BENCH_WITH_OPENCV
template <typename Run>
void peer(benchmark::State& state, int sourceType, int destinationType, Run run) {
  const int n = static_cast<int>(state.range(0));
  cv::Mat source(n, n, sourceType), destination(n, n, destinationType);
  cv::randu(source, 0, 256);
  for (auto _ : state) {
    run(source, destination);
    benchmark::DoNotOptimize(destination.data);
    benchmark::ClobberMemory();
  }
  const std::size_t pixels = static_cast<std::size_t>(n) * n;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * pixels * (source.elemSize() + destination.elemSize())));
}

void registerPeers() {
  cv::setNumThreads(1);
  auto add = [](const char* name, int sourceType, int destinationType, auto run) {
    benchmark::RegisterBenchmark((std::string("peer/") + name).c_str(),
                                 [=](benchmark::State& state) { peer(state, sourceType, destinationType, run); })
        ->Arg(4096)
        ->Arg(1024)
        ->Arg(64)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("RGB2GRAY", CV_8UC3, CV_8UC1, [](cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_RGB2GRAY); });
  add("GRAY2RGB", CV_8UC1, CV_8UC3, [](cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_GRAY2RGB); });
  add("transform3x3", CV_8UC3, CV_8UC3, [](cv::Mat& s, cv::Mat& d) {
    const cv::Matx33f m(1.0f, 0.9452f, 0.6327f, 1.0f, -0.2893f, -0.6018f, 1.0f, -1.0995f, 1.7130f);
    cv::transform(s, d, m);
  });
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) table.at<unsigned char>(i) = static_cast<unsigned char>(i < 64 ? 0 : (i - 64) * 2);
  add("LUT3", CV_8UC3, CV_8UC3, [table](cv::Mat& s, cv::Mat& d) { cv::LUT(s, table, d); });
  add("convertTo", CV_32FC3, CV_8UC3, [](cv::Mat& s, cv::Mat& d) { s.convertTo(d, CV_8U, 2.0, -128.0); });
}
#endif

// The case as case/<name>/<type>/<size> and its plain loop as plain/<name>/<type>/<size>; the
// label carries the byte volume, which picks the memcpy to compare with, and the peer.
template <typename Imp, typename S>
void add(const Case& c, std::set<int>& volumes) {
  const int volume = c.sourceSamples() * static_cast<int>(sizeof(S)) + c.destinationSamples();
  volumes.insert(volume);
  const std::string path = c.name + (std::is_same<S, float>::value ? "/f32" : "/u8");
  const std::string label = "vol=" + std::to_string(volume) + (c.peer.empty() ? "" : " peer=" + c.peer);
  auto* fast = benchmark::RegisterBenchmark(("case/" + path).c_str(), [c, label](benchmark::State& state) {
    convert<Imp, S>(state, c, false);
    state.SetLabel(label);
  });
  for (int n : sizes) fast->Arg(n);
  fast->Unit(benchmark::kMillisecond)->UseRealTime();
  auto* plain = benchmark::RegisterBenchmark(("plain/" + path).c_str(), [c, label](benchmark::State& state) {
    convert<Imp, S>(state, c, true);
    state.SetLabel(label);
  });
  // The plain loop searches the table for every pixel a match writes: at 1024 a second an image.
  for (int n : plainSizes)
    if (n == plainSizes[0] || c.palette != Palette::match) plain->Arg(n);
  plain->Unit(benchmark::kMillisecond)->UseRealTime();
}

// False when the table of known conversions names a tag the list no longer has: its cases would be lost.
bool registerAll() {
  std::set<int> volumes;
  std::set<std::string> tags;
  forEachConversion(Conversions{}, [&](auto tag, int) {
    using Imp = decltype(tag);
    tags.insert(Imp::name);
    const Known* known = knownAs(Imp::name);
    const std::string name = known ? known->name : Imp::name;
    const Side to = sideOf(Imp::destination), from = sideOf(Imp::source);
    add<Imp, unsigned char>({name, to, from, noWindow, Palette::none, known ? known->peer : ""}, volumes);
    add<Imp, float>({name, to, from, noWindow, Palette::none, ""}, volumes);  // the peers are 8-bit operations
    if (!known) return;
    for (const Extra& e : known->extras) {
      add<Imp, unsigned char>({name + e.suffix, to, from, e.window, e.palette, e.peer8}, volumes);
      add<Imp, float>({name + e.suffix, to, from, e.window, e.palette, e.peerFloat}, volumes);
    }
  });
  for (const Known& k : knownConversions())
    if (tags.count(k.tag) == 0) {
      std::fprintf(stderr, "vx_bench: no conversion's tag is named %s\n", k.tag);
      return false;
    }

  for (int volume : volumes) {
    auto* b = benchmark::RegisterBenchmark("memcpy", copyBytes);
    for (int n : sizes) b->Args({n, volume});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
#if VX_BENCH_WITH_OPENCV
  registerPeers();
#endif
  return true;
}

}  // namespace
}  // namespace Vornax

int main(int argc, char** argv) {
  if (!Vornax::registerAll()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
