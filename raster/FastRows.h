#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMapRows.h"
#include "pixel/kernels/SimdTarget.h"
#include "raster/ConvertedPalette.h"
#include "raster/PaletteIndex.h"
#include "raster/Raster.h"
#include "raster/RowPair.h"

namespace Vornax {

// The fast rows of one transform, chosen once after the operator is configured: a palette source
// converted entry by entry, the kernel's chosen row (into the destination, or into a scratch colour
// matched to the destination table; a verbatim copy's source colours are matched in place), or none. A row the choice
// cannot take (a pixel step of 0 or less, source and destination rows sharing bytes, a palette index outside the table)
// is left to the plain per-pixel loop, which stays the reference.
template <typename PT>
class FastRows {
  using D = typename PT::DestinationSample;
  using S = typename PT::SourceSample;

 public:
  // Steps are the rasters' pixel steps; `sourceTable` and `matchTable` the tables in use, else null.
  // `target` is the process's SIMD target, asked once.
  FastRows(const PT& pixelOperator, int destinationStep, int sourceStep, std::int64_t pixels, const Clut* sourceTable,
           const Clut* matchTable, SimdTarget target = SimdTarget::ofProcess())
      : kernel(pixelOperator,
               kernelLayout(pixelOperator, destinationStep, sourceStep, pixels, sourceTable, matchTable, target)),
        converted(pixelOperator, sourceTable, matchTable, pixels),
        finishStreams(SampleMapRows::of(target).finishStreams) {
    if (sourceTable) {
      if (converted.ready()) path = Path::expanded;
      return;
    }
    if (!kernel.ready() || destinationStep <= 0 || sourceStep <= 0) return;
    sourceSpan = PixelSpan::of(pixelOperator.sourceInfo);
    if (!matchTable) {
      destinationSpan = PixelSpan::of(pixelOperator.destinationInfo);
      path = Path::direct;
      return;
    }
    // The scratch colour is only read where the kernel writes, so it carries nothing over between pixels.
    const ImageBufferInfo& entry = matchTable->entryInfo;
    const int channels = entry.colorSpace.channelCount;
    for (int k = 0; k < channels; ++k)
      if (!kernel.writes(entry.sampleOffsets[k])) return;
    if (!palette.build(*matchTable, pixels, target)) return;
    destinationSpan = PixelSpan();  // the index, at position 0
    // A verbatim copy would make the scratch colours the source's own bytes: they are matched where they are.
    if (std::is_same<S, unsigned char>::value && kernel.verbatim()) {
      path = Path::matchedSource;
      return;
    }
    entryStep = entryStepOf(*matchTable);
    scratch.assign(static_cast<std::size_t>(entryStep) * chunk, 0);
    path = Path::matched;
  }

  // Rows that stored past the caches are ordered before whatever follows the transform (on another thread too,
  // once it synchronises with this one), also when a row throws.
  ~FastRows() {
    if (path != Path::plain) finishStreams();
  }
  FastRows(const FastRows&) = delete;
  FastRows& operator=(const FastRows&) = delete;

  // Whether any row may take a fast path.
  bool active() const { return path != Path::plain; }

  // The chosen row's name: "plain", "palette", or the kernel variant's (matched ones with "+match").
  std::string name() const {
    switch (path) {
      case Path::expanded:
        return "palette";
      case Path::direct:
        return kernel.name();
      case Path::matched:
      case Path::matchedSource:
        return std::string(kernel.name()) + "+match";
      default:
        return "plain";
    }
  }

  // False when the row is left to the plain loop.
  bool transformRow(const Row<D>& destination, const Row<S>& source) {
    if (path == Path::plain) return false;
    if (path == Path::expanded) return converted.transformRow(destination, source);
    const std::ptrdiff_t count = fastRowCount(destination, source);
    if (count < 0) return false;
    if (count == 0) return true;
    const int dStep = destination.step, sStep = source.step;
    D* d = destination.first.position;
    const S* s = source.first.position;
    if (rowsOverlap(d, dStep, destinationSpan, s, sStep, sourceSpan, count)) return false;
    if (path == Path::direct) {
      kernel.run(d, dStep, s, sStep, count);
      return true;
    }
    if constexpr (std::is_same<S, unsigned char>::value) {
      if (path == Path::matchedSource) {
        palette.indexRow(d, dStep, s, sStep, count);
        return true;
      }
    }
    for (std::ptrdiff_t i = 0; i < count; i += chunk) {
      const std::ptrdiff_t n = count - i < chunk ? count - i : chunk;
      prefetchPixels(s, sizeof(S) * static_cast<std::size_t>(sStep), i + 2 * chunk,
                     count - i < 3 * chunk ? count : i + 3 * chunk);
      kernel.run(scratch.data(), entryStep, s + i * sStep, sStep, n);
      palette.indexRow(d + i * dStep, dStep, scratch.data(), entryStep, n);
    }
    return true;
  }

 private:
  static constexpr std::ptrdiff_t chunk = 256;
  enum class Path { plain, expanded, direct, matched, matchedSource };

  static int entryStepOf(const Clut& table) { return static_cast<int>(Pixel::storageSize(table.entryInfo)); }

  // The kernel converts into the destination, into the scratch colours of a match, or not at all.
  static RowLayout kernelLayout(const PT&, int destinationStep, int sourceStep, std::int64_t pixels,
                                const Clut* sourceTable, const Clut* matchTable, SimdTarget target) {
    RowLayout layout;
    layout.destinationStep = matchTable ? entryStepOf(*matchTable) : destinationStep;
    layout.sourceStep = sourceStep;
    layout.pixels = sourceTable ? 0 : pixels;  // no tables for rows the kernel never takes
    layout.target = target;
    return layout;
  }

  ChosenRow<PT> kernel;  // first: its vector tables are the most aligned member
  ConvertedPalette<PT> converted;
  PaletteIndex palette;
  Path path = Path::plain;
  int entryStep = 0;
  std::vector<unsigned char> scratch;
  PixelSpan destinationSpan, sourceSpan;
  void (*finishStreams)();
};

}  // namespace Vornax
