#include "host/AssociatedAlpha.h"

#include <algorithm>
#include <cstring>

namespace Vornax {
namespace Host {
namespace {

template <typename T>
T load(const std::uint8_t* samples, std::size_t element) {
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
  if (a == 0) return 0;
  const std::uint64_t v = (std::uint64_t{c} * top + a / 2) / a;
  return static_cast<T>(std::min(v, top));
}

float unassociated(float c, float a, std::uint64_t) {
  if (!(a > 0.0f)) return 0.0f;
  if (a >= 1.0f) return c;
  return c / a;
}

template <typename T>
void divide(const ImageHeader& header, std::uint8_t* samples, int rows) {
  const std::size_t pixels = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(rows);
  const std::size_t channels = static_cast<std::size_t>(header.colorChannels());
  const std::size_t samplesPerPixel = static_cast<std::size_t>(header.samples);
  const std::uint64_t top = (std::uint64_t{1} << std::min(header.bits, 32)) - 1;
  // Element of sample k of pixel p.
  auto at = [&](std::size_t p, std::size_t k) { return header.planar ? k * pixels + p : p * samplesPerPixel + k; };
  for (std::size_t p = 0; p < pixels; ++p) {
    const T a = load<T>(samples, at(p, channels));
    for (std::size_t k = 0; k < channels; ++k)
      store<T>(samples, at(p, k), unassociated(load<T>(samples, at(p, k)), a, top));
  }
}

}  // namespace

void unassociateAlpha(const ImageHeader& header, std::uint8_t* samples, int rows) {
  if (!header.alpha || !header.associatedAlpha || header.model == ColorModel::Palette) return;
  switch (header.format) {
    case SampleFormat::UInt8:
      divide<std::uint8_t>(header, samples, rows);
      break;
    case SampleFormat::UInt16:
      divide<std::uint16_t>(header, samples, rows);
      break;
    case SampleFormat::Float32:
      divide<float>(header, samples, rows);
      break;
  }
}

}  // namespace Host
}  // namespace Vornax
