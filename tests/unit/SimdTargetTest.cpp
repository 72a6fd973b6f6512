#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixel/kernels/CMYKtoRGBRows.h"
#include "pixel/kernels/GrayscaleRows.h"
#include "pixel/kernels/SampleMapRows.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQtoRGBRows.h"

namespace Vornax {
namespace {

// Forces one target for the whole test program when VX_SIMD_TARGET names it (ctest runs the fast
// path tests once per compiled target this way); a target the processor cannot run, or the one it
// chooses anyway, skips them.
class ForcedTarget : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("VX_SIMD_TARGET");
    if (!name || !*name) return;
    for (SimdTarget t : SimdTarget::compiled()) {
      if (name != std::string(t.name())) continue;
      if ((hwy::SupportedTargets() & t.bit) == 0)
        GTEST_SKIP() << skipped << name << " is compiled in but cannot run here";
      if (SimdTarget::ofProcess() == t)
        GTEST_SKIP() << skipped << name << " is this machine's own choice: the unforced run has it";
      hwy::SetSupportedTargetsForTest(t.bit);
      SimdTarget::forgetProcessChoiceForTest();
      ASSERT_EQ(SimdTarget::ofProcess(), t);
      forced = true;
      return;
    }
    GTEST_SKIP() << skipped << name << " is not compiled in";
  }

  void TearDown() override {
    if (!forced) return;
    hwy::SetSupportedTargetsForTest(0);
    SimdTarget::forgetProcessChoiceForTest();
  }

 private:
  // A skip in the environment marks no test as skipped; ctest reads this marker from the output instead.
  static constexpr const char* skipped = "[  SKIPPED ] ";
  bool forced = false;
};

const ::testing::Environment* const forcedTarget = ::testing::AddGlobalTestEnvironment(new ForcedTarget);

// Every target compiled in and runnable, each chosen as the process's target while forced, and
// each kernel source's table for it compiled for exactly that target.
TEST(SimdTargetTest, ForcingATargetMakesItTheProcessChoice) {
  if (const char* forced = std::getenv("VX_SIMD_TARGET"))
    if (*forced) GTEST_SKIP() << "the whole run is forced to " << forced;
  const std::vector<SimdTarget> targets = SimdTarget::runnable();
  for (SimdTarget t : SimdTarget::compiled()) {
    bool runs = false;
    for (SimdTarget r : targets) runs = runs || r == t;
    if (!runs) std::printf("%s: compiled in, cannot run here\n", t.name());
  }
  const SimdTarget before = SimdTarget::ofProcess();
  for (SimdTarget t : targets) {
    SCOPED_TRACE(t.name());
    hwy::SetSupportedTargetsForTest(t.bit);
    SimdTarget::forgetProcessChoiceForTest();
    const SimdTarget chosen = SimdTarget::ofProcess();
    EXPECT_EQ(chosen, t);
    EXPECT_EQ(CMYKtoRGBRows::of(chosen).target, t.bit);
    EXPECT_EQ(GrayscaleRows::of(chosen).target, t.bit);
    EXPECT_EQ(SampleMapRows::of(chosen).target, t.bit);
    EXPECT_EQ(YIQtoRGBRows::of(chosen).target, t.bit);
    hwy::SetSupportedTargetsForTest(0);
    SimdTarget::forgetProcessChoiceForTest();
  }
  EXPECT_EQ(SimdTarget::ofProcess(), before);
}

}  // namespace
}  // namespace Vornax
