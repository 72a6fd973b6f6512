/*
 * Turns premultiplied colours back into plain ones, in place. The entry point returns at once
 * unless the header declares associated alpha on a non-palette image; otherwise the sample format
 * selects the element type, divide walks the pixels and unassociated does the arithmetic for one
 * sample.
 */
#include "host/AssociatedAlpha.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "host/SampleUnpacking.h"

namespace Vornax {
namespace Host {
namespace {

// Has no body because it is named only inside decltype, which evaluates nothing.
template <typename T>
T elementOf(SampleElement<T>);  // the element type a SampleElement reads

template <typename T>
T load(const std::uint8_t* samples, std::size_t element) {
  // Copying the bytes avoids a misaligned read, as the buffer is only known to be bytes.
  T v;
  std::memcpy(&v, samples + element * sizeof(T), sizeof v);
  return v;
}

template <typename T>
void store(std::uint8_t* samples, std::size_t element, T v) {
  std::memcpy(samples + element * sizeof(T), &v, sizeof v);
}

template <typename T>
T unassociated(T c, T a, std::uint64_t top) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!(a > 0)) return 0;
    if (a >= 1) return c;
    return c / a;
  } else if constexpr (std::is_signed_v<T>) {
    if (a <= 0) return 0;
    // Negating in unsigned arithmetic also works for the lowest value: -128 gives 128 without
    // overflow.
    const std::uint64_t magnitude = c < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(c) : c;
    const std::uint64_t q = (magnitude * top + static_cast<std::uint64_t>(a) / 2) / static_cast<std::uint64_t>(a);
    // The negative side reaches one further: c = -100, a = 50, top = 127 gives q = 254, held to
    // 128, so -128.
    if (c < 0) return static_cast<T>(-static_cast<std::int64_t>(std::min(q, top + 1)));
    return static_cast<T>(std::min(q, top));
  } else {
    if (a == 0) return 0;
    // With 8 bits, c = 64 and a = 128 give (16320 + 64) / 128 = 128. Even 32-bit operands keep the
    // sum below 2^64.
    const std::uint64_t v = (std::uint64_t{c} * top + a / 2) / a;
    return static_cast<T>(std::min(v, top));
  }
}

template <typename T>
void divide(const ImageHeader& header, std::uint8_t* samples, int rows) {
  const std::size_t pixels = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(rows);
  const std::size_t channels = static_cast<std::size_t>(header.colorChannels());
  const std::size_t samplesPerPixel = static_cast<std::size_t>(header.samples);
  // The largest value: 2^bits - 1 unsigned, 2^(bits - 1) - 1 signed.
  const int valueBits = std::is_signed_v<T> ? header.bits - 1 : header.bits;
  const std::uint64_t top = (std::uint64_t{1} << std::clamp(valueBits, 1, 32)) - 1;
  // Element of sample k of pixel p.
  auto at = [&](std::size_t p, std::size_t k) { return header.planar ? k * pixels + p : p * samplesPerPixel + k; };
  for (std::size_t p = 0; p < pixels; ++p) {
    // Alpha is the sample right after the colours. The loop below stops before it, so it stays
    // unchanged.
    const T a = load<T>(samples, at(p, channels));
    for (std::size_t k = 0; k < channels; ++k)
      store<T>(samples, at(p, k), unassociated(load<T>(samples, at(p, k)), a, top));
  }
}

}  // namespace

void unassociateAlpha(const ImageHeader& header, std::uint8_t* samples, int rows) {
  // The header keeps its flag, so a second call on the same rows would divide them again.
  if (!header.alpha || !header.associatedAlpha || header.model == ColorModel::Palette) return;
  visitSampleElement(header.format, [&](auto sample) { divide<decltype(elementOf(sample))>(header, samples, rows); });
}

}  // namespace Host
}  // namespace Vornax
