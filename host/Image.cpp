#include "host/Image.h"

#include <limits>

namespace Vornax {
namespace Host {

int Image::colorChannels() const {
  switch (model) {
    case ColorModel::Gray:
    case ColorModel::Palette:
      return 1;
    case ColorModel::RGB:
      return 3;
    case ColorModel::CMYK:
      return 4;
  }
  return 0;
}

int Image::elementSize() const {
  switch (format) {
    case SampleFormat::UInt8:
      return 1;
    case SampleFormat::UInt16:
      return 2;
    case SampleFormat::Float32:
      return 4;
  }
  return 0;
}

std::size_t Image::elementCount() const {
  return checkedMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         static_cast<std::size_t>(samples));
}

const char* modelName(ColorModel model) {
  switch (model) {
    case ColorModel::Gray:
      return "gray";
    case ColorModel::RGB:
      return "rgb";
    case ColorModel::CMYK:
      return "cmyk";
    case ColorModel::Palette:
      return "palette";
  }
  return "unknown";
}

std::size_t checkedMultiply(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw HostError("image too large");
  return a * b;
}

std::size_t checkedMultiply(std::size_t a, std::size_t b, std::size_t c) {
  return checkedMultiply(checkedMultiply(a, b), c);
}

void checkImageSize(long long width, long long height, long long samples, int elementSize) {
  if (width <= 0 || height <= 0) throw HostError("image has zero size");
  if (width > kMaxDimension || height > kMaxDimension) throw HostError("image dimensions too large");
  if (samples <= 0 || samples > 16) throw HostError("unsupported number of samples per pixel");
  const std::size_t pixels = checkedMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  if (pixels > kMaxPixels) throw HostError("image too large");
  const std::size_t bytes =
      checkedMultiply(pixels, static_cast<std::size_t>(samples), static_cast<std::size_t>(elementSize));
  if (bytes > kMaxImageBytes) throw HostError("image too large");
}

void checkPaletteIndices(const Image& image) {
  const std::size_t entries = image.palette.size() / 3;
  if (entries == 0) throw HostError("palette image without palette");
  for (std::uint8_t index : image.data)
    if (index >= entries)
      throw HostError("palette index " + std::to_string(index) + " beyond the " + std::to_string(entries) +
                      "-entry palette");
}

}  // namespace Host
}  // namespace Vornax
