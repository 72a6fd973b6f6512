#include "contract/DefaultTransformerRegistry.h"

#include <atomic>
#include <mutex>

namespace Vornax {

namespace {

using FactoryList = std::vector<ColorSpaceTransformerFactory*>;

// Readers take the published list without a lock; writers publish a new list under the mutex.
// Old lists are never freed, so a reference handed out stays valid for the life of the process.
std::mutex writeLock;
const FactoryList emptyList;
std::atomic<const FactoryList*> published{&emptyList};
std::atomic<TransformerFactory*> identity{nullptr};

}  // namespace

void DefaultTransformerRegistry::registerFactory(ColorSpaceTransformerFactory* factory) {
  if (!factory) return;
  std::lock_guard<std::mutex> guard(writeLock);
  auto* next = new FactoryList(*published.load(std::memory_order_acquire));
  next->push_back(factory);
  published.store(next, std::memory_order_release);
}

void DefaultTransformerRegistry::setIdentityFactory(TransformerFactory* factory) {
  if (factory) identity.store(factory, std::memory_order_release);
}

const std::vector<ColorSpaceTransformerFactory*>& DefaultTransformerRegistry::factories() {
  return *published.load(std::memory_order_acquire);
}

TransformerFactory* DefaultTransformerRegistry::identityFactory() { return identity.load(std::memory_order_acquire); }

ColorSpaceTransformerFactory* DefaultTransformerRegistry::find(int destinationCode, int sourceCode) {
  const FactoryList& list = factories();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->destinationColorSpace() == destinationCode && (*it)->sourceColorSpace() == sourceCode) return *it;
  return nullptr;
}

}  // namespace Vornax
