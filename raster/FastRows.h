#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "pixel/kernels/CMYKtoRGBKernels.h"
#include "pixel/kernels/CopierKernels.h"
#include "pixel/kernels/GrayscaleKernels.h"
#include "pixel/kernels/PaletteIndex.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/YIQKtoCMYKKernels.h"
#include "pixel/kernels/YIQtoRGBKernels.h"
#include "raster/Raster.h"

namespace Vornax {

// The fast rows of one transform, chosen once after the operator is configured. A row it cannot
// take (a pixel step of 0 or less, source and destination rows sharing bytes, a source table in
// use, an operator without a kernel) is left to the plain per-pixel loop, which stays the reference.
template <typename PT>
class FastRows {
  using D = typename PT::DestinationSample;
  using S = typename PT::SourceSample;

 public:
  // `matchTable` is the destination table when one is in use, else null.
  FastRows(const PT& pixelOperator, std::int64_t pixels, bool expand, const Clut* matchTable)
      : kernel(pixelOperator, expand ? 0 : pixels) {  // no tables for rows the plain loop keeps
    if (expand || !kernel.ready()) return;
    span(pixelOperator.sourceInfo, sourceLow, sourceHigh);
    if (!matchTable) {
      span(pixelOperator.destinationInfo, destinationLow, destinationHigh);
      direct = true;
      return;
    }
    // The scratch colour is only read where the kernel writes, so it carries nothing over between pixels.
    const ImageBufferInfo& entry = matchTable->entryInfo;
    const int channels = entry.colorSpace.channelCount;
    for (int k = 0; k < channels; ++k)
      if (!kernel.writes(entry.sampleOffsets[k])) return;
    if (!palette.build(*matchTable, pixels)) return;
    entryStep = static_cast<int>(Pixel::storageSize(entry));
    scratch.assign(static_cast<std::size_t>(entryStep) * chunk, 0);
    destinationLow = 0;
    destinationHigh = 0;
    match = true;
  }

  // False when the row is left to the plain loop.
  bool transformRow(const Row<D>& destination, const Row<S>& source) {
    if (!direct && !match) return false;
    const int dStep = destination.step, sStep = source.step;
    if (dStep <= 0 || sStep <= 0 || !destination.first.position || !source.first.position) return false;
    const std::ptrdiff_t dSpan = destination.end - destination.first.position;
    const std::ptrdiff_t sSpan = source.end - source.first.position;
    if (dSpan < 0 || sSpan < 0 || dSpan % dStep != 0 || sSpan % sStep != 0) return false;
    const std::ptrdiff_t count = dSpan / dStep < sSpan / sStep ? dSpan / dStep : sSpan / sStep;
    if (count == 0) return true;
    D* d = destination.first.position;
    const S* s = source.first.position;
    if (overlap(d, dStep, s, sStep, count)) return false;
    if (direct) {
      kernel.run(d, dStep, s, sStep, count);
      return true;
    }
    for (std::ptrdiff_t i = 0; i < count; i += chunk) {
      const std::ptrdiff_t n = count - i < chunk ? count - i : chunk;
      kernel.run(scratch.data(), entryStep, s + i * sStep, sStep, n);
      palette.indexRow(d + i * dStep, dStep, scratch.data(), entryStep, n);
    }
    return true;
  }

 private:
  static constexpr std::ptrdiff_t chunk = 256;

  RowKernel<PT> kernel;
  PaletteIndex palette;
  bool direct = false;
  bool match = false;
  int entryStep = 0;
  std::vector<unsigned char> scratch;
  // Lowest and highest sample position a pixel may touch on each side.
  int destinationLow = 0, destinationHigh = 0, sourceLow = 0, sourceHigh = 0;

  static void span(const ImageBufferInfo& info, int& low, int& high) {
    low = 0;
    high = 0;
    for (int k = 0; k < info.sampleOffsetCount; ++k) {
      if (info.sampleOffsets[k] < low) low = info.sampleOffsets[k];
      if (info.sampleOffsets[k] > high) high = info.sampleOffsets[k];
    }
  }

  // In place, the plain loop's order of reads and writes is the contract; only it may run.
  bool overlap(const D* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    const std::intptr_t dBase = reinterpret_cast<std::intptr_t>(d);
    const std::intptr_t sBase = reinterpret_cast<std::intptr_t>(s);
    const std::intptr_t size = static_cast<std::intptr_t>(sizeof(S));
    const std::intptr_t dFirst = dBase + destinationLow;
    const std::intptr_t dLast = dBase + (count - 1) * dStep + destinationHigh + 1;
    const std::intptr_t sFirst = sBase + sourceLow * size;
    const std::intptr_t sLast = sBase + ((count - 1) * sStep + sourceHigh + 1) * size;
    return dFirst < sLast && sFirst < dLast;
  }
};

}  // namespace Vornax
