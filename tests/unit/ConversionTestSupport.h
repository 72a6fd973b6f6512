#pragma once

// Runs pixel operators through a whole ColorSpaceTransformer, driven through the ImageTransformer
// interface over small real buffers, with canary bytes around the destination.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/Clut.h"
#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "raster/ColorSpaceTransformer.h"

namespace Vornax {
namespace conversion_test {

constexpr unsigned char kCanary = 0xA5;
constexpr int kGuard = 8;  // canary bytes on each side of a destination buffer

// The two source instances every operator exists for.
using SourceTypes = ::testing::Types<unsigned char, float>;

template <typename S>
struct SourceKind;

template <>
struct SourceKind<unsigned char> {
  static constexpr int sampleType = SampleType::UInt8;
  static constexpr int otherSampleType = SampleType::Float32;  // a size the 8-bit instance refuses
};

template <>
struct SourceKind<float> {
  static constexpr int sampleType = SampleType::Float32;
  static constexpr int otherSampleType = SampleType::UInt8;
};

// The expectation that applies to the source instance S.
template <typename S, typename T>
const T& forSource(const T& eightBit, const T& floatSource) {
  return std::is_same<S, unsigned char>::value ? eightBit : floatSource;
}

inline ImageBufferInfo describe(int code, int channels, const std::vector<int>& offsets, int samplesPerPixel,
                                int sampleType, int bitsPerSample = 8) {
  ImageBufferInfo info;
  info.colorSpace = {code, channels};
  info.bitsPerSample = bitsPerSample;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

// Source samples of type S from a table written in doubles.
template <typename S>
std::vector<S> samplesOf(const std::vector<double>& values) {
  std::vector<S> samples;
  for (double v : values) samples.push_back(static_cast<S>(v));
  return samples;
}

// Samples of one destination pixel, widened so that failures print numbers.
inline std::vector<int> pixelAt(const std::vector<unsigned char>& samples, int index, int samplesPerPixel) {
  const auto first = samples.begin() + static_cast<std::ptrdiff_t>(index) * samplesPerPixel;
  return std::vector<int>(first, first + samplesPerPixel);
}

struct Window {
  float width = FLT_MAX;  // no width requested
  float center = 0.0f;    // no centre requested
};

struct Tables {
  const Clut* source = nullptr;
  const Clut* destination = nullptr;
};

inline void expectGuardsIntact(const std::vector<unsigned char>& buffer) {
  for (int i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "canary " << i << " before the destination";
    EXPECT_EQ(buffer[buffer.size() - 1 - i], kCanary) << "canary " << i << " after the destination";
  }
}

// Converts one row holding samples.size() / source.samplesPerPixel pixels and returns the
// destination row; samples the operator must not write keep kCanary.
template <typename PT>
std::vector<unsigned char> convertRow(const ImageBufferInfo& destination, const ImageBufferInfo& source,
                                      const std::vector<typename PT::SourceSample>& samples, Window window = {},
                                      Tables tables = {}) {
  using S = typename PT::SourceSample;
  const int width = static_cast<int>(samples.size()) / source.samplesPerPixel;
  const int rowBytes = width * destination.samplesPerPixel;
  std::vector<unsigned char> buffer(kGuard + rowBytes + kGuard, kCanary);

  ColorSpaceTransformer<PT> transformer;
  ImageTransformer& host = transformer;
  host.setSource(samples.data(), {width, 1}, static_cast<int>(samples.size() * sizeof(S)), source);
  host.setDestination(buffer.data() + kGuard, {width, 1}, rowBytes, destination);
  if (tables.source) host.setSourceClut(*tables.source);
  if (tables.destination) host.setDestinationClut(*tables.destination);
  host.setSourceRangeWidth(window.width);
  host.setSourceRangeCenter(window.center);
  host.transform();

  expectGuardsIntact(buffer);
  return std::vector<unsigned char>(buffer.begin() + kGuard, buffer.end() - kGuard);
}

// One pixel of a conversion table. Source samples are listed in memory order; the expected
// destination lists the pixel's leading samples, and the rest must keep kCanary.
struct ConversionCase {
  ConversionCase(int line, std::vector<double> source, std::vector<int> eightBit, std::vector<int> floatSource = {})
      : line(line), source(std::move(source)), eightBit(std::move(eightBit)), floatSource(std::move(floatSource)) {}

  int line;
  std::vector<double> source;
  std::vector<int> eightBit;     // from the 8-bit instance
  std::vector<int> floatSource;  // from the float instance; empty when it is eightBit
};

// Converts every case as one pixel of a single row, so pixels are also proven independent.
template <typename PT>
void expectConversions(const std::vector<ConversionCase>& cases, const ImageBufferInfo& destination,
                       const ImageBufferInfo& source, Window window = {}) {
  using S = typename PT::SourceSample;
  std::vector<double> values;
  for (const ConversionCase& c : cases) {
    ASSERT_EQ(static_cast<int>(c.source.size()), source.samplesPerPixel) << "table line " << c.line;
    values.insert(values.end(), c.source.begin(), c.source.end());
  }
  const std::vector<unsigned char> row = convertRow<PT>(destination, source, samplesOf<S>(values), window);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "table line " << cases[i].line);
    const std::vector<int>& floatExpected = cases[i].floatSource.empty() ? cases[i].eightBit : cases[i].floatSource;
    std::vector<int> expected = forSource<S>(cases[i].eightBit, floatExpected);
    expected.resize(destination.samplesPerPixel, kCanary);
    EXPECT_EQ(pixelAt(row, static_cast<int>(i), destination.samplesPerPixel), expected);
  }
}

// The message of the Exception that transform throws for one pixel of these descriptions, or
// "(no exception)". A refused pairing must leave the destination untouched.
template <typename PT>
std::string transformFailure(const ImageBufferInfo& destination, const ImageBufferInfo& source) {
  using S = typename PT::SourceSample;
  const std::vector<S> samples(16, S(0));  // more than any description here names
  std::vector<unsigned char> buffer(kGuard + 16 + kGuard, kCanary);
  ColorSpaceTransformer<PT> transformer;
  ImageTransformer& host = transformer;
  host.setSource(samples.data(), {1, 1}, static_cast<int>(samples.size() * sizeof(S)), source);
  host.setDestination(buffer.data() + kGuard, {1, 1}, 16, destination);
  std::string message = "(no exception)";
  try {
    host.transform();
  } catch (const Exception& e) {
    message = e.what();
  }
  if (message != "(no exception)") {
    for (unsigned char b : buffer) EXPECT_EQ(b, kCanary) << "a refused pairing wrote the destination";
  }
  return message;
}

}  // namespace conversion_test
}  // namespace Vornax
