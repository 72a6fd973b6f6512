// One image converted by many transformers on many threads while other threads load the plug-in,
// call Initialize() and walk the registry. Every result must equal the one-thread result; under
// the tsan preset the run must also be free of data races.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "contract/Clut.h"
#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "contract/TransformerFactory.h"
#include "tests/plugin/PluginLibrary.h"

namespace Vornax {
namespace {

// Converts one fixed image through eight kinds of job, each with byte and with float source
// samples, and uses the results of a first serial pass as the reference for the threaded pass. The
// image, the palette, the job list and the reference results are built before any thread starts
// and are only read afterwards. The registry is what changes during the run: registrar threads
// keep adding factories while converter threads look theirs up. Threads report through atomic
// counters, which are checked after all of them have joined.
constexpr int width = 61;
constexpr int height = 37;
constexpr int samples = 4;
// Three spare bytes end each row, so a stride of 247 differs from the 244 bytes of samples and a
// transformer that ignored the stride would read shifted rows.
constexpr int byteStride = width * samples + 3;
// In bytes, not floats: (244 + 2) * 4 = 984, hence the division by 4 where the float buffer is
// sized.
constexpr int floatStride = (width * samples + 2) * 4;

using InitializeFunction = void (*)();

// A conversion of the shared four-sample image, read as the source description says.
struct Job {
  // This and sourceCode are the registry lookup keys; they have to agree with the two descriptions
  // below.
  int destinationCode;
  int sourceCode;  // AnyColorSpace: the identity factory
  ImageBufferInfo destination;
  ImageBufferInfo source;
  // Sizes the output buffer and its row stride, so it must equal the sample distance in the
  // destination description: 1 for palette indices, although the colours have 3 samples.
  int destinationSamples;  // per pixel
  bool palette;            // destination indices through a table
  float windowWidth;
  float windowCenter;
};

std::vector<Job> jobs() {
  std::vector<Job> list;
  // Sample type 0 reads the image's bytes and 10 its floats, giving 16 jobs in all.
  for (int type : {0, 10}) {
    const ImageBufferInfo rgb = describe(ColorSpaceCode::RGB, 3, 3, 0, {0, 1, 2});
    const ImageBufferInfo cmyk = describe(ColorSpaceCode::CMYK, 4, 4, 0, {0, 1, 2, 3});
    const ImageBufferInfo grey = describe(ColorSpaceCode::Grayscale, 1, 1, 0, {0});
    list.push_back({0, 2, rgb, describe(ColorSpaceCode::CMYK, 4, 4, type, {0, 1, 2, 3}), 3, false, FLT_MAX, 0});
    // Uses three of every four samples, in reverse order, so positions and pixel distance are
    // exercised too.
    list.push_back({3, 0, grey, describe(ColorSpaceCode::RGB, 3, 4, type, {2, 1, 0}), 1, false, FLT_MAX, 0});
    list.push_back({0, 10, rgb, describe(ColorSpaceCode::YIQ, 3, 4, type, {0, 1, 2}), 3, false, 100.0f, 90.0f});
    list.push_back({2, 11, cmyk, describe(ColorSpaceCode::YIQK, 4, 4, type, {0, 1, 2, 3}), 4, false, FLT_MAX, 0});
    list.push_back({0, 11, rgb, describe(ColorSpaceCode::YIQK, 4, 4, type, {3, 2, 1, 0}), 3, false, FLT_MAX, 0});
    list.push_back({0, 3, rgb, describe(ColorSpaceCode::Grayscale, 1, 4, type, {0}), 3, false, FLT_MAX, 0});
    list.push_back({-1, -1, cmyk, describe(ColorSpaceCode::CMYK, 4, 4, type, {0, 1, 2, 3}), 4, false, FLT_MAX, 0});
    list.push_back({0, 2, describe(ColorSpaceCode::RGB, 3, 1, 0, {0}),
                    describe(ColorSpaceCode::CMYK, 4, 4, type, {0, 1, 2, 3}), 1, true, FLT_MAX, 0});
  }
  return list;
}

Clut palette() {
  std::vector<unsigned char> entries;
  // Counts in base 3 to get every mix of the levels 0, 127 and 254; entry 5 is (254, 127, 0).
  for (int k = 0; k < 27; ++k)
    for (int c : {k % 3, k / 3 % 3, k / 9}) entries.push_back(static_cast<unsigned char>(c * 127));
  return Clut(describe(ColorSpaceCode::RGB, 3, 3, 0, {0, 1, 2}), entries);
}

struct Image {
  std::vector<unsigned char> bytes;
  std::vector<float> floats;
  Image()
      : bytes(static_cast<std::size_t>(byteStride) * height),
        floats(static_cast<std::size_t>(floatStride / 4) * height) {
    // Keeps bits 24 to 31 of the product, a repeatable scatter of values: k = 1 gives 158.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 2654435761u >> 24);
    // Gives tenths from 0 to 255.9, so fractional samples occur; k = 1 gives 2103 / 10 = 210.3.
    for (std::size_t k = 0; k < floats.size(); ++k) floats[k] = static_cast<float>(k * 40503u % 2560) / 10.0f;
  }
};

// Looks the factory up in the registry every time, as a host would: other threads replace it.
std::vector<unsigned char> convert(const Job& job, const Image& image, const Clut& table) {
  TransformerFactory* factory = job.sourceCode == ColorSpaceCode::AnyColorSpace
                                    ? DefaultTransformerRegistry::identityFactory()
                                    : DefaultTransformerRegistry::find(job.destinationCode, job.sourceCode);
  // An empty result stands for a missing factory or transformer. The serial pass asserts that none
  // is empty, so in a thread it counts as a wrong result.
  if (!factory) return {};
  std::unique_ptr<ImageTransformer> transformer(factory->createTransformer(job.destination, job.source));
  if (!transformer) return {};
  // Rows are packed without padding, so comparing whole vectors compares converted pixels only.
  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * job.destinationSamples, 0);
  const bool floats = job.source.sampleType == 10;
  transformer->setSource(floats ? static_cast<const void*>(image.floats.data()) : image.bytes.data(), {width, height},
                         floats ? floatStride : byteStride, job.source);
  transformer->setDestination(out.data(), {width, height}, width * job.destinationSamples, job.destination);
  if (job.palette) transformer->setDestinationClut(table);
  transformer->setSourceRangeWidth(job.windowWidth);
  transformer->setSourceRangeCenter(job.windowCenter);
  transformer->transform();
  return out;
}

TEST(Concurrency, ConversionsRacingWithRegistrationMatchTheOneThreadRun) {
  void* library = dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto initialize = reinterpret_cast<InitializeFunction>(dlsym(library, initializeSymbol));
  ASSERT_NE(initialize, nullptr);
  // Registers the factories once up front, since the serial pass below already needs them.
  initialize();

  const Image image;
  const Clut table = palette();
  const std::vector<Job> work = jobs();
  std::vector<std::vector<unsigned char>> expected;
  for (const Job& job : work) {
    expected.push_back(convert(job, image, table));
    ASSERT_FALSE(expected.back().empty());
  }

  constexpr int converters = 8;
  constexpr int rounds = 3;
  constexpr int registrars = 3;
  constexpr int registrations = 20;
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::atomic<int> brokenRegistry{0};
  std::vector<std::thread> threads;
  threads.reserve(converters + registrars);
  for (int t = 0; t < converters; ++t) {
    // The loop counter t is captured by value because it changes while the threads run; the rest
    // is shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < work.size(); ++k) {
          // Each thread starts at a different job, so different conversions overlap; thread 3
          // begins with job 3 and ends a round with job 2.
          const std::size_t j = (k + static_cast<std::size_t>(t)) % work.size();
          if (convert(work[j], image, table) != expected[j]) ++wrong;
          ++done;
        }
    });
  }
  for (int t = 0; t < registrars; ++t) {
    threads.emplace_back([&] {
      void* handle = dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        ++brokenRegistry;
        return;
      }
      const auto own = reinterpret_cast<InitializeFunction>(dlsym(handle, initializeSymbol));
      for (int r = 0; r < registrations; ++r) {
        own();
        // The identity factory is held apart from this list, so an entry for AnyColorSpace here
        // counts as broken, just like a null one.
        for (ColorSpaceTransformerFactory* factory : DefaultTransformerRegistry::factories())
          if (!factory || factory->destinationColorSpace() == ColorSpaceCode::AnyColorSpace) ++brokenRegistry;
        TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();
        if (!identity || identity->sourceColorSpace() != ColorSpaceCode::AnyColorSpace) ++brokenRegistry;
      }
      dlclose(handle);  // the test's own handle keeps the library loaded
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(done.load(), converters * rounds * static_cast<int>(work.size()));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(brokenRegistry.load(), 0);
  // Each Initialize() adds six conversion factories without replacing earlier ones: 6 * (1 + 3 *
  // 20) = 366. The count is absolute, so the registry must be empty when this test starts.
  EXPECT_EQ(DefaultTransformerRegistry::factories().size(), 6u * (1 + registrars * registrations));
}

}  // namespace
}  // namespace Vornax
