#pragma once

#include <cstddef>

namespace Vornax {

// While alive, makes one non-throwing allocation of the whole process fail: the one after
// `successes` that succeed. The plug-in's allocations are included: the test binary's replacement
// of the global non-throwing operator new is the one the loaded library binds to.
class NothrowAllocationFailure {
 public:
  explicit NothrowAllocationFailure(int successes);
  ~NothrowAllocationFailure();

  NothrowAllocationFailure(const NothrowAllocationFailure&) = delete;
  NothrowAllocationFailure& operator=(const NothrowAllocationFailure&) = delete;

  int failures() const;
};

// Watches non-throwing allocations while alive, without failing any.
class NothrowAllocationWatch {
 public:
  using Observer = void (*)(std::size_t size, void* context);
  NothrowAllocationWatch(Observer observer, void* context);
  ~NothrowAllocationWatch();

  NothrowAllocationWatch(const NothrowAllocationWatch&) = delete;
  NothrowAllocationWatch& operator=(const NothrowAllocationWatch&) = delete;

  // The last block handed out and the last one given back through the non-throwing delete, which
  // is what a constructor that throws inside a non-throwing new-expression releases its memory with.
  void* lastAllocated() const;
  void* lastReleased() const;
};

}  // namespace Vornax
