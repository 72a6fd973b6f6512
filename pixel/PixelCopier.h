#pragma once

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/Extremes.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"

namespace Vornax {

// The copier's arithmetic for one sample, PixelOperator's rescale with the operator's ranges and
// scale read once: `apply` and the row kernel's plain forms both convert through it.
template <typename S>
struct ChannelRescale;

template <>
struct ChannelRescale<unsigned char> {
  double sourceMinimum, scale, destinationMinimum;
  int maximum, minimum;

  explicit ChannelRescale(const PixelOperator<unsigned char, unsigned char>& op)
      : sourceMinimum(op.sourceRange.minimum),
        scale(op.scale),
        destinationMinimum(op.destinationRange.minimum),
        maximum(op.destinationRange.maximum),
        minimum(op.destinationRange.minimum) {}

  unsigned char operator()(int value) const {
    const int t = truncateToInt((static_cast<double>(value) - sourceMinimum) * scale + destinationMinimum);
    return static_cast<unsigned char>(t > maximum ? maximum : t < minimum ? minimum : t);
  }
};

template <>
struct ChannelRescale<float> {
  double sourceMinimum, scale, destinationMinimum;
  float maximum, minimum;

  explicit ChannelRescale(const PixelOperator<unsigned char, float>& op)
      : sourceMinimum(op.sourceRange.minimum),
        scale(op.scale),
        destinationMinimum(op.destinationRange.minimum),
        maximum(op.destinationRange.maximum),
        minimum(op.destinationRange.minimum) {}

  // SampleRange's clamp without branches: NaN fails `t < maximum` and takes the maximum.
  unsigned char operator()(double value) const {
    const float t = static_cast<float>((value - sourceMinimum) * scale + destinationMinimum);
    return static_cast<unsigned char>(static_cast<int>(greater(lesser(t, maximum), minimum)));
  }
};

// Copies channel k of the source into channel k of the destination, rescaled.
// A grayscale destination takes the first channels of a grayscale, YIQ or YIQK source. Both
// descriptions must list a position for each of the destination's channels; configure refuses
// shorter lists, after the common steps, rather than have apply read past them.
template <typename D, typename S>
class PixelCopier : public PixelOperator<D, S> {
 public:
  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    const ColorSpace& to = destination.colorSpace;
    const ColorSpace& from = source.colorSpace;
    const bool compatible = to.code == ColorSpaceCode::Grayscale
                                ? (from.code == ColorSpaceCode::Grayscale || from.code == ColorSpaceCode::YIQ ||
                                   from.code == ColorSpaceCode::YIQK)
                                : (from.code == to.code && from.channelCount == to.channelCount);
    if (!compatible) throw Exception("PixelCopier: incompatible source and destination colorspace");
    PixelOperator<D, S>::configure(destination, source);
    const int n = this->destinationInfo.colorSpace.channelCount;
    this->requirePositions(this->destinationInfo, n, "PixelCopier: too few destination sample positions");
    this->requirePositions(this->sourceInfo, n, "PixelCopier: too few source sample positions");
  }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    const int n = this->destinationInfo.colorSpace.channelCount;
    const int* to = this->destinationInfo.sampleOffsets;
    const int* from = this->sourceInfo.sampleOffsets;
    const ChannelRescale<S> rescale(*this);
    for (int k = 0; k < n; ++k) destinationPixel[to[k]] = rescale(sourcePixel[from[k]]);
  }
};

}  // namespace Vornax

// The operator's fast rows, seen wherever it is: a transformer never falls back to the plain loop
// for want of an include.
#include "pixel/kernels/CopierKernels.h"  // IWYU pragma: export
