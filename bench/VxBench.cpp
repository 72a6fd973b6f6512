// Every conversion, both source types, the direct path and both palette paths, at three sizes; beside
// them memcpy of the same byte volume and, when built with it, the peer library's nearest operation.
// Run on one thread; scripts/bench-table.py turns the JSON output into one table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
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

struct Side {
  int code;
  int channels;
  std::vector<int> offsets;
};

const Side rgb = {ColorSpaceCode::RGB, 3, {0, 1, 2}};
const Side gray = {ColorSpaceCode::Grayscale, 1, {0}};
const Side cmyk = {ColorSpaceCode::CMYK, 4, {0, 1, 2, 3}};
const Side yiq = {ColorSpaceCode::YIQ, 3, {0, 1, 2}};
const Side yiqk = {ColorSpaceCode::YIQK, 4, {0, 1, 2, 3}};

enum class Palette { none, expand, match };

struct Window {
  float width;
  float center;
};
const Window noWindow = {FLT_MAX, 0.0f};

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

struct Case {
  std::string name;
  std::string peer;  // empty: ratio to memcpy only
};

template <typename Imp, typename S>
void convert(benchmark::State& state, const Side& to, const Side& from, Window window, Palette palette) {
  const int n = static_cast<int>(state.range(0));
  const std::size_t pixels = static_cast<std::size_t>(n) * n;
  const int sourceSamples = palette == Palette::expand ? 1 : from.channels;
  const int destinationSamples = palette == Palette::match ? 1 : to.channels;
  std::vector<S> source = randomSamples<S>(pixels * sourceSamples, 1, 256);
  std::vector<unsigned char> destination(pixels * destinationSamples);

  // A palette raster keeps one index sample; its colour space is the table's.
  const int indexType = SampleType::UInt8;
  const ImageBufferInfo sourceInfo =
      palette == Palette::expand ? describe(from, 1, indexType) : describe(from, from.channels, sampleTypeOf<S>());
  const ImageBufferInfo destinationInfo =
      palette == Palette::match ? describe(to, 1, indexType) : describe(to, to.channels, SampleType::UInt8);
  SlimColorSpaceTransformerFactory<Imp> factory;
  const ImageBufferInfo operatorSource = describe(from, from.channels, sampleTypeOf<S>());
  std::unique_ptr<ImageTransformer> transformer(
      factory.createTransformer(describe(to, to.channels, SampleType::UInt8), operatorSource));
  if (!transformer) {
    state.SkipWithError("no transformer");
    return;
  }
  transformer->setSource(source.data(), {n, n}, n * sourceSamples * static_cast<int>(sizeof(S)), sourceInfo);
  transformer->setDestination(destination.data(), {n, n}, n * destinationSamples, destinationInfo);
  if (palette == Palette::expand) transformer->setSourceClut(randomTable<S>(from, 2));
  if (palette == Palette::match) transformer->setDestinationClut(randomTable<unsigned char>(to, 3));
  transformer->setSourceRangeWidth(window.width);
  transformer->setSourceRangeCenter(window.center);

  for (auto _ : state) {
    transformer->transform();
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

template <typename Imp, typename S>
void add(const std::string& name, const std::string& peer, const Side& to, const Side& from, Window window = noWindow,
         Palette palette = Palette::none) {
  const int volume = (palette == Palette::expand ? 1 : from.channels) * static_cast<int>(sizeof(S)) +
                     (palette == Palette::match ? 1 : to.channels);
  const std::string type = std::is_same<S, float>::value ? "/f32" : "/u8";
  auto* b = benchmark::RegisterBenchmark(("case/" + name + type).c_str(), [=](benchmark::State& state) {
    convert<Imp, S>(state, to, from, window, palette);
    state.SetLabel("vol=" + std::to_string(volume) + (peer.empty() ? "" : " peer=" + peer));
  });
  for (int n : sizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

template <typename Imp>
void addBoth(const std::string& name, const std::string& peer, const Side& to, const Side& from,
             Window window = noWindow, Palette palette = Palette::none) {
  add<Imp, unsigned char>(name, peer, to, from, window, palette);  // the peers are 8-bit operations
  add<Imp, float>(name, "", to, from, window, palette);
}

void registerAll() {
  const Window window = {128.0f, 128.0f};
  addBoth<RGBtoGrayscaleFactoryImp>("RGBtoGray", "RGB2GRAY", gray, rgb);
  addBoth<GrayscaleToRGBFactoryImp>("GrayToRGB", "GRAY2RGB", rgb, gray);
  addBoth<GrayscaleToRGBFactoryImp>("GrayToRGB.window", "", rgb, gray, window);
  addBoth<CMYKtoRGBFactoryImp>("CMYKtoRGB", "", rgb, cmyk);
  addBoth<YIQtoRGBFactoryImp>("YIQtoRGB", "transform3x3", rgb, yiq);
  addBoth<YIQKtoRGBFactoryImp>("YIQKtoRGB", "transform3x3", rgb, yiqk);
  addBoth<YIQKtoCMYKFactoryImp>("YIQKtoCMYK", "", cmyk, yiqk);
  addBoth<IdentityImp>("Copy", "", rgb, rgb);
  add<IdentityImp, unsigned char>("Copy.window", "LUT3", rgb, rgb, window);
  add<IdentityImp, float>("Copy.window", "convertTo", rgb, rgb, window);
  addBoth<IdentityImp>("Copy.expand", "", rgb, rgb, noWindow, Palette::expand);
  addBoth<IdentityImp>("Copy.match", "", rgb, rgb, noWindow, Palette::match);
  addBoth<CMYKtoRGBFactoryImp>("CMYKtoRGB.match", "", rgb, cmyk, noWindow, Palette::match);

  // Volumes in bytes per pixel that the cases above move.
  for (int volume : {4, 5, 6, 7, 8, 13, 15, 17, 19, 20}) {
    auto* b = benchmark::RegisterBenchmark("memcpy", copyBytes);
    for (int n : sizes) b->Args({n, volume});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
#if VX_BENCH_WITH_OPENCV
  registerPeers();
#endif
}

}  // namespace
}  // namespace Vornax

int main(int argc, char** argv) {
  Vornax::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
