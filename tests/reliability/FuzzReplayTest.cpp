// The conversion target's seeds and saved findings, replayed through the same harness in every
// build: a broken invariant aborts the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ConversionCase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace Vornax {
namespace {

TEST(FuzzReplay, ConversionSeedsKeepEveryInvariant) {
  const auto seeds = Fuzz::conversionSeeds();
  ASSERT_FALSE(seeds.empty());
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    SCOPED_TRACE(k);
    LLVMFuzzerTestOneInput(seeds[k].data(), seeds[k].size());
  }
}

TEST(FuzzReplay, ConversionRegressions) {
  const std::filesystem::path directory = std::filesystem::path(VX_FUZZ_REGRESSIONS) / "conversion";
  if (!std::filesystem::exists(directory)) GTEST_SKIP() << "no saved findings";
  for (const auto& file : std::filesystem::directory_iterator(directory)) {
    SCOPED_TRACE(file.path().string());
    std::ifstream in(file.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace Vornax
