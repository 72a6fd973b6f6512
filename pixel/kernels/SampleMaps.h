#pragma once

#include <cstddef>
#include <cstring>

#include "pixel/PixelOperator.h"

namespace Vornax {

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
      std::memcpy(d, s, count);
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

// The float rescale as straight-line code the compiler can vectorise: the same double operations
// in the same order, then the range clamp with NaN stored as the maximum.
struct FloatMap {
  double sourceMinimum = 0;
  double scale = 0;
  double destinationMinimum = 0;
  float maximum = 0;
  float minimum = 0;

  template <typename PT>
  void fill(const PT& pixelOperator) {
    sourceMinimum = pixelOperator.sourceRange.minimum;
    scale = pixelOperator.scale;
    destinationMinimum = pixelOperator.destinationRange.minimum;
    maximum = pixelOperator.destinationRange.maximum;
    minimum = pixelOperator.destinationRange.minimum;
  }

  unsigned char operator()(double value) const {
    const float t = static_cast<float>((value - sourceMinimum) * scale + destinationMinimum);
    const float low = t < minimum ? minimum : t;
    const float v = (t > maximum || t != t) ? maximum : low;
    return static_cast<unsigned char>(static_cast<int>(v));
  }

  void map(unsigned char* d, const float* s, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) d[i] = (*this)(s[i]);
  }
};

}  // namespace Vornax
