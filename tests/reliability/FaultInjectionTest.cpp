// Allocation failures while factories, transformers and transforms run, and a lookup table that
// throws in the middle of a row. Every block is counted by the replacement allocation functions
// below, so a leak shows as a live block left over, in every build; under ASan LeakSanitizer checks too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contract/Clut.h"
#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "contract/TransformerFactory.h"
#include "pixel/PixelCopier.h"
#include "raster/ColorSpaceTransformer.h"
#include "tests/plugin/PluginLibrary.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_LEAK_CHECK 1
#endif
#endif
#ifdef VX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::atomic<long long> liveBlocks{0};
std::atomic<long long> failAt{0};  // 0: none fails; n: the n-th allocation of the plan fails
std::atomic<long long> seen{0};
std::atomic<bool> nothrowOnly{false};

void* allocate(std::size_t size, bool nothrow) {
  if (failAt.load() != 0 && (nothrow || !nothrowOnly.load()) && ++seen == failAt.load()) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (block) ++liveBlocks;
  return block;
}

void release(void* block) {
  if (!block) return;
  --liveBlocks;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = allocate(size, false)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* block = allocate(size, false)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace Vornax {
namespace {

// While alive, the n-th allocation from its start fails (only non-throwing ones when asked).
class FailingAllocation {
 public:
  FailingAllocation(long long n, bool onlyNothrow) {
    nothrowOnly = onlyNothrow;
    seen = 0;
    failAt = n;
  }
  ~FailingAllocation() {
    failAt = 0;
    nothrowOnly = false;
  }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  bool reached() const { return seen.load() >= failAt.load(); }
};

void expectNoLeak(long long blocksBefore) {
  EXPECT_EQ(liveBlocks.load(), blocksBefore) << "blocks left allocated";
#ifdef VX_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

using InitializeFunction = void (*)();

InitializeFunction loadInitialize() {
  void* library = dlopen(VX_TRANS_PATH, RTLD_NOW | RTLD_LOCAL);  // kept loaded: its factories stay registered
  if (!library) return nullptr;
  return reinterpret_cast<InitializeFunction>(dlsym(library, "_ZN6Vornax5Trans10InitializeEv"));
}

TEST(FaultInjection, EachFactoryThatGetsNoMemoryIsHandedOverAsNullAndTheRestRegister) {
  const InitializeFunction initialize = loadInitialize();
  ASSERT_NE(initialize, nullptr) << dlerror();
  const int conversions[6][2] = {{0, 2}, {3, 0}, {0, 10}, {2, 11}, {0, 11}, {0, 3}};
  for (int step = 1; step <= 7; ++step) {
    SCOPED_TRACE(step);
    const std::size_t before = DefaultTransformerRegistry::factories().size();
    TransformerFactory* identityBefore = DefaultTransformerRegistry::identityFactory();
    const long long blocksBefore = liveBlocks.load();
    {
      // The plug-in's only non-throwing allocations are its seven factories, in registration order.
      FailingAllocation plan(step, true);
      initialize();
    }
    const std::vector<ColorSpaceTransformerFactory*>& after = DefaultTransformerRegistry::factories();
    std::vector<std::vector<int>> added;
    for (std::size_t k = before; k < after.size(); ++k)
      added.push_back({after[k]->destinationColorSpace(), after[k]->sourceColorSpace()});
    std::vector<std::vector<int>> expected;
    for (int k = 0; k < 6; ++k)
      if (k + 1 != step) expected.push_back({conversions[k][0], conversions[k][1]});
    EXPECT_EQ(added, expected);
    TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();
    if (step == 7) {
      EXPECT_EQ(identity, identityBefore);
    } else {
      ASSERT_NE(identity, nullptr);
      EXPECT_NE(identity, identityBefore);
      EXPECT_EQ(identity->sourceColorSpace(), ColorSpaceCode::AnyColorSpace);
    }
    // The registry keeps what it was given: the live blocks grew, but none of them is unreachable.
    EXPECT_GT(liveBlocks.load(), blocksBefore);
#ifdef VX_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
}

// Fails every allocation a creation makes, one after the other, until one goes through untouched.
TEST(FaultInjection, TransformerCreationWithoutMemoryAnswersNullAndLeaksNothing) {
  const InitializeFunction initialize = loadInitialize();
  ASSERT_NE(initialize, nullptr) << dlerror();
  initialize();
  const std::vector<ColorSpaceTransformerFactory*>& registered = DefaultTransformerRegistry::factories();
  ASSERT_GE(registered.size(), 6u);
  std::vector<TransformerFactory*> factories(registered.end() - 6, registered.end());
  factories.push_back(DefaultTransformerRegistry::identityFactory());
  const ImageBufferInfo destination = describe(ColorSpaceCode::RGB, 3, 3, 0, {0, 1, 2});
  for (std::size_t f = 0; f < factories.size(); ++f) {
    for (int sourceType : {0, 10}) {
      SCOPED_TRACE(testing::Message() << "factory " << f << ", source type " << sourceType);
      const ImageBufferInfo source = describe(ColorSpaceCode::CMYK, 4, 4, sourceType, {0, 1, 2, 3});
      for (long long n = 1;; ++n) {
        const long long blocksBefore = liveBlocks.load();
        ImageTransformer* transformer = nullptr;
        bool failed;
        {
          FailingAllocation plan(n, false);
          try {
            transformer = factories[f]->createTransformer(destination, source);
          } catch (const std::bad_alloc&) {
            // a member's constructor may pass it on
          }
          failed = plan.reached();
        }
        if (!failed) {
          EXPECT_NE(transformer, nullptr);
          delete transformer;
          expectNoLeak(blocksBefore);
          break;
        }
        EXPECT_EQ(transformer, nullptr) << "allocation " << n;
        expectNoLeak(blocksBefore);
      }
    }
  }
}

constexpr int width = 6;
constexpr int height = 5;
constexpr unsigned char canary = 0xEE;

Clut rgbTable(int entries, int sampleType) {
  const ImageBufferInfo entry = describe(ColorSpaceCode::RGB, 3, 3, sampleType, {0, 1, 2});
  std::vector<unsigned char> bytes;
  std::vector<float> floats;
  for (int k = 0; k < entries * 3; ++k) {
    bytes.push_back(static_cast<unsigned char>(k * 37));
    floats.push_back(static_cast<float>(k * 37 % 256));
  }
  return sampleType == 10 ? Clut(entry, floats) : Clut(entry, bytes);
}

// Destination indices with a canary row of bytes before and after the image.
struct IndexBuffer {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(static_cast<std::size_t>(height + 2) * width, canary);
  unsigned char* image() { return bytes.data() + width; }
};

template <typename S>
class TableFailure : public testing::Test {
 protected:
  using Transformer = ColorSpaceTransformer<PixelCopier<unsigned char, S>>;

  // An RGB palette image copied to an RGB palette image: expand and match on every pixel.
  void attach(Transformer& transformer, const std::vector<S>& indices, IndexBuffer& out) {
    const ImageBufferInfo indexed = describe(ColorSpaceCode::RGB, 3, 1, 0, {0});
    transformer.setSource(indices.data(), {width, height}, width * static_cast<int>(sizeof(S)), indexed);
    transformer.setSourceClut(rgbTable(4, std::is_same<S, float>::value ? 10 : 0));
    transformer.setDestination(out.image(), {width, height}, width, indexed);
    transformer.setDestinationClut(rgbTable(9, 0));
  }

  static std::vector<S> indices() {
    std::vector<S> values(width * height);
    for (int k = 0; k < width * height; ++k) values[k] = static_cast<S>(k % 4);
    if constexpr (std::is_same<S, float>::value) values[1] = 2.9f;  // truncates to entry 2
    return values;
  }
};

using SourceSamples = testing::Types<unsigned char, float>;
TYPED_TEST_SUITE(TableFailure, SourceSamples);

TYPED_TEST(TableFailure, IndexOutsideTheTableMidRowKeepsEarlierPixelsAndReleasesTheScratchPixel) {
  using Transformer = typename TestFixture::Transformer;
  const std::vector<TypeParam> good = this->indices();
  IndexBuffer whole;
  {
    Transformer transformer;
    this->attach(transformer, good, whole);
    transformer.transform();
  }

  constexpr int badRow = 2;
  constexpr int badPixel = 3;
  std::vector<TypeParam> indices = good;
  indices[badRow * width + badPixel] = static_cast<TypeParam>(9);
  IndexBuffer out;
  // Counted over the transformer's whole life: its operator keeps copies of the descriptions
  // between transforms, but nothing may outlive it.
  const long long blocksBefore = liveBlocks.load();
  {
    Transformer transformer;
    this->attach(transformer, indices, out);
    try {
      transformer.transform();
      ADD_FAILURE() << "index 9 of a 4-entry table was looked up without complaint";
    } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Clut: index outside the table");
    }
  }
  expectNoLeak(blocksBefore);

  for (int k = 0; k < width; ++k) {
    EXPECT_EQ(out.bytes[k], canary);
    EXPECT_EQ(out.bytes[(height + 1) * width + k], canary);
  }
  for (int k = 0; k < width * height; ++k) {
    SCOPED_TRACE(k);
    if (k < badRow * width + badPixel)
      EXPECT_EQ(out.image()[k], whole.image()[k]);
    else
      EXPECT_EQ(out.image()[k], canary);
  }
}

// Every allocation a transform makes with tables on both sides, failed in turn: the failure leaves
// transform, the rows converted so far stay, and no block is left behind.
TYPED_TEST(TableFailure, AllocationFailureInTransformLeavesWholeRowsAndNoBlockBehind) {
  using Transformer = typename TestFixture::Transformer;
  const std::vector<TypeParam> good = this->indices();
  IndexBuffer whole;
  {
    Transformer transformer;
    this->attach(transformer, good, whole);
    transformer.transform();
  }
  for (long long n = 1;; ++n) {
    SCOPED_TRACE(n);
    IndexBuffer out;
    const long long blocksBefore = liveBlocks.load();
    bool threw = false;
    bool failed;
    {
      Transformer transformer;
      this->attach(transformer, good, out);
      FailingAllocation plan(n, false);
      try {
        transformer.transform();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failed = plan.reached();
    }
    expectNoLeak(blocksBefore);
    EXPECT_EQ(threw, failed);
    if (!failed) {
      EXPECT_EQ(out.bytes, whole.bytes);
      break;
    }
    // A prefix of whole rows is converted; the rest keeps its canaries.
    int converted = 0;
    while (converted < height &&
           std::memcmp(out.image() + static_cast<std::ptrdiff_t>(converted) * width,
                       whole.image() + static_cast<std::ptrdiff_t>(converted) * width, width) == 0)
      ++converted;
    for (int k = converted * width; k < width * height; ++k) EXPECT_EQ(out.image()[k], canary) << "index " << k;
  }
}

}  // namespace
}  // namespace Vornax
