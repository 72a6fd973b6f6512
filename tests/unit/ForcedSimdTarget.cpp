#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdlib>
#include <string>

#include "pixel/kernels/SimdTarget.h"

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

}  // namespace
}  // namespace Vornax
