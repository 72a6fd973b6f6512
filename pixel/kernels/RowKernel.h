#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// What a transform's row function is chosen for. It holds for every row of the transform: both
// rasters keep one pixel step, and the image size and the process's target do not change.
struct RowLayout {
  int destinationStep = 0;  // elements from one pixel to the next, above 0
  int sourceStep = 0;
  std::int64_t pixels = 0;  // pixels the transform converts: tables are built only when they pay
  SimdTarget target;        // the process's target (a test's forced one)
};

// One way of converting the rows of a kernel's operator. `eligible` says whether it gives the
// operator's bytes for the layout, with the kernel as built for it; `row` then converts `count`
// pixels of one row pair (steps as in the layout, rows not overlapping), the same bytes as the
// operator's `apply` pixel by pixel, with no decision left inside it that the layout settles. Rows
// that store past the caches leave those stores unordered: their caller ends with
// SampleMapRows::finishStreams before another thread may read the destination.
template <typename K, typename S>
struct RowVariant {
  const char* name;
  bool (*eligible)(const K& kernel, const RowLayout& layout);
  void (*row)(const K& kernel, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count);
  bool verbatim = false;  // `row` copies the source's bytes as they are: a reader may take the source instead
};

// A kernel's variants, best first; the last is its plain form, eligible for any layout it takes.
template <typename K, typename S>
struct RowVariantList {
  const RowVariant<K, S>* first = nullptr;
  int size = 0;

  template <int N>
  constexpr RowVariantList(const RowVariant<K, S> (&list)[N]) : first(list), size(N) {}
};

// A row kernel holds what an operator configured as it stands needs for fast rows. The primary
// template has none: an operator without a specialisation keeps the plain loop. An operator's header
// includes its kernel's, so no translation unit sees the one without the other. A specialisation
// provides:
//   static constexpr bool specialised = true;
//   RowKernel(const PT& pixelOperator, const RowLayout& layout);  // tables only when layout.pixels pays
//   static RowVariantList<RowKernel, S> variants();
//   bool writes(int position) const;  // positions its rows write in a pixel
template <typename PT, typename = void>
class RowKernel {
 public:
  static constexpr bool specialised = false;
};

// The variant a transform takes, chosen once from the kernel's list and held: the first eligible one,
// or none (the plain per-pixel loop, also for an operator without a kernel).
template <typename PT>
class ChosenRow {
  using K = RowKernel<PT>;
  using S = typename PT::SourceSample;

 public:
  // `only` >= 0 considers that variant alone (tests compare each with the plain loop).
  ChosenRow(const PT& pixelOperator, const RowLayout& layout, int only = -1) : kernel(build(pixelOperator, layout)) {
    if constexpr (K::specialised) {
      const RowVariantList<K, S> list = K::variants();
      for (int i = 0; i < list.size; ++i) {
        if (only >= 0 && i != only) continue;
        if (list.first[i].eligible(kernel, layout)) {
          variant = list.first + i;
          return;
        }
      }
    }
  }

  static int variantCount() {
    if constexpr (K::specialised)
      return K::variants().size;
    else
      return 0;
  }

  bool ready() const { return variant != nullptr; }
  const char* name() const { return variant ? variant->name : "plain"; }
  bool verbatim() const { return variant && variant->verbatim; }
  bool writes(int position) const {
    if constexpr (K::specialised)
      return kernel.writes(position);
    else
      return false;
  }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    variant->row(kernel, d, dStep, s, sStep, count);
  }

 private:
  K kernel;
  const RowVariant<K, S>* variant = nullptr;

  static K build(const PT& pixelOperator, const RowLayout& layout) {
    if constexpr (K::specialised)
      return K(pixelOperator, layout);
    else
      return K();
  }
};

// Tables cost a few hundred operator calls; below this many pixels the plain loop is as quick.
constexpr std::int64_t smallTablePixels = 1024;
// A 64K-entry table is filled by as many `apply` calls: worth it only on large images.
constexpr std::int64_t largeTablePixels = 1 << 18;
// Transforms of this many bytes and more store their rows past the caches: far larger than a
// last-level cache, the rows would only evict source rows still to come, and each destination line
// would be read before it is written.
constexpr std::int64_t streamedBytes = std::int64_t{1} << 25;
// Shorter rows keep cached stores even then: a palette match's scratch colours are read back at once.
constexpr std::ptrdiff_t streamedRowPixels = 4096;

}  // namespace Vornax
