// The conversion stage of vxconvert, without reading, decoding, encoding or writing a file: runConversion
// on a 4096 x 4096 8-bit CMYK image to RGB in 1, 2, 4 and 8 bands of rows. The bands run on threads of
// their own, so the time is wall-clock time; pin the run to as many CPUs as the largest band count.
// The stage ends when runConversion returns; the /released cases also count giving the output's memory
// back, which the command line does after the file is written. runConversion/RGBtoWeb matches a
// 2048 x 2048 photo-like RGB image to the web palette with each dither (0 none, 1 ordered, 2 diffusion).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "host/BandConverter.h"
#include "host/ExampleImages.h"
#include "host/Plugin.h"

namespace Vornax {
namespace Host {
namespace {

constexpr int kSide = 4096;

Image randomCmyk(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = ColorModel::CMYK;
  image.samples = 4;
  image.data.resize(image.elementCount());
  std::mt19937 random(20251223);
  for (std::uint8_t& sample : image.data) sample = static_cast<std::uint8_t>(random() >> 24);
  return image;
}

void runConversionCmykToRgb(benchmark::State& state) {
  static const Image image = randomCmyk(kSide, kSide);
  ConversionRequest request;
  request.threads = static_cast<int>(state.range(0));
  const bool released = state.range(1) != 0;
  const ConversionPlan plan = planConversion(image, request);
  for (auto _ : state) {
    auto out = std::make_unique<Image>(runConversion(image, plan, request));
    benchmark::DoNotOptimize(out->data.data());
    benchmark::ClobberMemory();
    if (!released) state.PauseTiming();
    out.reset();
    if (!released) state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(runConversionCmykToRgb)
    ->Name("runConversion/CMYKtoRGB/u8/4096")
    ->ArgNames({"threads", "released"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void runConversionRgbToWeb(benchmark::State& state) {
  static const Image image = makeRgbPattern(2048, 2048);
  ConversionRequest request;
  request.threads = static_cast<int>(state.range(0));
  request.palette = webPalette();
  request.dither = static_cast<Dither>(state.range(1));
  const ConversionPlan plan = planConversion(image, request);
  for (auto _ : state) {
    const Image out = runConversion(image, plan, request);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(runConversionRgbToWeb)
    ->Name("runConversion/RGBtoWeb/u8/2048")
    ->ArgNames({"threads", "dither"})
    ->ArgsProduct({{1, 4}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Host
}  // namespace Vornax

int main(int argc, char** argv) {
  using namespace Vornax::Host;
  try {
    std::string plugin;
    for (const std::string& candidate : defaultPluginPaths())
      if (access(candidate.c_str(), R_OK) == 0) {
        plugin = candidate;
        break;
      }
    if (plugin.empty()) throw HostError("the plug-in was not found in the build tree");
    loadPlugin(plugin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vx_host_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
