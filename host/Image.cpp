/*
 * Computes the element and byte sizes of images, enforces the size limits, puts models and sample
 * formats into words and checks palette indices. Size products go through checkedMultiply, which
 * throws instead of wrapping, so a buffer is not sized from an overflowed number. The limit checks
 * build on each other: the whole-image check runs the row check first and relies on its bounds.
 */
#include "host/Image.h"

#include <limits>

namespace Vornax {
namespace Host {

// A palette pixel counts as one channel, its index; alpha and other extra samples are not
// included.
int ImageHeader::colorChannels() const {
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

int ImageHeader::elementSize() const {
  switch (format) {
    case SampleFormat::UInt8:
    case SampleFormat::Int8:
      return 1;
    case SampleFormat::UInt16:
    case SampleFormat::Int16:
      return 2;
    case SampleFormat::Float32:
    case SampleFormat::Int32:
    case SampleFormat::UInt32:
      return 4;
    case SampleFormat::Float64:
      return 8;
  }
  return 0;
}

std::size_t ImageHeader::elementCount() const {
  return checkedMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         static_cast<std::size_t>(samples));
}

// The layout does not matter: 8 rows of 100 pixels with 3 samples are 2400 elements, interleaved
// or planar, and rowsBytes makes that 4800 for UInt16.
std::size_t ImageHeader::rowsElements(int rows) const {
  return checkedMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(rows),
                         static_cast<std::size_t>(samples));
}

std::size_t ImageHeader::rowsBytes(int rows) const {
  return checkedMultiply(rowsElements(rows), static_cast<std::size_t>(elementSize()));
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

std::string sampleFormatName(SampleFormat format, int bits) {
  // The depth comes from the file, not the element size: 12 bits held in UInt16 read "unsigned
  // 12-bit integer".
  const std::string depth = std::to_string(bits) + "-bit";
  // Integers beyond 2^24 in magnitude have no exact float: the nearest is taken, ties to even.
  const char* rounded = ", read as 32-bit float (rounded to nearest beyond 2^24)";
  switch (format) {
    case SampleFormat::UInt8:
    case SampleFormat::UInt16:
      return "unsigned " + depth + " integer";
    case SampleFormat::Int8:
    case SampleFormat::Int16:
      return "signed " + depth + " integer";
    case SampleFormat::Int32:
      return "signed " + depth + " integer" + rounded;
    case SampleFormat::UInt32:
      return "unsigned " + depth + " integer" + rounded;
    case SampleFormat::Float32:
      return depth + " float";
    case SampleFormat::Float64:
      return depth + " float, read as 32-bit float (rounded to nearest)";
  }
  return depth + " samples";
}

std::size_t checkedMultiply(std::size_t a, std::size_t b) {
  // Dividing the maximum by a tests for overflow without computing the product; the zero test
  // keeps the division defined.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw HostError("image too large");
  return a * b;
}

// Works left to right, so an overflow in a * b throws even when c is 0.
std::size_t checkedMultiply(std::size_t a, std::size_t b, std::size_t c) {
  return checkedMultiply(checkedMultiply(a, b), c);
}

// Takes long long so that sizes can be judged before they are narrowed to int. Signs are tested
// first, since the casts below would turn negative values into huge ones.
void checkImageSize(long long width, long long height, long long samples, int elementSize) {
  if (width <= 0 || height <= 0) throw HostError("image has zero size");
  if (width > kMaxDimension || height > kMaxDimension) throw HostError("image dimensions too large");
  if (samples <= 0 || samples > 16) throw HostError("unsupported number of samples per pixel");
  const std::size_t rowBytes = checkedMultiply(static_cast<std::size_t>(width), static_cast<std::size_t>(samples),
                                               static_cast<std::size_t>(elementSize));
  // A row of exactly 64 MiB passes: 2^20 pixels of 16 samples at 4 bytes. The same row at 8 bytes
  // is refused.
  if (rowBytes > kMaxRowBytes) throw HostError("image too large");
}

void checkWholeImageSize(long long width, long long height, long long samples, int elementSize) {
  checkImageSize(width, height, samples, elementSize);
  // The row check has capped both sides at 2^20, so this unchecked product is at most 2^40, within
  // a 64-bit size_t.
  const std::size_t bytes = checkedMultiply(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                            static_cast<std::size_t>(samples), static_cast<std::size_t>(elementSize));
  // An image of 30000 by 30000 with 3 one-byte samples has rows of just 90000 bytes, but its 2.7
  // billion bytes exceed 2^31 and are refused.
  if (bytes > kMaxImageBytes) throw HostError("image too large");
}

void checkPaletteIndices(const ImageHeader& header, const std::uint8_t* indices, std::size_t count) {
  // Three bytes make an entry: 48 bytes give 16, so index 15 passes and 16 throws.
  const std::size_t entries = header.palette.size() / 3;
  if (entries == 0) throw HostError("palette image without palette");
  // A one-byte index cannot exceed 255, so a full palette needs no scan.
  if (entries >= 256) return;
  for (std::size_t i = 0; i < count; ++i)
    if (indices[i] >= entries)
      throw HostError("palette index " + std::to_string(indices[i]) + " beyond the " + std::to_string(entries) +
                      "-entry palette");
}

}  // namespace Host
}  // namespace Vornax
