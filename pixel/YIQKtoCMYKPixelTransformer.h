#pragma once

#include <type_traits>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/IntegerConversion.h"
#include "pixel/PixelOperator.h"
#include "pixel/YIQCoefficients.h"

namespace Vornax {

// Inverse YIQ matrix, complement to inks, then black separation, on a fixed 0..255 scale whatever
// the ranges say. Outputs can reach 510: anything above 255 is stored as 255.
// Descriptions listing fewer than four positions are refused once the colour spaces have passed,
// the source counted first: "YIQKtoCMYKPixelTransformer: too few source sample positions" or
// "... too few destination sample positions".
template <typename D, typename S>
class YIQKtoCMYKPixelTransformer : public PixelOperator<D, S> {
 public:
  int yOffset = 0;
  int iOffset = 0;
  int qOffset = 0;
  int kOffset = 0;
  int cyanOffset = 0;
  int magentaOffset = 0;
  int yellowOffset = 0;
  int blackOffset = 0;
  float iqCoefficients[3][2];

  YIQKtoCMYKPixelTransformer() { YIQCoefficients::copyTo(iqCoefficients); }

  void configure(const ImageBufferInfo& destination, const ImageBufferInfo& source) override {
    PixelOperator<D, S>::configure(destination, source);
    if (source.colorSpace.code != ColorSpaceCode::YIQK || destination.colorSpace.code != ColorSpaceCode::CMYK)
      throw Exception("YIQKtoCMYKPixelTransformer: invalid colorspace provided");
    this->requirePositions(this->sourceInfo, 4, "YIQKtoCMYKPixelTransformer: too few source sample positions");
    this->requirePositions(this->destinationInfo, 4,
                           "YIQKtoCMYKPixelTransformer: too few destination sample positions");
    const int* from = this->sourceInfo.sampleOffsets;
    const int* to = this->destinationInfo.sampleOffsets;
    yOffset = from[0];
    iOffset = from[1];
    qOffset = from[2];
    kOffset = from[3];
    cyanOffset = to[0];
    magentaOffset = to[1];
    yellowOffset = to[2];
    blackOffset = to[3];
  }

  void apply(unsigned char* destinationPixel, const S* sourcePixel) const {
    const double y = sourcePixel[yOffset];
    const double i = sourcePixel[iOffset];
    const double q = sourcePixel[qOffset];
    const double k = sourcePixel[kOffset];
    const float c = ink(y, i, q, 0);
    const float m = ink(y, i, q, 1);
    const float ye = ink(y, i, q, 2);
    const float n = c < m ? (c < ye ? c : ye) : (m < ye ? m : ye);
    const double twiceN = 2.0 * n;
    double limited = (k < 0 || k != k) ? 0.0 : k;
    if (limited >= twiceN) limited = twiceN;
    if constexpr (std::is_same<S, unsigned char>::value) limited = truncateToInt(limited);
    const double u = twiceN - limited;
    destinationPixel[cyanOffset] = output(2.0 * c - u);
    destinationPixel[magentaOffset] = output(2.0 * m - u);
    destinationPixel[yellowOffset] = output(2.0 * ye - u);
    destinationPixel[blackOffset] = output(u);
  }

 private:
  float ink(double y, double i, double q, int row) const {
    const float value = static_cast<float>(255.0f - (y + (iqCoefficients[row][0] * i + iqCoefficients[row][1] * q)));
    if (value < 0.0 || value != value) return 0.0f;
    if (value >= 255.0) return 255.0f;
    return value;
  }

  static unsigned char output(double value) {
    const int v = truncateToInt(value);
    return static_cast<unsigned char>(v > 255 ? 255 : (v < 0 ? 0 : v));
  }
};

}  // namespace Vornax
