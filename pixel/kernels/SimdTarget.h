#pragma once

#include <cstdint>
#include <vector>

namespace Vornax {

// One SIMD target of the kernel library (a single bit of the vector library's target mask). The
// process's target is decided once, on first use, from what the processor runs and what was
// compiled, and then passed to everything that picks row functions: no kernel asks the CPU itself.
struct SimdTarget {
  std::int64_t bit = 0;

  // The process's target: the best one compiled in that the processor runs. Constant-initialised
  // state, so nothing runs on load; threads racing to ask first store the same answer.
  static SimdTarget ofProcess();

  // Every target compiled into the kernel library, best first, the fallback last.
  static std::vector<SimdTarget> compiled();

  // The targets compiled in that this processor can run, best first.
  static std::vector<SimdTarget> runnable();

  // Tests only: the next ofProcess() asks again, so a target forced through the vector library's
  // test mask takes effect; a transform already started keeps the functions it chose.
  static void forgetProcessChoiceForTest();

  // Whether the hand-written 256-bit intrinsics kernels may run: AVX2 or better.
  bool hasAvx2() const;

  // The portable fallback (one lane): kernels keep their scalar loops on it.
  bool isFallback() const;

  const char* name() const;

  bool operator==(SimdTarget other) const { return bit == other.bit; }
  bool operator!=(SimdTarget other) const { return bit != other.bit; }
};

}  // namespace Vornax
