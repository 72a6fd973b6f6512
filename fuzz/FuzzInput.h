#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Vornax {
namespace Fuzz {

// Reads fields from fuzzer bytes. An exhausted input reads as zeros, so every input decodes.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  // A value in [low, high], from as many bytes as the span needs.
  int field(int low, int high) {
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
    const std::uint64_t raw = bytes(widthOf(span));
    return static_cast<int>(low + static_cast<std::int64_t>(raw % span));
  }

  // One of `count` entries of a table, by index.
  template <typename T, std::size_t N>
  T choice(const T (&table)[N]) {
    return table[field(0, static_cast<int>(N) - 1)];
  }

  float rawFloat() {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes(4));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  std::uint32_t word() { return static_cast<std::uint32_t>(bytes(4)); }

  // The next byte of what is left; zero once it runs out.
  bool more() const { return position < size; }
  std::uint8_t byte() { return position < size ? data[position++] : 0; }

  static int widthOf(std::uint64_t span) {
    if (span <= 0x100) return 1;
    if (span <= 0x10000) return 2;
    return 4;
  }

 private:
  std::uint64_t bytes(int count) {
    std::uint64_t value = 0;
    for (int k = 0; k < count; ++k) value |= static_cast<std::uint64_t>(byte()) << (8 * k);
    return value;
  }

  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// Writes the bytes an InputReader decodes back into the same fields: how the seeds are made.
class InputWriter {
 public:
  void field(int value, int low, int high) {
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
    bytes(static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - low), InputReader::widthOf(span));
  }

  template <typename T, std::size_t N>
  void choice(T value, const T (&table)[N]) {
    for (std::size_t k = 0; k < N; ++k)
      if (std::memcmp(&table[k], &value, sizeof value) == 0) return field(static_cast<int>(k), 0, int(N) - 1);
    field(0, 0, int(N) - 1);
  }

  void rawFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bytes(bits, 4);
  }

  void word(std::uint32_t value) { bytes(value, 4); }
  void byte(std::uint8_t value) { out.push_back(value); }

  const std::vector<std::uint8_t>& data() const { return out; }

 private:
  void bytes(std::uint64_t value, int count) {
    for (int k = 0; k < count; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  }

  std::vector<std::uint8_t> out;
};

}  // namespace Fuzz
}  // namespace Vornax
