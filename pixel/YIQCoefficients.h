#pragma once

namespace Vornax {

// Inverse of Y = 0.3R + 0.6G + 0.1B, I = 0.6R - 0.28G - 0.32B, Q = 0.21R - 0.53G + 0.32B with a unit
// Y column: rows red, green, blue; columns I, Q. The floats nearest to 1225/1296, 205/324,
// -125/432, -65/108, -475/432 and 185/108.
struct YIQCoefficients {
  static constexpr float values[3][2] = {
      {0.94521606f, 0.63271606f},
      {-0.289351851f, -0.601851881f},
      {-1.09953701f, 1.71296299f},
  };

  static void copyTo(float (&target)[3][2]) {
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 2; ++column) target[row][column] = values[row][column];
  }
};

}  // namespace Vornax
