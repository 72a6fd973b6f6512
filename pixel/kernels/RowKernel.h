#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// A row kernel converts `count` pixels of one row pair for an operator configured as it stands,
// giving the same bytes as the operator's `apply` pixel by pixel. Steps are positive and the two
// rows do not overlap; the caller checks both. The primary template has no fast path: every
// operator without a specialisation keeps the plain loop.
//
// A specialisation provides:
//   RowKernel(const PT& pixelOperator, std::int64_t pixels, SimdTarget target);
//       tables only when `pixels` pays for them; vector loops only of `target`, the process's choice
//   bool ready() const;                      // false: use the plain loop
//   void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const;
//   bool writes(int position) const;         // positions run writes in a pixel
template <typename PT, typename = void>
class RowKernel {
 public:
  RowKernel(const PT&, std::int64_t, SimdTarget) {}
  bool ready() const { return false; }
  template <typename S>
  void run(unsigned char*, int, const S*, int, std::ptrdiff_t) const {}
  bool writes(int) const { return false; }
};

// Tables cost a few hundred operator calls; below this many pixels the plain loop is as quick.
constexpr std::int64_t smallTablePixels = 1024;
// A 64K-entry table is filled by as many `apply` calls: worth it only on large images.
constexpr std::int64_t largeTablePixels = 1 << 18;

}  // namespace Vornax
