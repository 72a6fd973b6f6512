#include <gtest/gtest.h>

#include <set>
#include <type_traits>
#include <vector>

#include "NothrowAllocation.h"
#include "PluginLibrary.h"
#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "plugin/Trans.h"

namespace Vornax {
namespace {

// Every test compares the registry with a snapshot taken just before, so they hold in any order.

TEST(Registration, OneCallHandsOverTheSixConversionsInOrderThenTheIdentity) {
  const RegistrySnapshot before = RegistrySnapshot::take();
  PluginLibrary::instance().initialize();
  const RegistrySnapshot after = RegistrySnapshot::take();

  const std::vector<ColorSpaceTransformerFactory*> added = after.addedSince(before);
  EXPECT_EQ(codesOf(added), conversionCodesInOrder());
  ASSERT_NE(after.identity, nullptr);
  EXPECT_NE(after.identity, before.identity);
  EXPECT_EQ(after.identity->destinationColorSpace(), ColorSpaceCode::AnyColorSpace);
  EXPECT_EQ(after.identity->sourceColorSpace(), ColorSpaceCode::AnyColorSpace);
}

TEST(Registration, TwoCallsHandOverTwelveDistinctFactoriesAndANewIdentityEachTime) {
  const RegistrySnapshot before = RegistrySnapshot::take();
  PluginLibrary::instance().initialize();
  const RegistrySnapshot between = RegistrySnapshot::take();
  PluginLibrary::instance().initialize();
  const RegistrySnapshot after = RegistrySnapshot::take();

  const std::vector<ColorSpaceTransformerFactory*> added = after.addedSince(before);
  std::vector<CodePair> expected = conversionCodesInOrder();
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_EQ(codesOf(added), expected);

  std::set<const TransformerFactory*> distinct(added.begin(), added.end());
  distinct.insert(between.identity);
  distinct.insert(after.identity);
  EXPECT_EQ(distinct.size(), 14u);
  EXPECT_EQ(distinct.count(before.identity), 0u);
  EXPECT_EQ(distinct.count(nullptr), 0u);
}

// Observed at each factory's allocation: how far the registry had got by then.
struct Progress {
  std::size_t conversions;
  const TransformerFactory* identity;
};

void recordProgress(std::size_t, void* context) {
  static_cast<std::vector<Progress>*>(context)->push_back(
      {DefaultTransformerRegistry::factories().size(), DefaultTransformerRegistry::identityFactory()});
}

TEST(Registration, EachFactoryIsCreatedRightBeforeItIsHandedOver) {
  std::vector<Progress> progress;
  progress.reserve(16);  // recording must not allocate while it is watched
  const RegistrySnapshot before = RegistrySnapshot::take();
  {
    NothrowAllocationWatch watch(recordProgress, &progress);
    PluginLibrary::instance().initialize();
  }
  const RegistrySnapshot after = RegistrySnapshot::take();

  ASSERT_EQ(progress.size(), 7u);
  for (std::size_t step = 0; step < 7; ++step) {
    SCOPED_TRACE(step + 1);
    EXPECT_EQ(progress[step].conversions, before.factories.size() + (step < 6 ? step : 6));
    EXPECT_EQ(progress[step].identity, before.identity);
  }
  EXPECT_NE(after.identity, before.identity);
}

// A factory that cannot get memory is handed over as null; the registry ignores it and the
// remaining steps still register theirs.
TEST(Registration, AFactoryWithoutMemoryIsHandedOverAsNullAndTheRestStillRegister) {
  for (int failing = 1; failing <= 7; ++failing) {
    SCOPED_TRACE(failing);
    const RegistrySnapshot before = RegistrySnapshot::take();
    int failures;
    {
      NothrowAllocationFailure failure(failing - 1);
      PluginLibrary::instance().initialize();
      failures = failure.failures();
    }
    const RegistrySnapshot after = RegistrySnapshot::take();

    EXPECT_EQ(failures, 1);
    std::vector<CodePair> expected = conversionCodesInOrder();
    if (failing <= 6) expected.erase(expected.begin() + (failing - 1));
    EXPECT_EQ(codesOf(after.addedSince(before)), expected);
    if (failing == 7)
      EXPECT_EQ(after.identity, before.identity);
    else
      EXPECT_NE(after.identity, before.identity);
  }
}

// The class has no state and nothing of its own to construct or destroy: assignment can only hand
// back its left-hand side.
static_assert(std::is_empty<Trans>::value);
static_assert(std::is_trivially_default_constructible<Trans>::value);
static_assert(std::is_trivially_destructible<Trans>::value);

TEST(Trans, AssignmentYieldsTheLeftHandObject) {
  using Assignment = Trans& (*)(Trans * self, const Trans& other);
  const auto assign = reinterpret_cast<Assignment>(PluginLibrary::instance().symbol(assignmentSymbol));
  ASSERT_NE(assign, nullptr);
  Trans left;
  Trans right;
  EXPECT_EQ(&assign(&left, right), &left);
  EXPECT_EQ(&assign(&right, left), &right);
  EXPECT_EQ(&assign(&left, left), &left);
}

}  // namespace
}  // namespace Vornax
