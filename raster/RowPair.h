#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/ImageBufferInfo.h"
#include "raster/Raster.h"

namespace Vornax {

// The sample positions a pixel may touch: from the lowest listed position (or 0) to the highest (or 0).
struct PixelSpan {
  int low = 0;
  int high = 0;

  static PixelSpan of(const ImageBufferInfo& info) {
    PixelSpan span;
    for (int k = 0; k < info.sampleOffsetCount; ++k) {
      if (info.sampleOffsets[k] < span.low) span.low = info.sampleOffsets[k];
      if (info.sampleOffsets[k] > span.high) span.high = info.sampleOffsets[k];
    }
    return span;
  }
};

// The pixels a fast row converts, or -1 when the row is left to the plain loop: a pixel step of 0
// or less, an unattached row, or an end that is not a whole number of pixels away.
template <typename D, typename S>
std::ptrdiff_t fastRowCount(const Row<D>& destination, const Row<S>& source) {
  const int dStep = destination.step, sStep = source.step;
  if (dStep <= 0 || sStep <= 0 || !destination.first.position || !source.first.position) return -1;
  const std::ptrdiff_t dSpan = destination.end - destination.first.position;
  const std::ptrdiff_t sSpan = source.end - source.first.position;
  if (dSpan < 0 || sSpan < 0 || dSpan % dStep != 0 || sSpan % sStep != 0) return -1;
  return dSpan / dStep < sSpan / sStep ? dSpan / dStep : sSpan / sStep;
}

// Whether `count` pixels of the two rows share bytes. In place, the plain loop's order of reads and
// writes is the contract; only it may run.
template <typename D, typename S>
bool rowsOverlap(const D* d, int dStep, PixelSpan dSpan, const S* s, int sStep, PixelSpan sSpan, std::ptrdiff_t count) {
  const std::intptr_t dBase = reinterpret_cast<std::intptr_t>(d);
  const std::intptr_t sBase = reinterpret_cast<std::intptr_t>(s);
  const std::intptr_t dSize = static_cast<std::intptr_t>(sizeof(D));
  const std::intptr_t sSize = static_cast<std::intptr_t>(sizeof(S));
  const std::intptr_t dFirst = dBase + dSpan.low * dSize;
  const std::intptr_t dLast = dBase + ((count - 1) * dStep + dSpan.high + 1) * dSize;
  const std::intptr_t sFirst = sBase + sSpan.low * sSize;
  const std::intptr_t sLast = sBase + ((count - 1) * sStep + sSpan.high + 1) * sSize;
  return dFirst < sLast && sFirst < dLast;
}

}  // namespace Vornax
