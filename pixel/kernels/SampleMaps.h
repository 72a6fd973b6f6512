#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "pixel/Extremes.h"  // lesser, greater
#include "pixel/PixelOperator.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMapRows.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// SampleRange<unsigned char>::clamp(float): above the maximum or NaN gives the maximum, below
// the minimum the minimum, else the truncated value.
inline unsigned char clampLevel(float value, float maximum, float minimum) {
  return static_cast<unsigned char>(static_cast<int>(greater(lesser(value, maximum), minimum)));
}

// Blocks of 32 bytes through plain vector moves: the library copy's string-move path slows down
// sharply on some processors when destination and source rows lie a near multiple of 4 KB apart,
// as separately allocated images of the same size do.
inline void copyBytes(unsigned char* d, const unsigned char* s, std::size_t count) {
  std::size_t i = 0;
  if (count >= 2048)  // short copies stay in vector moves inside the library copy
    for (; i + 32 <= count; i += 32) std::memcpy(d + i, s + i, 32);
  if (i < count) std::memcpy(d + i, s + i, count - i);
}

// The operator's rescale of every 8-bit value, taken from rescale itself so it cannot drift from it.
struct ByteMap {
  unsigned char level[256];
  bool identity = false;

  template <typename PT>
  void fill(const PT& pixelOperator) {
    identity = true;
    for (int v = 0; v < 256; ++v) {
      level[v] = pixelOperator.rescale(v);
      identity = identity && level[v] == v;
    }
  }

  void map(unsigned char* d, const unsigned char* s, std::size_t count) const {
    if (identity) {
      copyBytes(d, s, count);
      return;
    }
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const unsigned char a = level[s[i]], b = level[s[i + 1]], c = level[s[i + 2]], e = level[s[i + 3]];
      d[i] = a;
      d[i + 1] = b;
      d[i + 2] = c;
      d[i + 3] = e;
    }
    for (; i < count; ++i) d[i] = level[s[i]];
  }
};

// The float rescale: the same double operations in the same order, then the range clamp with NaN
// stored as the maximum. `map` takes the target's vector loop chosen when filled.
struct FloatMap {
  double sourceMinimum = 0;
  double scale = 0;
  double destinationMinimum = 0;
  float maximum = 0;
  float minimum = 0;

  // `target`: the process's SIMD target, whose vector loop `map` runs.
  template <typename PT>
  void fill(const PT& pixelOperator, SimdTarget target) {
    sourceMinimum = pixelOperator.sourceRange.minimum;
    scale = pixelOperator.scale;
    destinationMinimum = pixelOperator.destinationRange.minimum;
    maximum = pixelOperator.destinationRange.maximum;
    minimum = pixelOperator.destinationRange.minimum;
    const SampleMapRows& rows = SampleMapRows::of(target);
    const bool scaled = sourceMinimum != 0 || scale != 1;
    row = sameInFloat() ? rows.rescaleInFloat[scaled] : rows.rescaleInDouble[minimum != 0];
  }

  unsigned char operator()(double value) const {
    return clampLevel(static_cast<float>((value - sourceMinimum) * scale + destinationMinimum), maximum, minimum);
  }

  void map(unsigned char* d, const float* s, std::size_t count) const {
    row(d, s, count, {sourceMinimum, scale, destinationMinimum, maximum, minimum});
  }

 private:
  SampleMapRows::RescaleRow row = nullptr;

  // Whether float's (value - low) * scale rounds to the double form's float. The minimum and the
  // scale are floats. With no minimum, value * scale is exact in double, so it is rounded once
  // either way. Else with a power-of-two scale the double form rounds only the difference, which
  // float rounds to the same value (where double cannot hold it, one side is below 2^-29 of the
  // other); scaling commutes with rounding wherever the result stays normal, which bounds on the
  // minimum and the scale keep: a difference below 2^-61 is the exact difference of close floats.
  bool sameInFloat() const {
    if (destinationMinimum != 0 || minimum != 0) return false;
    if (sourceMinimum == 0) return true;
    int exponent = 0;
    const bool powerOfTwo = std::frexp(scale, &exponent) == 0.5;
    return powerOfTwo && exponent >= -60 && std::isfinite(sourceMinimum) && std::fabs(sourceMinimum) >= 0x1p-60;
  }
};

}  // namespace Vornax
