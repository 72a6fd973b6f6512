#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/ConversionPlan.h"
#include "host/Image.h"

namespace Vornax {
namespace Python {

enum class Samples { UInt8, UInt16, Float32 };

// A grid of pixels where it lies: sample k of pixel (x, y) is at
// data + y * rowStride + x * pixelStride + k * channelStride bytes. Strides may have any sign.
struct StridedImage {
  unsigned char* data = nullptr;
  int height = 0;
  int width = 0;
  int channels = 1;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t pixelStride = 0;
  std::ptrdiff_t channelStride = 0;
  Samples samples = Samples::UInt8;

  int elementSize() const { return samples == Samples::UInt8 ? 1 : samples == Samples::UInt16 ? 2 : 4; }
  std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  // The lowest byte a sample occupies and one past the highest.
  const unsigned char* low() const;
  const unsigned char* high() const;
  // Same bytes in the same places: a conversion from one into the other runs in place.
  bool sameLayout(const StridedImage& other) const;
};

// What the host's plan needs to know of an image in memory: `source` names how its channels are
// read, `palette` (RGB triples) makes it an image of indices.
Host::ImageHeader headerOf(const StridedImage& image, Host::Space source, const std::vector<std::uint8_t>* palette);

// The float samples' statistics the plan asks for, gathered by `threads` bands of rows. With
// `untilOutsideUnit` a band stops at its first sample outside 0..1 (only `normalised` counts then).
Host::SampleStatistics gatherStatistics(const StridedImage& image, bool untilOutsideUnit, int threads);

// Throws HostError when an index names no entry of a palette of `entries`.
void checkIndices(const StridedImage& indices, std::size_t entries, int threads);

// Converts every pixel of `source` into `destination` as `plan` says, by `threads` bands of rows
// (fewer for small images); the bytes do not depend on the count. `destination` is 8-bit with the
// destination's channels, or one index per pixel when the plan writes indices into `outputPalette`;
// `sourcePalette` holds the entries of an indexed source. Samples the plug-in can read or write where
// they lie are not copied; 16-bit, normalised float and the layouts the contract cannot describe go
// through buffers of a few rows. Throws HostError.
void convertImage(const Host::ConversionPlan& plan, const StridedImage& source, const StridedImage& destination,
                  const std::vector<std::uint8_t>& sourcePalette, const std::vector<std::uint8_t>& outputPalette,
                  int threads);

}  // namespace Python
}  // namespace Vornax
