#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vornax {
namespace Host {

// Sub-byte samples are packed most significant bits first, as TIFF and PNG store them; in memory
// each takes one byte holding its raw value. Samples of 8 bits and more are copied as they are.
inline void unpackSamples(const std::uint8_t* packed, int bits, std::size_t count, std::uint8_t* out) {
  if (bits >= 8) {
    std::memcpy(out, packed, count * static_cast<std::size_t>(bits / 8));
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    out[i] = static_cast<std::uint8_t>((packed[bit / 8] >> shift) & mask);
  }
}

// The reverse of unpackSamples; the bits after the last sample of the row are zero.
inline void packSamples(const std::uint8_t* in, int bits, std::size_t count, std::uint8_t* packed) {
  if (bits >= 8) {
    std::memcpy(packed, in, count * static_cast<std::size_t>(bits / 8));
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  std::memset(packed, 0, (count * static_cast<std::size_t>(bits) + 7) / 8);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
    packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | ((in[i] & mask) << shift));
  }
}

}  // namespace Host
}  // namespace Vornax
