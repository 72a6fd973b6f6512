/*
 * Replaces the global non-throwing operators new and delete so that tests can observe, fail and
 * trace such allocations. The two classes only set and reset the process-wide atomics used by the
 * operators, so two live objects of the same class would overwrite each other's settings.
 */
#include "NothrowAllocation.h"

#include <atomic>
#include <new>

namespace Vornax {

namespace {

// -1: no failure armed; otherwise the number of allocations still to succeed.
std::atomic<int> remainingSuccesses{-1};
std::atomic<int> failureCount{0};
std::atomic<NothrowAllocationWatch::Observer> observer{nullptr};
std::atomic<void*> observerContext{nullptr};
std::atomic<void*> allocated{nullptr};
std::atomic<void*> released{nullptr};

// With 2 successes the counter goes 2, 1, 0, -1: two allocations pass, the third fails, and later
// ones pass again.
bool failThisOne() {
  int remaining = remainingSuccesses.load();
  while (remaining >= 0) {
    // On failure this reloads the counter into remaining, so the loop decides again on the current
    // value.
    if (remainingSuccesses.compare_exchange_weak(remaining, remaining - 1)) {
      if (remaining > 0) return false;
      failureCount.fetch_add(1);
      return true;
    }
  }
  return false;
}

}  // namespace

NothrowAllocationFailure::NothrowAllocationFailure(int successes) {
  failureCount.store(0);
  remainingSuccesses.store(successes);
}

NothrowAllocationFailure::~NothrowAllocationFailure() { remainingSuccesses.store(-1); }

int NothrowAllocationFailure::failures() const { return failureCount.load(); }

NothrowAllocationWatch::NothrowAllocationWatch(Observer watcher, void* context) {
  allocated.store(nullptr);
  released.store(nullptr);
  // Stored before the observer, so an allocation that sees the new watcher also finds its context.
  observerContext.store(context);
  observer.store(watcher);
}

NothrowAllocationWatch::~NothrowAllocationWatch() { observer.store(nullptr); }

void* NothrowAllocationWatch::lastAllocated() const { return allocated.load(); }
void* NothrowAllocationWatch::lastReleased() const { return released.load(); }

}  // namespace Vornax

// Exported from the executable (see ENABLE_EXPORTS), so a library loaded later binds to these too.
__attribute__((visibility("default"))) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Runs before the failure decision, so refused requests are observed too. An observer that used
  // non-throwing new itself would come back here.
  if (Vornax::NothrowAllocationWatch::Observer watcher = Vornax::observer.load())
    watcher(size, Vornax::observerContext.load());
  if (Vornax::failThisOne()) return nullptr;
  void* block = nullptr;
  try {
    block = ::operator new(size);
  } catch (const std::bad_alloc&) {
    // The operator is noexcept, so an escaping bad_alloc would end the process.
    return nullptr;
  }
  Vornax::allocated.store(block);
  return block;
}

__attribute__((visibility("default"))) void operator delete(void* block, const std::nothrow_t&) noexcept {
  Vornax::released.store(block);
  ::operator delete(block);
}
