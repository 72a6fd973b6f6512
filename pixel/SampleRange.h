#pragma once

#include <cstdint>
#include <limits>

#include "contract/Exception.h"
#include "pixel/IntegerConversion.h"

namespace Vornax {

// Inclusive range of sample levels; its width is maximum - minimum + 1.
// Only 8-bit and float ranges exist: any other sample type fails to compile.
template <typename T>
struct SampleRange;

// Requests the 8-bit arithmetic cannot hold are made to fit: a width saturates into 1..256 and a
// centre into 0..255, and a window whose ends would leave 0..255 slides back inside, keeping its width.
template <>
struct SampleRange<unsigned char> {
  unsigned char maximum;
  unsigned char minimum;

  void set(unsigned char newMinimum, unsigned char newMaximum) {
    if (newMinimum > newMaximum) throw InvalidArgumentException("Attempt to set range with min > max.");
    maximum = newMaximum;
    minimum = newMinimum;
  }

  int width() const { return maximum - minimum + 1; }

  void setWidth(int requested) {
    const int w = requested < 1 ? 1 : (requested > 256 ? 256 : requested);
    if (w == width()) return;
    const int center = static_cast<int>((maximum + minimum) * 0.5);
    int lower = static_cast<int>(center - w * 0.5);
    store(lower, w);
  }

  void setCenter(int requested) {
    const int c = requested < 0 ? 0 : (requested > 255 ? 255 : requested);
    const int w = width();
    const int half = (w - 1) >> 1;
    store(c - half, w);
  }

  unsigned char clamp(int value) const {
    if (value > maximum) return maximum;
    if (value < minimum) return minimum;
    return static_cast<unsigned char>(value);
  }

  unsigned char clamp(float value) const {
    if (value > static_cast<float>(maximum) || value != value) return maximum;
    if (value < static_cast<float>(minimum)) return minimum;
    return static_cast<unsigned char>(static_cast<int>(value));
  }

 private:
  void store(int lower, int w) {
    if (lower < 0) lower = 0;
    if (lower + w - 1 > 255) lower = 256 - w;
    minimum = static_cast<unsigned char>(lower);
    maximum = static_cast<unsigned char>(lower + w - 1);
  }
};

// setCenter works in saturating signed 64-bit integers: a window may reach below zero and a
// 32-bit source's full range does not wrap. An empty window (width 0 or less) keeps its width.
template <>
struct SampleRange<float> {
  float maximum;
  float minimum;

  void set(float newMinimum, float newMaximum) {
    if (newMinimum > newMaximum) throw InvalidArgumentException("Attempt to set range with min > max.");
    maximum = newMaximum;
    minimum = newMinimum;
  }

  double width() const { return static_cast<double>(maximum) - minimum + 1; }

  void setWidth(float requested) {
    double w = requested;
    if (w == width() || w != w) return;
    if (w < 0) w = 0;
    const double lower = (static_cast<double>(maximum) + minimum) * 0.5 - w * 0.5;
    minimum = static_cast<float>(lower);
    maximum = static_cast<float>(lower + w - 1);
  }

  void setCenter(float requested) {
    const std::int64_t w = truncateToInt64(width());
    const std::int64_t half = w >= 1 ? (w - 1) >> 1 : 0;
    const std::int64_t c = truncateToInt64(requested);
    const std::int64_t lower =
        c < std::numeric_limits<std::int64_t>::min() + half ? std::numeric_limits<std::int64_t>::min() : c - half;
    minimum = static_cast<float>(lower);
    maximum = static_cast<float>(static_cast<double>(lower) + static_cast<double>(w) - 1);
  }
};

}  // namespace Vornax
