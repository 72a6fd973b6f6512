#pragma once

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/PixelOperator.h"

namespace Vornax {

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
    for (int k = 0; k < n; ++k) destinationPixel[to[k]] = this->rescale(sourcePixel[from[k]]);
  }
};

}  // namespace Vornax
