#include "contract/DefaultTransformerRegistry.h"

#include <atomic>
#include <mutex>

namespace Vornax {

namespace {

using FactoryList = std::vector<ColorSpaceTransformerFactory*>;

// Readers take the published list without a lock; writers publish a new list under the mutex.
// Old lists are never freed, so a reference handed out stays valid for the life of the process;
// each list links to the one it replaced, so all of them stay reachable rather than leaked.
struct Generation {
  FactoryList factories;
  const Generation* previous;
};

// Replaced identity factories stay reachable the same way.
struct IdentityGeneration {
  TransformerFactory* factory;
  const IdentityGeneration* previous;
};

std::mutex writeLock;
const Generation first{{}, nullptr};
std::atomic<const Generation*> published{&first};
std::atomic<const IdentityGeneration*> identity{nullptr};

}  // namespace

void DefaultTransformerRegistry::registerFactory(ColorSpaceTransformerFactory* factory) {
  if (!factory) return;
  std::lock_guard<std::mutex> guard(writeLock);
  const Generation* current = published.load(std::memory_order_acquire);
  auto* next = new Generation{current->factories, current};
  next->factories.push_back(factory);
  published.store(next, std::memory_order_release);
}

void DefaultTransformerRegistry::setIdentityFactory(TransformerFactory* factory) {
  if (!factory) return;
  std::lock_guard<std::mutex> guard(writeLock);
  identity.store(new IdentityGeneration{factory, identity.load(std::memory_order_acquire)}, std::memory_order_release);
}

const std::vector<ColorSpaceTransformerFactory*>& DefaultTransformerRegistry::factories() {
  return published.load(std::memory_order_acquire)->factories;
}

TransformerFactory* DefaultTransformerRegistry::identityFactory() {
  const IdentityGeneration* current = identity.load(std::memory_order_acquire);
  return current ? current->factory : nullptr;
}

ColorSpaceTransformerFactory* DefaultTransformerRegistry::find(int destinationCode, int sourceCode) {
  const FactoryList& list = factories();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->destinationColorSpace() == destinationCode && (*it)->sourceColorSpace() == sourceCode) return *it;
  return nullptr;
}

}  // namespace Vornax
