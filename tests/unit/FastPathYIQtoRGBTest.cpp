#include <gtest/gtest.h>

#include <cmath>

#include "pixel/YIQCoefficients.h"
#include "pixel/kernels/YIQIntegerCoefficients.h"
#include "tests/unit/FastPathSupport.h"

namespace Vornax {
namespace fastpath {
namespace {

// The integer sums the 8-bit kernels use against the operator's double sum, for every (Y, I, Q):
// floor of the exact double, from which the truncation the operator takes is one step away below zero.
TEST(FastPathYIQIntegerTest, FloorOfEveryTripleMatchesTheDoubleSum) {
  float coefficients[3][2];
  YIQCoefficients::copyTo(coefficients);
  const YIQIntegerCoefficients integers(coefficients);
  ASSERT_TRUE(integers.exact);
  const std::int64_t every = (1 << 24) / scaled(1 << 24);
  for (std::int64_t t = 0; t < (1 << 24); t += every) {
    const int y = static_cast<int>(t & 0xFF), i = static_cast<int>((t >> 8) & 0xFF), q = static_cast<int>(t >> 16);
    for (int row = 0; row < 3; ++row) {
      const double x = (static_cast<double>(i) * coefficients[row][0] + static_cast<double>(q) * coefficients[row][1]) +
                       static_cast<double>(y);
      const int sum = integers.floorSum(row, y, i, q);
      if (sum != std::floor(x)) FAIL() << "row " << row << " (" << y << ", " << i << ", " << q << "): " << sum;
    }
  }
}

// A coefficient finer than 2^-25 has no integer form; the kernels then keep the double sums.
TEST(FastPathYIQIntegerTest, CoefficientsOffTheGridAreNotExact) {
  float coefficients[3][2];
  YIQCoefficients::copyTo(coefficients);
  coefficients[1][0] = 0.1f;  // lowest set bit 2^-27
  EXPECT_FALSE(YIQIntegerCoefficients(coefficients).exact);
  coefficients[1][0] = 3.0f;  // 3 * 2^25 needs 27 bits
  EXPECT_FALSE(YIQIntegerCoefficients(coefficients).exact);
}

}  // namespace
}  // namespace fastpath
}  // namespace Vornax
