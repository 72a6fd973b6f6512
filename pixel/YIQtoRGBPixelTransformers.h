#pragma once

#include <type_traits>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"
#include "pixel/YIQCoefficients.h"

namespace Vornax {

struct YIQSource {
  static constexpr int code = ColorSpaceCode::YIQ;
  static constexpr const char* invalidColorSpace = "YIQtoRGBPixelTransformer: invalid colorspace provided";
  static constexpr const char* tooFewSource = "YIQtoRGBPixelTransformer: too few source sample positions";
  static constexpr const char* tooFewDestination = "YIQtoRGBPixelTransformer: too few destination sample positions";
};

// K takes no part: only Y, I and Q are read.
struct YIQKSource {
  static constexpr int code = ColorSpaceCode::YIQK;
  static constexpr const char* invalidColorSpace = "YIQKtoRGBPixelTransformer: invalid colorspace provided";
  static constexpr const char* tooFewSource = "YIQKtoRGBPixelTransformer: too few source sample positions";
  static constexpr const char* tooFewDestination = "YIQKtoRGBPixelTransformer: too few destination sample positions";
};

// RGB from the inverse YIQ matrix, each channel rescaled. I and Q carry no bias. Descriptions
// listing fewer than three positions are refused once the colour spaces have passed, the
// destination counted first, with the operator's "too few ... sample positions" message.
template <typename D, typename S, typename Source>
class InverseYIQPixelTransformer : public PixelOperator<D, S> {
 public:
  int redOffset = 0;
  int greenOffset = 0;
  int blueOffset = 0;
  int yOffset = 0;
  int iOffset = 0;
  int qOffset = 0;
  float iqCoefficients[3][2];

  InverseYIQPixelTransformer() { YIQCoefficients::copyTo(iqCoefficients); }

  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    PixelOperator<D, S>::configure(destination, source);
    if (source.colorSpace.code != Source::code || destination.colorSpace.code != ColorSpaceCode::RGB)
      throw Exception(Source::invalidColorSpace);
    this->requirePositions(this->destinationInfo, 3, Source::tooFewDestination);
    this->requirePositions(this->sourceInfo, 3, Source::tooFewSource);
    const int* to = this->destinationInfo.sampleOffsets;
    const int* from = this->sourceInfo.sampleOffsets;
    redOffset = to[0];
    greenOffset = to[1];
    blueOffset = to[2];
    yOffset = from[0];
    iOffset = from[1];
    qOffset = from[2];
  }

  // One channel's sum from its I and Q terms (the samples times the row's coefficients, in double):
  // every form of this conversion adds them so.
  static double channelSum(double iTerm, double qTerm, double y) { return (iTerm + qTerm) + y; }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    const double y = sourcePixel[yOffset];
    const double i = sourcePixel[iOffset];
    const double q = sourcePixel[qOffset];
    destinationPixel[redOffset] = channel(y, i, q, 0);
    destinationPixel[greenOffset] = channel(y, i, q, 1);
    destinationPixel[blueOffset] = channel(y, i, q, 2);
  }

 private:
  unsigned char channel(double y, double i, double q, int row) const {
    const double x = channelSum(i * iqCoefficients[row][0], q * iqCoefficients[row][1], y);
    if constexpr (std::is_same<S, unsigned char>::value)
      return this->rescale(static_cast<int>(x));  // |x| < 1000 for 8-bit samples
    else
      return this->rescale(x);
  }
};

template <typename D, typename S>
using YIQtoRGBPixelTransformer = InverseYIQPixelTransformer<D, S, YIQSource>;

template <typename D, typename S>
using YIQKtoRGBPixelTransformer = InverseYIQPixelTransformer<D, S, YIQKSource>;

}  // namespace Vornax

// The operator's fast rows, seen wherever it is: a transformer never falls back to the plain loop
// for want of an include.
#include "pixel/kernels/YIQtoRGBKernels.h"  // IWYU pragma: export
