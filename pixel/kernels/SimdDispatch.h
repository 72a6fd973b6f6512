#pragma once

// Per-target tables of row functions. A source compiled for every target (foreach_target.h) defines,
// inside HWY_NAMESPACE, a function `Rows()` returning a pointer to its table for that target, and
// after HWY_ONCE exports it with HWY_EXPORT(Rows). VX_ROWS_OF(Rows, target) is then that table for
// exactly `target`: the vector library's process-wide choice is never consulted, so tests can
// force any target and each transform keeps the one it was given.
#include <hwy/highway.h>
#include <hwy/targets.h>

#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
#define VX_ROWS_OF(Rows, target) (static_cast<void>(target), HWY_STATIC_DISPATCH(Rows)())
#else
#define VX_ROWS_OF(Rows, target) (HWY_DISPATCH_TABLE(Rows)[::Vornax::simdTableIndex(target)]())
#endif

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// The entry of a dispatch table for `target`; a target not compiled in gives the fallback's.
inline std::size_t simdTableIndex(SimdTarget target) {
  hwy::ChosenTarget chosen;
  chosen.Update(target.bit);
  return chosen.GetIndex();
}

}  // namespace Vornax
