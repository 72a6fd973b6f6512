#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "contract/DefaultTransformerRegistry.h"
#include "contract/TransformerFactory.h"

namespace Vornax {
namespace {

// The registry is process-wide and keeps what it gets: these factories use codes no real
// conversion has, are never freed, and each test looks only at what it registered itself.
class FakeFactory final : public ColorSpaceTransformerFactory {
 public:
  FakeFactory(int destination, int source) : destination(destination), source(source) {}
  int destinationColorSpace() const override { return destination; }
  int sourceColorSpace() const override { return source; }
  ImageTransformer* createColorSpaceTransformer(const ImageBufferInfo&, const ImageBufferInfo&) const override {
    return nullptr;
  }

 private:
  int destination;
  int source;
};

FakeFactory* fake(int destination, int source) { return new FakeFactory(destination, source); }

TEST(DefaultTransformerRegistry, RegistersInOrderAndFindsTheLatest) {
  const std::vector<ColorSpaceTransformerFactory*>& before = DefaultTransformerRegistry::factories();
  const std::vector<ColorSpaceTransformerFactory*> snapshot = before;

  FakeFactory* first = fake(1001, 1002);
  FakeFactory* other = fake(1002, 1001);
  FakeFactory* latest = fake(1001, 1002);
  DefaultTransformerRegistry::registerFactory(first);
  DefaultTransformerRegistry::registerFactory(nullptr);
  DefaultTransformerRegistry::registerFactory(other);
  DefaultTransformerRegistry::registerFactory(latest);

  const std::vector<ColorSpaceTransformerFactory*>& after = DefaultTransformerRegistry::factories();
  ASSERT_EQ(after.size(), snapshot.size() + 3);
  EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.end(), after.begin()));
  EXPECT_EQ(after[snapshot.size()], first);
  EXPECT_EQ(after[snapshot.size() + 1], other);
  EXPECT_EQ(after[snapshot.size() + 2], latest);
  EXPECT_EQ(before, snapshot);  // a list handed out earlier never changes

  EXPECT_EQ(DefaultTransformerRegistry::find(1001, 1002), latest);
  EXPECT_EQ(DefaultTransformerRegistry::find(1002, 1001), other);
  EXPECT_EQ(DefaultTransformerRegistry::find(1002, 1002), nullptr);
}

TEST(DefaultTransformerRegistry, IdentityFactoryIgnoresNull) {
  TransformerFactory* previous = DefaultTransformerRegistry::identityFactory();
  static FakeFactory identity(-1, -1);  // not leaked once the previous one is restored
  DefaultTransformerRegistry::setIdentityFactory(&identity);
  DefaultTransformerRegistry::setIdentityFactory(nullptr);
  EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), &identity);
  if (previous) DefaultTransformerRegistry::setIdentityFactory(previous);
}

// The registry keeps every identity it is given: under LeakSanitizer a dropped one is a leak.
TEST(DefaultTransformerRegistry, KeepsReplacedIdentityFactories) {
  FakeFactory* first = fake(-1, -1);
  FakeFactory* second = fake(-1, -1);
  DefaultTransformerRegistry::setIdentityFactory(first);
  DefaultTransformerRegistry::setIdentityFactory(second);
  EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), second);
}

TEST(DefaultTransformerRegistry, ConcurrentRegistrationAndReading) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 200;
  const std::size_t start = DefaultTransformerRegistry::factories().size();
  std::atomic<bool> done{false};
  std::atomic<int> readerFailures{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      std::size_t seen = 0;
      while (!done.load()) {
        const std::vector<ColorSpaceTransformerFactory*>& list = DefaultTransformerRegistry::factories();
        // A list is a consistent snapshot: it only grows, and holds no null.
        if (list.size() < seen || std::count(list.begin(), list.end(), nullptr) != 0) ++readerFailures;
        seen = list.size();
        DefaultTransformerRegistry::find(2000, 2000);
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kPerWriter; ++i) DefaultTransformerRegistry::registerFactory(fake(2001 + w, i));
    });
  }
  for (std::thread& t : writers) t.join();
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(readerFailures.load(), 0);

  const std::vector<ColorSpaceTransformerFactory*>& list = DefaultTransformerRegistry::factories();
  ASSERT_GE(list.size(), start + kWriters * kPerWriter);
  // Each writer's factories appear once each, in the order it registered them.
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(w);
    int next = 0;
    for (std::size_t i = start; i < list.size(); ++i)
      if (list[i]->destinationColorSpace() == 2001 + w) {
        EXPECT_EQ(list[i]->sourceColorSpace(), next);
        ++next;
      }
    EXPECT_EQ(next, kPerWriter);
    EXPECT_EQ(DefaultTransformerRegistry::find(2001 + w, kPerWriter - 1)->sourceColorSpace(), kPerWriter - 1);
  }
}

}  // namespace
}  // namespace Vornax
