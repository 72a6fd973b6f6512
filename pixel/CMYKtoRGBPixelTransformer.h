#pragma once

#include <type_traits>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"
#include "pixel/SampleRange.h"

namespace Vornax {

// Each channel is the mean of a multiplicative and an additive removal of ink and black, on the
// destination's scale; the source range, scale and window play no part. A destination maximum of
// 0 makes K / max undefined: the saturating conversions and the clamp then store 0.
// Descriptions listing fewer than three RGB or four CMYK positions are refused once the colour
// spaces have passed, the destination counted first: "CMYKtoRGBPixelTransformer: too few
// destination sample positions" or "... too few source sample positions".
template <typename D, typename S>
class CMYKtoRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  int redOffset = 0;
  int greenOffset = 0;
  int blueOffset = 0;
  int cyanOffset = 0;
  int magentaOffset = 0;
  int yellowOffset = 0;
  int blackOffset = 0;

  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    PixelOperator<D, S>::configure(destination, source);
    if (source.colorSpace.code != ColorSpaceCode::CMYK || destination.colorSpace.code != ColorSpaceCode::RGB)
      throw Exception("CMYKtoRGBPixelTransformer: invalid colorspace provided");
    this->requirePositions(this->destinationInfo, 3, "CMYKtoRGBPixelTransformer: too few destination sample positions");
    this->requirePositions(this->sourceInfo, 4, "CMYKtoRGBPixelTransformer: too few source sample positions");
    const int* to = this->destinationInfo.sampleOffsets;
    const int* from = this->sourceInfo.sampleOffsets;
    redOffset = to[0];
    greenOffset = to[1];
    blueOffset = to[2];
    cyanOffset = from[0];
    magentaOffset = from[1];
    yellowOffset = from[2];
    blackOffset = from[3];
  }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    const int max = this->destinationRange.maximum;
    const S k = sourcePixel[blackOffset];
    const double f = blackFactor(k, max);
    const unsigned char red = channel(sourcePixel[cyanOffset], k, f, max, this->destinationRange);
    const unsigned char green = channel(sourcePixel[magentaOffset], k, f, max, this->destinationRange);
    const unsigned char blue = channel(sourcePixel[yellowOffset], k, f, max, this->destinationRange);
    destinationPixel[redOffset] = red;
    destinationPixel[greenOffset] = green;
    destinationPixel[blueOffset] = blue;
  }

  // The per-channel steps, which the row kernel's scalar forms take too: `f` is blackFactor(k, max)
  // and `max` the destination range's maximum.
  static double blackFactor(S k, int max) { return 1 - k / static_cast<double>(max); }

  static unsigned char channel(S x, S k, double f, int max, SampleRange<unsigned char> range) {
    if constexpr (std::is_same<S, unsigned char>::value) {
      const int a = truncateToInt(max - (x * f + k));
      const int b = max - ((x + k) >> 1);
      const int v = truncateToInt((a + b) * 0.5);
      return range.clamp(v);
    } else {
      const double b = max - (static_cast<double>(k) + x) * 0.5;
      const double a = max - (f * x + k);
      const float v = static_cast<float>((b + a) * 0.5);
      return range.clamp(v);
    }
  }
};

}  // namespace Vornax

// The operator's fast rows, seen wherever it is: a transformer never falls back to the plain loop
// for want of an include.
#include "pixel/kernels/CMYKtoRGBKernels.h"  // IWYU pragma: export
