#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace Vornax {

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
// Inside the target's range it is exactly the language's truncating conversion.
inline int truncateToInt(double value) {
  if (!(value > -2147483649.0)) return std::isnan(value) ? 0 : std::numeric_limits<int>::min();
  if (!(value < 2147483648.0)) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

inline std::int64_t truncateToInt64(double value) {
  if (!(value > -9223372036854775808.0)) return std::isnan(value) ? 0 : std::numeric_limits<std::int64_t>::min();
  if (!(value < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

}  // namespace Vornax
