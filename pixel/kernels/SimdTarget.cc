/*
 * Intersects the targets the processor supports with those compiled in, and caches the best bit in
 * one atomic for the whole process. The two listings work from the same masks but bypass that
 * cache.
 */
#include "pixel/kernels/SimdTarget.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <atomic>

namespace Vornax {

namespace {

// 0 until asked.
std::atomic<std::int64_t> processTarget{0};

// The targets this library compiled, fallback included.
constexpr std::int64_t compiledMask = HWY_TARGETS | HWY_STATIC_TARGET;

// Isolates the lowest set bit: 0b1100 gives 0b0100, and 0 stays 0.
std::int64_t best(std::int64_t mask) {
  // Lower bits are the better targets.
  return mask & -mask;
}

}  // namespace

SimdTarget SimdTarget::ofProcess() {
  // Relaxed order is enough: the bit itself is all the threads share.
  std::int64_t bit = processTarget.load(std::memory_order_relaxed);
  if (bit == 0) {
    const std::int64_t usable = hwy::SupportedTargets() & compiledMask;
    // An empty overlap would leave 0, the unasked marker, so the static target stands in.
    bit = usable ? best(usable) : HWY_STATIC_TARGET;
    processTarget.store(bit, std::memory_order_relaxed);
  }
  return SimdTarget{bit};
}

std::vector<SimdTarget> SimdTarget::compiled() {
  std::vector<SimdTarget> targets;
  // Each step clears the bit just listed, so 0b1100 yields 0b0100, then 0b1000.
  for (std::int64_t mask = compiledMask; mask != 0; mask &= mask - 1) targets.push_back(SimdTarget{best(mask)});
  return targets;
}

std::vector<SimdTarget> SimdTarget::runnable() {
  std::vector<SimdTarget> targets;
  const std::int64_t supported = hwy::SupportedTargets();
  // Filtering keeps the best-first order; no overlap gives an empty list.
  for (SimdTarget t : compiled())
    if (supported & t.bit) targets.push_back(t);
  return targets;
}

void SimdTarget::forgetProcessChoiceForTest() { processTarget.store(0, std::memory_order_relaxed); }

bool SimdTarget::hasAvx2() const {
#if HWY_ARCH_X86
  return (bit & (HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL)) != 0;
#else
  return false;
#endif
}

bool SimdTarget::isFallback() const { return (bit & (HWY_SCALAR | HWY_EMU128)) != 0; }

const char* SimdTarget::name() const { return hwy::TargetName(bit); }

}  // namespace Vornax
