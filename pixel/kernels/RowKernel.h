#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Vornax {

// A row kernel converts `count` pixels of one row pair for an operator configured as it stands,
// giving the same bytes as the operator's `apply` pixel by pixel. Steps are positive and the two
// rows do not overlap; the caller checks both. The primary template has no fast path: every
// operator without a specialisation keeps the plain loop.
//
// A specialisation provides:
//   RowKernel(const PT& pixelOperator, std::int64_t pixels);  // tables only when `pixels` pays for them
//   bool ready() const;                                         // false: use the plain loop
//   void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const;
//   bool writes(int position) const;                            // positions run writes in a pixel
template <typename PT, typename = void>
class RowKernel {
 public:
  RowKernel(const PT&, std::int64_t) {}
  bool ready() const { return false; }
  template <typename S>
  void run(unsigned char*, int, const S*, int, std::ptrdiff_t) const {}
  bool writes(int) const { return false; }
};

// Tables cost a few hundred operator calls; below this many pixels the plain loop is as quick.
constexpr std::int64_t smallTablePixels = 1024;
// A 64K-entry table is filled by as many `apply` calls: worth it only on large images.
constexpr std::int64_t largeTablePixels = 1 << 18;

// Asked of the processor directly: the compiler's own check would add a start-up initialiser to
// the library. Each cpuid leaves a virtual machine (microseconds), so two are asked: leaf 1 exists
// on every x86-64, and one that reports AVX has leaf 7 (AVX needs the XSAVE leaf 13).
inline bool askCpuForAvx2() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // the system saves the vector registers
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
#else
  return false;
#endif
}

// The answer once asked: 0 until then, 1 no, 2 yes. Constant-initialised, so nothing runs on load;
// callers racing to ask first store the same answer.
inline std::atomic<int> cpuAvx2Answer{0};

// Asked once per process, on first use: the answer cannot change.
inline bool cpuHasAvx2() {
  int answer = cpuAvx2Answer.load(std::memory_order_relaxed);
  if (answer == 0) {
    answer = askCpuForAvx2() ? 2 : 1;
    cpuAvx2Answer.store(answer, std::memory_order_relaxed);
  }
  return answer == 2;
}

}  // namespace Vornax
