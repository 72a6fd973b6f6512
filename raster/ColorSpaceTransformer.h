/*
 * Converts a source raster into a destination raster, one pixel at a time, through a pixel
 * operator, with an optional lookup table on either side. A transform checks the rasters and
 * tables, configures the operator, applies the requested source window and only then prepares the
 * fast rows, which work from the finished operator. Each row is offered to the fast path first,
 * and the plain loop takes those it declines. The walk ends when either raster runs out of rows or
 * pixels, so sizes may differ.
 */
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "contract/Clut.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/Pixel.h"
#include "pixel/IntegerConversion.h"
#include "raster/FastRows.h"
#include "raster/Raster.h"
#include "raster/RasterTransformer.h"
#include "raster/TypedPixel.h"

namespace Vornax {

// The transformer over one pixel operator type: operator, window requests, driver and row loop.
template <typename PT>
class BasicRasterTransformer : public RasterTransformer<typename PT::DestinationSample, typename PT::SourceSample> {
 public:
  using D = typename PT::DestinationSample;
  using S = typename PT::SourceSample;

  PT pixelOperator;
  float sourceRangeWidth = FLT_MAX;  // FLT_MAX: no width requested
  float sourceRangeCenter = 0.0f;    // 0: no centre requested

  // Only stored here. The request takes effect in the next transform and holds for later ones
  // until it is set again.
  void setSourceRangeWidth(float width) override { sourceRangeWidth = width; }
  void setSourceRangeCenter(float center) override { sourceRangeCenter = center; }

  void transform() override {
    if (!this->destinationRaster.data) throw NullPointerException();
    if (!this->sourceRaster.data) throw NullPointerException();
    const bool expand = this->sourceClut.entryCount != 0;
    const bool match = this->destinationClut.entryCount != 0;
    if (expand && !fitsTable(this->sourceRaster.info, this->sourceClut))
      throw InvalidArgumentException("Source raster type incompatible with lookup table");
    if (match && !fitsTable(this->destinationRaster.info, this->destinationClut))
      throw InvalidArgumentException("Destination raster type incompatible with lookup table");

    // With a table in use, the raster holds indices while the operator works on colours, so that
    // side is described by the table's entries instead.
    pixelOperator.configure(match ? this->destinationClut.entryInfo : this->destinationRaster.info,
                            expand ? this->sourceClut.entryInfo : this->sourceRaster.info);
    applyWindow();
    // Built after the window is applied, because a palette source has its entries run through the
    // operator in this constructor; a later range change would not reach those converted values.
    FastRows<PT> fast(pixelOperator, this->destinationRaster.begin.row.step, this->sourceRaster.begin.row.step,
                      pixelCount(), expand ? &this->sourceClut : nullptr, match ? &this->destinationClut : nullptr);

    RowIterator<D> destinationRow = this->destinationRaster.begin;
    RowIterator<S> sourceRow = this->sourceRaster.begin;
    if (destinationRow == this->destinationRaster.end) return;
    while (sourceRow != this->sourceRaster.end) {
      // A declined row may already be partly written, so the plain loop starts it again from its
      // first pixel. The iterators advance only afterwards.
      if (!fast.transformRow(destinationRow.row, sourceRow.row)) transformRow(destinationRow.row, sourceRow.row);
      destinationRow.advance();
      sourceRow.advance();
      if (destinationRow == this->destinationRaster.end) return;
    }
  }

  void transformRow(const Row<D>& destination, const Row<S>& source) {
    const bool expand = this->sourceClut.entryCount != 0;
    const bool match = this->destinationClut.entryCount != 0;
    if (!match) {
      if (!expand)
        walk(destination, source, [this](D* d, const S* s) { pixelOperator.apply(d, s); });
      else
        walk(destination, source, [this](D* d, const S* s) { pixelOperator.apply(d, lookUp(s)); });
      return;
    }
    // Zero-filled and as large as the pixel's own storage, so the copy reads nothing undefined.
    const std::vector<unsigned char> blank(Pixel::storageSize(this->destinationClut.entryInfo), 0);
    TypedPixel<D> scratch(blank.data(), this->destinationClut.entryInfo);
    D* matched = scratch.data();
    const Clut& table = this->destinationClut;
    if (!expand) {
      // One scratch colour serves the whole row: each pixel overwrites it, and only its matching
      // index reaches the destination, in the first sample of the pixel.
      walk(destination, source, [&](D* d, const S* s) {
        pixelOperator.apply(matched, s);
        *d = static_cast<D>(table.getIndex(matched));
      });
    } else {
      walk(destination, source, [&](D* d, const S* s) {
        pixelOperator.apply(matched, lookUp(s));
        *d = static_cast<D>(table.getIndex(matched));
      });
    }
  }

