// Packed samples: unpacking and packing touch exactly the bytes of the samples asked for.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/SampleUnpacking.h"

namespace Vornax {
namespace Host {
namespace {

// Fills the spare bytes behind each buffer before a call. A spare byte that no longer reads 0xA5
// afterwards shows a write past the samples asked for.
constexpr std::uint8_t kCanary = 0xA5;

TEST(SampleUnpackingTest, RoundTripsEveryCountWithinItsBytes) {
  for (int bits : {1, 2, 4, 8, 16}) {
    const int element = bits > 8 ? bits / 8 : 1;
    for (std::size_t count = 1; count <= 17; ++count) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << count << " samples");
      // Rounds up to whole bytes: 3 samples of 2 bits are 6 bits, (6 + 7) / 8 = 1 byte, and 17
      // samples of 1 bit take 3.
      const std::size_t packedBytes = (count * bits + 7) / 8;
      std::vector<std::uint8_t> samples(count * element);
      // Below 8 bits the values are reduced to the depth's range, since higher bits could not
      // survive packing: 2-bit samples run 3, 2, 1, 0. At 16 bits, i counts bytes, so both halves
      // of a sample get their own value.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(bits < 8 ? (i * 7 + 3) % (1u << bits) : i * 37 + 1);
      std::vector<std::uint8_t> packed(packedBytes + 4, kCanary);
      packSamples(samples.data(), bits, count, packed.data());
      std::vector<std::uint8_t> unpacked(samples.size() + 4, kCanary);
      unpackSamples(packed.data(), bits, count, unpacked.data());
      EXPECT_EQ(std::vector<std::uint8_t>(unpacked.begin(), unpacked.begin() + samples.size()), samples);
      for (std::size_t i = packedBytes; i < packed.size(); ++i) EXPECT_EQ(packed[i], kCanary) << "packed byte " << i;
      for (std::size_t i = samples.size(); i < unpacked.size(); ++i) EXPECT_EQ(unpacked[i], kCanary) << "sample " << i;
    }
  }
}

// Depths that do not divide a byte put samples across byte boundaries; from 9 bits on each
// sample takes a 16-bit element.
TEST(SampleUnpackingTest, RoundTripsDepthsAcrossBytes) {
  for (int bits : {3, 5, 6, 7, 9, 10, 12, 14, 15}) {
    const std::size_t element = bits > 8 ? 2 : 1;
    for (std::size_t count = 1; count <= 17; ++count) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << count << " samples");
      const std::size_t packedBytes = (count * bits + 7) / 8;
      std::vector<std::uint16_t> values(count);
      // Wraps to the depth's range; at 3 bits the values run 1, 6, 3, 0.
      for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::uint16_t>((i * 2477 + 1) % (1u << bits));
      // Narrowing to bytes loses nothing up to 7 bits. For deeper samples this content is replaced
      // below.
      std::vector<std::uint8_t> samples(values.begin(), values.end());
      if (element == 2) {
        // Deep samples are handed over as 16-bit elements in the host's byte order, two bytes
        // each.
        samples.resize(count * 2);
        std::memcpy(samples.data(), values.data(), count * 2);
      }
      std::vector<std::uint8_t> packed(packedBytes + 4, kCanary);
      packSamples(samples.data(), bits, count, packed.data());
      std::vector<std::uint8_t> unpacked(samples.size() + 4, kCanary);
      unpackSamples(packed.data(), bits, count, unpacked.data());
      EXPECT_EQ(std::vector<std::uint8_t>(unpacked.begin(), unpacked.begin() + samples.size()), samples);
      for (std::size_t i = packedBytes; i < packed.size(); ++i) EXPECT_EQ(packed[i], kCanary) << "packed byte " << i;
      for (std::size_t i = samples.size(); i < unpacked.size(); ++i) EXPECT_EQ(unpacked[i], kCanary) << "sample " << i;
    }
  }
}

TEST(SampleUnpackingTest, UnpacksBitStreamsMostSignificantFirst) {
  struct Case {
    int bits;
    std::vector<std::uint8_t> packed;
    std::vector<std::uint16_t> samples;
  };
  // At 10 bits, FF C0 20 splits into 1111111111, 0000000010 and four unused bits. At 3 bits, 29 80
  // starts 001 010 011, so the third sample crosses into the second byte.
  for (const Case& c : std::vector<Case>{{12, {0xAB, 0xCD, 0xEF}, {0xABC, 0xDEF}},
                                         {10, {0xFF, 0xC0, 0x20}, {0x3FF, 0x002}},
                                         {3, {0x29, 0x80}, {1, 2, 3}}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits");
    std::vector<std::uint16_t> wide(c.samples.size());
    std::vector<std::uint8_t> narrow(c.samples.size());
    if (c.bits > 8) {
      unpackSamples(c.packed.data(), c.bits, c.samples.size(), reinterpret_cast<std::uint8_t*>(wide.data()));
    } else {
      unpackSamples(c.packed.data(), c.bits, c.samples.size(), narrow.data());
      // Widened so that both element sizes compare against the same 16-bit expectations.
      wide.assign(narrow.begin(), narrow.end());
    }
    EXPECT_EQ(wide, c.samples);
  }
}

TEST(SampleUnpackingTest, PacksMostSignificantBitsFirst) {
  const std::uint8_t samples[] = {1, 0, 3, 2, 1};
  // Starts as all ones, so the zero padding expected below must have been written by the call.
  std::uint8_t packed[2] = {0xFF, 0xFF};
  packSamples(samples, 2, 5, packed);
  EXPECT_EQ(packed[0], 0x4E);  // 01 00 11 10
  EXPECT_EQ(packed[1], 0x40);  // 01, then zero padding
  const std::uint8_t oneBit[] = {1, 1, 0, 1, 0, 0, 0, 0, 1};
  // Reuses the buffer, which still holds 4E 40: the second byte must become 0x80 with the old bit
  // cleared.
  packSamples(oneBit, 1, 9, packed);
  EXPECT_EQ(packed[0], 0xD0);
  EXPECT_EQ(packed[1], 0x80);
}

}  // namespace
}  // namespace Host
}  // namespace Vornax
