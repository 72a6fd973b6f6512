#include <dlfcn.h>
#include <gtest/gtest.h>

#include "PluginLibrary.h"
#include "contract/DefaultTransformerRegistry.h"

namespace Vornax {
namespace {

// Nothing of the plug-in may run on load or unload. This binary never calls Initialize(), so the
// library really unloads and can be loaded afresh.
TEST(Loading, LoadingAndUnloadingWithoutInitializeLeavesTheRegistryUntouched) {
  const auto* list = &DefaultTransformerRegistry::factories();
  const std::size_t size = list->size();
  TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    void* handle = dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, initializeSymbol), nullptr);
    // A registration publishes a new list, so an untouched registry still shows the same one.
    EXPECT_EQ(&DefaultTransformerRegistry::factories(), list);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), identity);
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(&DefaultTransformerRegistry::factories(), list);
    EXPECT_EQ(list->size(), size);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), identity);
  }
  EXPECT_EQ(dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace Vornax
