#pragma once

#include <cmath>
#include <type_traits>

#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/IntegerConversion.h"
#include "pixel/SampleRange.h"

namespace Vornax {

// Per source sample type: its size in a description and the value type rescale takes.
template <typename S>
struct SourceSampleTraits;

template <>
struct SourceSampleTraits<unsigned char> {
  static constexpr int bytes = 1;
  using Value = int;
};

template <>
struct SourceSampleTraits<float> {
  static constexpr int bytes = 4;
  using Value = double;
};

// Top level of an 8-bit range: the low 8 bits of truncated 2^b - 1. Every b from 8 up gives 255,
// also beyond 53 where the double no longer holds 2^b - 1. Counts from 0 down to -53 give 0; below
// that 2^b - 1 rounds to -1, whose low 8 bits are 255.
inline unsigned char byteRangeMaximum(int bitsPerSample) {
  if (bitsPerSample >= 8) return 255;
  return static_cast<unsigned char>(static_cast<int>(std::pow(2.0, bitsPerSample) - 1.0) & 0xFF);
}

// Base of every pixel operator: ranges, scale and copies of the two descriptions.
// A concrete operator adds `apply(unsigned char* destinationPixel, const S* sourcePixel) const`.
template <typename D, typename S>
class PixelOperator {
  static_assert(std::is_same<D, unsigned char>::value, "destination samples are 8-bit");

 public:
  using DestinationSample = D;
  using SourceSample = S;
  using Value = typename SourceSampleTraits<S>::Value;

  SampleRange<unsigned char> destinationRange = {255, 0};
  SampleRange<S> sourceRange = defaultSourceRange();
  float scale = 0.0f;
  ImageBufferInfo destinationInfo;
  ImageBufferInfo sourceInfo;

  virtual void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) {
    if (source.bytesPerSample() != SourceSampleTraits<S>::bytes)
      throw Exception("PixelOperator: source buffer properties mismatch");
    sourceInfo = source;
    if constexpr (std::is_same<S, unsigned char>::value) {
      sourceRange.set(0, byteRangeMaximum(sourceInfo.bitsPerSample));
    } else {
      sourceRange.set(0.0f, static_cast<float>(std::pow(2.0, sourceInfo.bitsPerSample) - 1.0));
    }
    if (destination.bytesPerSample() != 1) throw Exception("PixelOperator: destination buffer properties mismatch");
    destinationInfo = destination;
    destinationRange.set(0, byteRangeMaximum(destinationInfo.bitsPerSample));
    updateScale();
  }

  // Width of the destination range over the width of the source range, as they stand.
  void updateScale() {
    const int destinationWidth = destinationRange.maximum - destinationRange.minimum + 1;
    if constexpr (std::is_same<S, unsigned char>::value) {
      const int sourceWidth = sourceRange.maximum - sourceRange.minimum + 1;
      scale = static_cast<float>(static_cast<double>(destinationWidth) / sourceWidth);
    } else {
      // An empty float window (width 0 or less) divides by zero. The infinite scale makes rescale a
      // threshold: values at or above the window's lower end give the maximum (0 x inf is NaN there),
      // values below it the minimum.
      scale = static_cast<float>(destinationWidth /
                                 ((static_cast<double>(sourceRange.maximum) - sourceRange.minimum) + 1.0));
    }
  }

  unsigned char rescale(Value value) const {
    if constexpr (std::is_same<S, unsigned char>::value) {
      // The difference is exact in double, and cannot overflow there for a saturated operand.
      const double r = (static_cast<double>(value) - sourceRange.minimum) * scale + destinationRange.minimum;
      return destinationRange.clamp(truncateToInt(r));
    } else {
      const float t =
          static_cast<float>((value - sourceRange.minimum) * static_cast<double>(scale) + destinationRange.minimum);
      return destinationRange.clamp(t);
    }
  }

 protected:
  PixelOperator() = default;
  PixelOperator(const PixelOperator&) = default;
  PixelOperator& operator=(const PixelOperator&) = default;
  ~PixelOperator() = default;

  // Positions an operator reads must be listed: a shorter list is refused rather than read past.
  static void requirePositions(const ImageBufferInfo& info, int count, const char* message) {
    if (info.sampleOffsetCount < count || (count > 0 && !info.sampleOffsets)) throw Exception(message);
  }

 private:
  static SampleRange<S> defaultSourceRange() {
    if constexpr (std::is_same<S, unsigned char>::value)
      return {255, 0};
    else
      return {std::numeric_limits<float>::max(), 0.0f};
  }
};

}  // namespace Vornax
