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
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SimdTarget.h"
#include "pixel/kernels/YIQKtoCMYKKernels.h"
#include "pixel/kernels/YIQtoRGBKernels.h"
#include "raster/PaletteIndex.h"
#include "raster/Raster.h"
#include "raster/RowPair.h"

namespace Vornax {

// The fast rows of one transform, chosen once after the operator is configured. A row it cannot
// take (a pixel step of 0 or less, source and destination rows sharing bytes, a source table in
// use, an operator without a kernel) is left to the plain per-pixel loop, which stays the reference.
template <typename PT>
class FastRows {
  using D = typename PT::DestinationSample;
  using S = typename PT::SourceSample;

 public:
  // `matchTable` is the destination table when one is in use, else null. `target` is the process's
  // SIMD target, asked once.
  FastRows(const PT& pixelOperator, std::int64_t pixels, bool expand, const Clut* matchTable,
           SimdTarget target = SimdTarget::ofProcess())
      : kernel(pixelOperator, expand ? 0 : pixels, target) {  // no tables for rows the plain loop keeps
    if (expand || !kernel.ready()) return;
    sourceSpan = PixelSpan::of(pixelOperator.sourceInfo);
    if (!matchTable) {
      destinationSpan = PixelSpan::of(pixelOperator.destinationInfo);
      direct = true;
      return;
    }
    // The scratch colour is only read where the kernel writes, so it carries nothing over between pixels.
    const ImageBufferInfo& entry = matchTable->entryInfo;
    const int channels = entry.colorSpace.channelCount;
    for (int k = 0; k < channels; ++k)
      if (!kernel.writes(entry.sampleOffsets[k])) return;
    if (!palette.build(*matchTable, pixels, target.hasAvx2())) return;
    entryStep = static_cast<int>(Pixel::storageSize(entry));
    scratch.assign(static_cast<std::size_t>(entryStep) * chunk, 0);
    destinationSpan = PixelSpan();  // the index, at position 0
    match = true;
  }

  // Whether any row may take the kernel.
  bool active() const { return direct || match; }

  // False when the row is left to the plain loop.
  bool transformRow(const Row<D>& destination, const Row<S>& source) {
    if (!direct && !match) return false;
    const std::ptrdiff_t count = fastRowCount(destination, source);
    if (count < 0) return false;
    if (count == 0) return true;
    const int dStep = destination.step, sStep = source.step;
    D* d = destination.first.position;
    const S* s = source.first.position;
    if (rowsOverlap(d, dStep, destinationSpan, s, sStep, sourceSpan, count)) return false;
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
  PixelSpan destinationSpan, sourceSpan;
};

}  // namespace Vornax
