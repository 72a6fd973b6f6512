#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/Image.h"

namespace Vornax {
namespace Host {

// Samples whose depth is not a whole number of bytes are packed most significant bits first, as
// TIFF and PNG store them, whatever the file's byte order. In memory each takes one element
// holding its raw value: a byte up to 7 bits, a native-endian 16-bit element from 9 to 15 bits.
// Samples of whole bytes are copied as they are (the codec has put them in native order).
inline void unpackSamples(const std::uint8_t* packed, int bits, std::size_t count, std::uint8_t* out) {
  if (bits % 8 == 0) {
    std::memcpy(out, packed, count * static_cast<std::size_t>(bits / 8));
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  if (8 % bits == 0) {  // 1, 2 and 4 bits: never across a byte
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = i * static_cast<std::size_t>(bits);
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      out[i] = static_cast<std::uint8_t>((packed[bit / 8] >> shift) & mask);
    }
    return;
  }
  // Other depths may span two or three bytes; the sample's own bytes are read, never the next one.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const unsigned end = static_cast<unsigned>(bit % 8) + static_cast<unsigned>(bits);  // bits from its first byte
    const unsigned bytes = (end + 7) / 8;
    std::uint32_t window = 0;
    for (unsigned b = 0; b < bytes; ++b) window = window << 8 | packed[bit / 8 + b];
    const unsigned v = (window >> (bytes * 8 - end)) & mask;
    if (bits < 8) {
      out[i] = static_cast<std::uint8_t>(v);
    } else {
      const auto wide = static_cast<std::uint16_t>(v);
      std::memcpy(out + 2 * i, &wide, sizeof wide);
    }
  }
}

// The reverse of unpackSamples; the bits after the last sample of the row are zero.
inline void packSamples(const std::uint8_t* in, int bits, std::size_t count, std::uint8_t* packed) {
  if (bits % 8 == 0) {
    std::memcpy(packed, in, count * static_cast<std::size_t>(bits / 8));
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  std::memset(packed, 0, (count * static_cast<std::size_t>(bits) + 7) / 8);
  if (8 % bits == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = i * static_cast<std::size_t>(bits);
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | ((in[i] & mask) << shift));
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    unsigned v = in[i];
    if (bits > 8) {
      std::uint16_t wide;
      std::memcpy(&wide, in + 2 * i, sizeof wide);
      v = wide;
    }
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const unsigned end = static_cast<unsigned>(bit % 8) + static_cast<unsigned>(bits);
    const unsigned bytes = (end + 7) / 8;
    const std::uint32_t window = static_cast<std::uint32_t>(v & mask) << (bytes * 8 - end);
    for (unsigned b = 0; b < bytes; ++b)
      packed[bit / 8 + b] =
          static_cast<std::uint8_t>(packed[bit / 8 + b] | ((window >> (8 * (bytes - 1 - b))) & 0xFFu));
  }
}

// One memory element of a sample format, read as the float the plug-in is handed, in the file's
// units: a C++ conversion, so integers beyond 2^24 in magnitude and doubles round to the nearest
// float (ties to even), and doubles beyond the float range become infinities.
template <typename T>
struct SampleElement {
  static float at(const std::uint8_t* elements, std::size_t index) {
    T v;
    std::memcpy(&v, elements + index * sizeof(T), sizeof v);
    return static_cast<float>(v);
  }
};

// Calls visit(SampleElement<T>{}) with the element type of `format`, so that a loop over samples
// is chosen once rather than per sample.
template <typename Visit>
void visitSampleElement(SampleFormat format, Visit&& visit) {
  switch (format) {
    case SampleFormat::UInt8:
      return visit(SampleElement<std::uint8_t>{});
    case SampleFormat::UInt16:
      return visit(SampleElement<std::uint16_t>{});
    case SampleFormat::Float32:
      return visit(SampleElement<float>{});
    case SampleFormat::Int8:
      return visit(SampleElement<std::int8_t>{});
    case SampleFormat::Int16:
      return visit(SampleElement<std::int16_t>{});
    case SampleFormat::Int32:
      return visit(SampleElement<std::int32_t>{});
    case SampleFormat::UInt32:
      return visit(SampleElement<std::uint32_t>{});
    case SampleFormat::Float64:
      return visit(SampleElement<double>{});
  }
}

}  // namespace Host
}  // namespace Vornax
