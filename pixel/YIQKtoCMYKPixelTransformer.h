#pragma once

#include <type_traits>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "pixel/PixelOperator.h"
#include "pixel/YIQCoefficients.h"

namespace Vornax {

// The operator's arithmetic from the I and Q products on, one pixel; its row kernel's scalar forms
// call it too, with the products from tables. The comparisons are written as selects that a NaN
// falls through to the second operand, which the compiler keeps free of branches.
struct YIQKtoCMYKArithmetic {
  struct Outputs {
    unsigned char cyan, magenta, yellow, black;
  };

  // `iq0`..`iq2`: each row's w0 I + w1 Q in double. `wholeBlack`: the limited black is truncated,
  // as for 8-bit samples.
  template <bool wholeBlack>
  static Outputs pixel(double y, double iq0, double iq1, double iq2, double k) {
    const float c = ink(y, iq0), m = ink(y, iq1), ye = ink(y, iq2);
    const float n = c < m ? (c < ye ? c : ye) : (m < ye ? m : ye);
    const double twiceN = 2.0 * n;
    const double positive = k > 0.0 ? k : 0.0;  // negative or NaN: 0
    double limited = positive < twiceN ? positive : twiceN;
    if (wholeBlack) limited = static_cast<int>(limited);  // 0..510
    const double u = twiceN - limited;
    return {output(2.0 * c - u), output(2.0 * m - u), output(2.0 * ye - u), output(u)};
  }

  // Negative or NaN gives 0 (a -0 too, which no later step can tell from 0), above 255 gives 255.
  static float ink(double y, double iq) {
    const float value = static_cast<float>(255.0f - (y + iq));
    const float positive = value > 0.0f ? value : 0.0f;
    return positive < 255.0f ? positive : 255.0f;
  }

  // Every value reaching here lies in 0..510 (u in 0..2n, 2x - u in 2x - 2n..2x): truncated,
  // anything above 255 stored as 255.
  static unsigned char output(double value) {
    const int v = static_cast<int>(value);
    return static_cast<unsigned char>(v < 255 ? v : 255);
  }
};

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
    const YIQKtoCMYKArithmetic::Outputs out = YIQKtoCMYKArithmetic::pixel<std::is_same<S, unsigned char>::value>(
        y, iqCoefficients[0][0] * i + iqCoefficients[0][1] * q, iqCoefficients[1][0] * i + iqCoefficients[1][1] * q,
        iqCoefficients[2][0] * i + iqCoefficients[2][1] * q, sourcePixel[kOffset]);
    destinationPixel[cyanOffset] = out.cyan;
    destinationPixel[magentaOffset] = out.magenta;
    destinationPixel[yellowOffset] = out.yellow;
    destinationPixel[blackOffset] = out.black;
  }
};

}  // namespace Vornax

// The operator's fast rows, seen wherever it is: a transformer never falls back to the plain loop
// for want of an include.
#include "pixel/kernels/YIQKtoCMYKKernels.h"  // IWYU pragma: export
