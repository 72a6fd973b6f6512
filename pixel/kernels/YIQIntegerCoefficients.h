#pragma once

#include <cmath>
#include <cstdint>

namespace Vornax {

// The inverse YIQ rows as integers K with k = K / 2^25. Every coefficient has its lowest set bit
// at 2^-25 or above and a magnitude below 2, so K is exact and |K| < 2^26. For 8-bit samples the
// operator's double sum (I kI + Q kQ) + Y is then exact as well (each term a multiple of 2^-25
// below 2^11, well inside 53 bits): it is Y + T / 2^25 with T = I KI + Q KQ, and its floor is
// an integer computation. T can pass 32 bits, so K is split as high * 2^11 + low with high
// (arithmetic shift) fitting 16 signed bits and low in 0..2047: both partial sums are 16-bit
// multiply-adds of the (I, Q) pair, and floor(T / 2^25) = (Th + (Tl >> 11)) >> 14.
struct YIQIntegerCoefficients {
  static constexpr int fractionBits = 25;
  static constexpr int lowBits = 11;

  // Rows red, green, blue (or the operator's order); columns I, Q.
  int high[3][2] = {};
  int low[3][2] = {};
  bool exact = false;  // every coefficient is K / 2^25 with |K| < 2^26

  explicit YIQIntegerCoefficients(const float (&coefficients)[3][2]) {
    exact = true;
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 2; ++column) {
        const double k = std::ldexp(static_cast<double>(coefficients[row][column]), fractionBits);
        exact = exact && k == std::floor(k) && std::fabs(k) < 67108864.0;
        const std::int64_t whole = exact ? static_cast<std::int64_t>(k) : 0;
        high[row][column] = static_cast<int>(whole >> lowBits);
        low[row][column] = static_cast<int>(whole & ((1 << lowBits) - 1));
      }
    }
  }

  // floor((i kI + q kQ) + y) of the row for 8-bit samples; valid only when `exact`.
  int floorSum(int row, int y, int i, int q) const {
    const int th = i * high[row][0] + q * high[row][1];
    const int tl = i * low[row][0] + q * low[row][1];
    return y + ((th + (tl >> lowBits)) >> (fractionBits - lowBits));
  }
};

}  // namespace Vornax
