#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "plugin/SlimColorSpaceTransformerFactory.h"

namespace Vornax {
namespace Fuzz {

// One conversion request as the conversion target decodes it from fuzzer bytes. Fields are fixed in
// size and order, so a mutation of one byte changes one field.
struct Layout {
  int planar = 0;
  int code = 0;
  int channels = 0;
  int bits = 8;
  int samplesPerPixel = 0;
  int sampleType = 0;
  int offsetCount = 0;
  int offsets[8] = {};
};

struct Side {
  Layout layout;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes; rounded down to whole floats on a float source
};

struct Table {
  int inUse = 0;
  Layout entry;
  int count = 0;  // entries; their samples come from the sample stream
};

// kind 0 leaves the request unset, 1 takes `raw`, the others pick a value from windowValues.
struct Window {
  int kind = 0;
  float raw = 0.0f;
};

struct ConversionCase {
  int factory = 0;  // the conversion's place in the plug-in's list; past the end, the copier
  Side destination;
  Side source;
  Table sourceTable;
  Table destinationTable;
  Window width;
  Window center;
  // 0: the factory's answer. 1 and 2: the 8-bit or float source instance built directly, which
  // reaches what no factory pairs, such as a float raster of palette indices.
  int instance = 0;
  int fill = 0;  // how float samples are made from the stream: FillMode
  std::uint32_t seed = 0;
};

enum FillMode { RawBits, Levels, Signed, Special };

constexpr int codes[] = {0, 2, 3, 10, 11, -1, 1, 7};
constexpr int bitCounts[] = {8, 1, 2, 4, 7, 9, 12, 16, 24, 32, 53, 64, 0, -1, -8, 31};
constexpr int sampleTypes[] = {0, 10, 1, 2, 3, -1};
constexpr int maxTableEntries = 300;
constexpr int maxSide = 64;

struct Decode {
  InputReader& in;
  void field(int& value, int low, int high) { value = in.field(low, high); }
  template <typename T, std::size_t N>
  void choice(T& value, const T (&table)[N]) {
    value = in.choice(table);
  }
  void rawFloat(float& value) { value = in.rawFloat(); }
  void word(std::uint32_t& value) { value = in.word(); }
};

struct Encode {
  InputWriter& out;
  void field(int& value, int low, int high) { out.field(value, low, high); }
  template <typename T, std::size_t N>
  void choice(T& value, const T (&table)[N]) {
    out.choice(value, table);
  }
  void rawFloat(float& value) { out.rawFloat(value); }
  void word(std::uint32_t& value) { out.word(value); }
};

template <typename IO>
void visit(IO& io, Layout& layout) {
  io.field(layout.planar, 0, 1);
  io.choice(layout.code, codes);
  io.field(layout.channels, -1, 8);
  io.choice(layout.bits, bitCounts);
  io.field(layout.samplesPerPixel, -2, 12);
  io.choice(layout.sampleType, sampleTypes);
  io.field(layout.offsetCount, 0, 8);
  for (int& offset : layout.offsets) io.field(offset, -4, 15);
}

template <typename IO>
void visit(IO& io, Side& side) {
  visit(io, side.layout);
  io.field(side.width, -2, maxSide);
  io.field(side.height, -2, maxSide);
  io.field(side.stride, -4096, 4095);
}

template <typename IO>
void visit(IO& io, Table& table) {
  io.field(table.inUse, 0, 1);
  visit(io, table.entry);
  io.field(table.count, 0, maxTableEntries);
}

template <typename IO>
void visit(IO& io, Window& window) {
  io.field(window.kind, 0, 15);
  io.rawFloat(window.raw);
}

template <typename IO>
void visit(IO& io, ConversionCase& c) {
  io.field(c.factory, 0, Conversions::size - 1);
  visit(io, c.destination);
  visit(io, c.source);
  visit(io, c.sourceTable);
  visit(io, c.destinationTable);
  visit(io, c.width);
  visit(io, c.center);
  io.field(c.instance, 0, 2);
  io.field(c.fill, 0, 3);
  io.word(c.seed);
}

// The seeds: every factory over natural layouts of both source types, planar and interleaved,
// negative and padded strides, tables on either side and windows. Encoded as the target decodes.
std::vector<std::vector<std::uint8_t>> conversionSeeds();

}  // namespace Fuzz
}  // namespace Vornax
