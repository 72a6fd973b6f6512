#pragma once

#include <type_traits>

#include "contract/ImageBufferInfo.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"

namespace Vornax {

// Grey = 0.3 R + 0.6 G + 0.1 B, summed blue first and truncated (8-bit) before rescaling, so a grey
// pixel does not always come back unchanged: (3, 3, 3) gives 2. Colour spaces are the factory's
// business and are not tested here. A source listing fewer than three positions is refused:
// "RGBtoGrayscalePixelTransformer: too few source sample positions".
template <typename D, typename S>
class RGBtoGrayscalePixelTransformer : public PixelOperator<D, S> {
 public:
  int redOffset = 0;
  int greenOffset = 0;
  int blueOffset = 0;

  static constexpr double redWeight = 0.3;
  static constexpr double greenWeight = 0.6;
  static constexpr double blueWeight = 0.1;
  static constexpr double weights[3] = {redWeight, greenWeight, blueWeight};  // red, green, blue

  // A channel's term of the sum (0 red, 1 green, 2 blue).
  static double product(int channel, S sample) { return static_cast<double>(sample) * weights[channel]; }

  // The sum of the terms, blue first; `term(channel, sample)` gives `product` (a table of the same
  // products gives the same sum).
  template <typename Term>
  static double weightedSum(const S* pixel, int red, int green, int blue, Term term) {
    return term(2, pixel[blue]) + term(1, pixel[green]) + term(0, pixel[red]);
  }
  static double weightedSum(const S* pixel, int red, int green, int blue) {
    return weightedSum(pixel, red, green, blue, [](int channel, S sample) { return product(channel, sample); });
  }

  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    PixelOperator<D, S>::configure(destination, source);
    this->requirePositions(this->sourceInfo, 3, "RGBtoGrayscalePixelTransformer: too few source sample positions");
    const int* from = this->sourceInfo.sampleOffsets;
    redOffset = from[0];
    greenOffset = from[1];
    blueOffset = from[2];
  }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    const double sum = weightedSum(sourcePixel, redOffset, greenOffset, blueOffset);
    if constexpr (std::is_same<S, unsigned char>::value)
      destinationPixel[0] = this->rescale(static_cast<int>(sum));  // 0..255: no saturation needed
    else
      destinationPixel[0] = this->rescale(sum);
  }
};

// Writes the rescaled grey sample into red, green and blue. The grey sample is always the pixel's
// first, whatever its description lists. A destination listing fewer than three positions is
// refused: "GrayscaleToRGBPixelTransformer: too few destination sample positions".
template <typename D, typename S>
class GrayscaleToRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  int redOffset = 0;
  int greenOffset = 0;
  int blueOffset = 0;

  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    PixelOperator<D, S>::configure(destination, source);
    this->requirePositions(this->destinationInfo, 3,
                           "GrayscaleToRGBPixelTransformer: too few destination sample positions");
    const int* to = this->destinationInfo.sampleOffsets;
    redOffset = to[0];
    greenOffset = to[1];
    blueOffset = to[2];
  }

  // The grey level `c` into red, green and blue.
  static void spread(unsigned char* pixel, unsigned char c, int red, int green, int blue) {
    pixel[red] = c;
    pixel[green] = c;
    pixel[blue] = c;
  }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    spread(destinationPixel, this->rescale(sourcePixel[0]), redOffset, greenOffset, blueOffset);
  }
};

}  // namespace Vornax

// The operator's fast rows, seen wherever it is: a transformer never falls back to the plain loop
// for want of an include.
#include "pixel/kernels/GrayscaleKernels.h"  // IWYU pragma: export
