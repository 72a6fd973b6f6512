#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Vornax {

// a < b ? a : b and a > b ? a : b, so a NaN in a gives b, as single instructions. Left to itself
// the compiler branches on these tests in longer row loops (measured: a float YIQK to CMYK row
// took 32 jumps instead of 5 and ran 13% slower), and on real data they go either way. On x86
// minsd/maxsd are exactly these tests; elsewhere the compiler selects without a branch.
#if defined(__x86_64__)
inline double lesser(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b))); }
inline double greater(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }
inline float lesser(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b))); }
inline float greater(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b))); }
#else
inline double lesser(double a, double b) { return a < b ? a : b; }
inline double greater(double a, double b) { return a > b ? a : b; }
inline float lesser(float a, float b) { return a < b ? a : b; }
inline float greater(float a, float b) { return a > b ? a : b; }
#endif

}  // namespace Vornax