 protected:
  BasicRasterTransformer() = default;
  ~BasicRasterTransformer() override = default;

 private:
  // Pixels the walk will convert; fast rows build tables only when this many pay for them.
  std::int64_t pixelCount() const {
    // Widened to 64 bits before multiplying: 50000 by 50000 pixels is 2500000000, beyond a 32-bit
    // int.
    const auto least = [](int a, int b) { return static_cast<std::int64_t>(a < b ? a : b); };
    const std::int64_t width = least(this->destinationRaster.width, this->sourceRaster.width);
    const std::int64_t height = least(this->destinationRaster.height, this->sourceRaster.height);
    return width > 0 && height > 0 ? width * height : 0;
  }

  // An indexed raster has one sample per pixel, yet must name the colour space of the table's
  // entries, not one of its own.
  static bool fitsTable(const ImageBufferInfo& info, const Clut& table) {
    return (info.sampleType == 0 || info.sampleType == 1 || info.sampleType == 2) && info.samplesPerPixel == 1 &&
           info.colorSpace == table.entryInfo.colorSpace;
  }

  // An 8-bit source takes the requests as saturated ints (a NaN width is no request; NaN, like 0,
  // is no centre), so any float reaches the range rules safely.
  void applyWindow() {
    if (!isNoWidth(sourceRangeWidth)) {
      if constexpr (std::is_same<S, unsigned char>::value) {
        if (!std::isnan(sourceRangeWidth)) {
          pixelOperator.sourceRange.setWidth(truncateToInt(sourceRangeWidth));
          pixelOperator.updateScale();
        }
      } else {
        pixelOperator.sourceRange.setWidth(sourceRangeWidth);
        pixelOperator.updateScale();
      }
    }
    if (sourceRangeCenter < 0.0f || sourceRangeCenter > 0.0f) {  // neither zero nor NaN
      if constexpr (std::is_same<S, unsigned char>::value)
        pixelOperator.sourceRange.setCenter(truncateToInt(sourceRangeCenter));
      else
        pixelOperator.sourceRange.setCenter(sourceRangeCenter);
    }
  }

  // Compares bits, so only FLT_MAX itself means no request; NaN gets past this test and an 8-bit
  // source drops it in applyWindow.
  static bool isNoWidth(float width) {
    const float none = FLT_MAX;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits of FLT_MAX mark no width
    return std::memcmp(&width, &none, sizeof width) == 0;
  }

  // A float sample is truncated to its index, so 3.7 names entry 3, and NaN becomes -1.
  const S* lookUp(const S* sample) const {
    const S* entry = nullptr;
    this->sourceClut.getEntry(sourceTableIndex(*sample), entry);
    return entry;
  }

  // Ends are tested for equality, not order, so negative steps work too, but an end must lie a
  // whole number of steps from the first pixel. Four pixels with step 3 visit offsets 0, 3, 6 and
  // 9 and stop at 12.
  template <typename Convert>
  static void walk(const Row<D>& destination, const Row<S>& source, Convert convert) {
    D* d = destination.first.position;
    const S* s = source.first.position;
    const int destinationStep = destination.step;
    const int sourceStep = source.step;
    if (d == destination.end) return;
    while (s != source.end) {
      convert(d, s);
      d += destinationStep;
      s += sourceStep;
      if (d == destination.end) return;
    }
  }
};

// The concrete type to instantiate; the base keeps its constructor and destructor protected.
template <typename PT>
class ColorSpaceTransformer final : public BasicRasterTransformer<PT> {
 public:
  ColorSpaceTransformer() = default;
  ~ColorSpaceTransformer() override = default;
};

}  // namespace Vornax
