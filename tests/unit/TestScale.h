#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Vornax {

// How much heavy comparisons shrink: 16 under the sanitizers, or VX_TEST_SCALE (valgrind and the
// emulator ask for 16), else 1.
inline std::int64_t testScaleDivisor() {
  std::int64_t divisor = 1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  divisor = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  divisor = 16;
#endif
#endif
  if (const char* value = std::getenv("VX_TEST_SCALE")) divisor = std::max<std::int64_t>(1, std::atoll(value));
  return divisor;
}

}  // namespace Vornax
