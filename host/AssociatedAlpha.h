#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Image.h"

namespace Vornax {
namespace Host {

// Divides the colour samples of `rows` rows (the header's layout; planar planes width * rows
// elements apart) by their pixel's alpha, in place, so associated (premultiplied) alpha becomes
// unassociated before any conversion reads the colours. Extra samples after alpha are left alone.
// - Integer samples of b bits, m = 2^b - 1: c' = min(m, (c * m + a / 2) / a) in integers, rounding
//   to nearest with halves up; a = 0 gives c' = 0 (nothing is left to recover). 8-bit:
//   min(255, (c * 255 + a / 2) / a); 16-bit: the same with 65535, in 64 bits.
//   32-bit unsigned: the same with 2^32 - 1. Signed integers of b bits, m = 2^(b - 1) - 1: the
//   magnitude as above, its sign kept, held to -(m + 1) .. m; alpha of 0 or below gives 0.
// - Float samples (32 and 64 bits): alpha is read on 0..1. a >= 1 leaves c as it is; a <= 0 and
//   NaN give 0; otherwise c' = c / a, one division in the samples' precision (colours may leave
//   0..1; the window handles that).
// Samples are taken as stored: min-is-white grey is divided before it is inverted.
void unassociateAlpha(const ImageHeader& header, std::uint8_t* samples, int rows);

}  // namespace Host
}  // namespace Vornax
