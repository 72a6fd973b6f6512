#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// The vector loops of the sample maps for one SIMD target, compiled from one source for every
// target (SampleMapRows.cc). Rows of any length, with no access outside the samples named.
struct SampleMapRows {
  std::int64_t target;  // the target these functions were compiled for

  // A float rescale's numbers: (value - low) * scale + base rounded to float, then held to
  // [minimum, maximum] with NaN at the maximum, and truncated.
  struct Rescale {
    double low;
    double scale;
    double base;
    float maximum;
    float minimum;
  };

  using RescaleRow = void (*)(unsigned char* d, const float* s, std::size_t count, const Rescale& rescale);

  // The rescale of each of `count` samples, in double as written; [0] only where the minimum is 0.
  RescaleRow rescaleInDouble[2];

  // The same in float arithmetic, (value - low) * scale, for base and minimum 0: the same bytes
  // where low is 0, or low is finite and not tiny and scale a power of two not tiny (see
  // FloatMap). [0] only where low is 0 and scale 1.
  RescaleRow rescaleInFloat[2];

  // `count` bytes copied with stores that bypass the caches (rows below 4 KB as usual): for
  // images far larger than the caches, whose destination would only evict the source.
  void (*streamBytes)(unsigned char* d, const unsigned char* s, std::size_t count);

  // Orders every store that bypassed the caches before the loads and stores that follow it. Rows
  // that stream leave it to the end of their transform: a fence a row cost a fifth of a large copy.
  void (*finishStreams)();

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const SampleMapRows& of(SimdTarget target);
};

}  // namespace Vornax
