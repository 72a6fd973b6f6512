/*
 * Builds starting inputs for the conversion target by filling ConversionCase values and writing
 * them through the same visit that the target decodes with. For each conversion pair and both
 * source types, byte and float, a base case is made and later cases vary copies of it. Some
 * variants build on the one before, so their order matters. Sample values are not stored; the
 * target generates them from `seed`.
 */
#include <cstdint>
#include <vector>

#include "fuzz/ConversionCase.h"

namespace Vornax {
namespace Fuzz {

namespace {

struct Space {
  int code;
  int channels;
};

struct Pair {
  int factory;
  Space destination;
  Space source;
};

constexpr Space rgb = {0, 3};
constexpr Space cmyk = {2, 4};
constexpr Space grey = {3, 1};
constexpr Space yiq = {10, 3};
constexpr Space yiqk = {11, 4};

constexpr Space spaces[] = {rgb, cmyk, grey, yiq, yiqk};

// A code missing from `spaces` falls through to RGB, so a conversion with a new space needs an
// entry there to be seeded with its own channel count.
Space spaceOf(int code) {
  for (Space space : spaces)
    if (space.code == code) return space;
  return rgb;  // the copier's any space
}

// Every listed conversion between its own spaces; the copier also between spaces of other sizes.
std::vector<Pair> pairs() {
  std::vector<Pair> list;
  forEachConversion(Conversions(), [&](auto tag, int index) {
    // The index must be the list position, because the target compares it with c.factory to choose
    // the conversion.
    list.push_back({index, spaceOf(decltype(tag)::destination), spaceOf(decltype(tag)::source)});
  });
  const int copier = indexOf<IdentityImp>(Conversions());
  list.push_back({copier, grey, yiqk});
  list.push_back({copier, cmyk, cmyk});
  return list;
}

Layout interleaved(Space space, int sampleType) {
  Layout layout;
  layout.code = space.code;
  layout.channels = space.channels;
  layout.bits = 8;
  layout.samplesPerPixel = space.channels;
  layout.sampleType = sampleType;
  layout.offsetCount = space.channels;
  for (int k = 0; k < space.channels; ++k) layout.offsets[k] = k;
  return layout;
}

// One row holds each channel's run of `width` samples after the other.
Layout planar(Space space, int sampleType, int width) {
  Layout layout = interleaved(space, sampleType);
  layout.planar = 1;
  for (int k = 0; k < space.channels; ++k) layout.offsets[k] = k * width;
  return layout;
}

Layout indexed(Space space) {
  Layout layout = interleaved(space, 0);
  layout.samplesPerPixel = 1;
  layout.offsetCount = 1;
  layout.offsets[0] = 0;
  return layout;
}

Side side(const Layout& layout, int width, int height, int sampleSize, int padding = 0) {
  Side s;
  s.layout = layout;
  s.width = width;
  s.height = height;
  // The stride is in bytes: 7 interleaved RGB byte pixels with padding 5 give 7 * 3 * 1 + 5 = 26.
  const int samplesPerRow = layout.planar ? width * layout.channels : width * layout.samplesPerPixel;
  s.stride = samplesPerRow * sampleSize + padding;
  return s;
}

// Takes a copy because visit needs modifiable fields, even for writing.
std::vector<std::uint8_t> encode(ConversionCase c) {
  InputWriter out;
  Encode encoder{out};
  visit(encoder, c);
  return out.data();
}

}  // namespace

std::vector<std::vector<std::uint8_t>> conversionSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  std::uint32_t seed = 1;
  for (const Pair& pair : pairs()) {
    for (int sampleType : {0, 10}) {
      const int size = sampleType == 0 ? 1 : 4;
      ConversionCase base;
      base.factory = pair.factory;
      base.fill = sampleType == 0 ? RawBits : Levels;
      base.destination = side(interleaved(pair.destination, 0), 8, 5, 1);
      base.source = side(interleaved(pair.source, sampleType), 8, 5, size);

      ConversionCase c = base;
      c.seed = seed++;
      seeds.push_back(encode(c));

      // Padded rows walked from the last row up, on both sides.
      c = base;
      c.destination = side(interleaved(pair.destination, 0), 7, 6, 1, 5);
      c.destination.stride = -c.destination.stride;
      // Padding by whole samples keeps a float stride a multiple of 4: 7 CMYK floats take 112 + 12
      // = 124 bytes.
      c.source = side(interleaved(pair.source, sampleType), 7, 6, size, 3 * size);
      c.source.stride = -c.source.stride;
      c.seed = seed++;
      seeds.push_back(encode(c));

      c = base;
      // The width given to planar must equal the side's, or the channel runs would not tile the
      // row. Width 4 puts a fourth channel at offset 12, within the limit of 15 that visit sets.
      c.destination = side(planar(pair.destination, 0, 4), 4, 3, 1);
      c.source = side(planar(pair.source, sampleType, 4), 4, 3, size);
      c.seed = seed++;
      seeds.push_back(encode(c));

      // Rows and heights that disagree: only the shorter extent is converted.
      c = base;
      // The overlap is 4 by 4 pixels, so both the row end and the last row are cut short.
      c.destination = side(interleaved(pair.destination, 0), 10, 4, 1);
      c.source = side(interleaved(pair.source, sampleType), 4, 10, size);
      c.seed = seed++;
      seeds.push_back(encode(c));

      // A window: narrower, moved, and one that cannot be held.
      c = base;
      c.width = {1, sampleType == 0 ? 100.0f : 100.5f};
      c.center = {1, 100.7f};
      c.seed = seed++;
      seeds.push_back(encode(c));
      c.width = {2, 0.0f};    // NaN
      c.center = {13, 0.0f};  // -1e30
      c.fill = Special;
      c.seed = seed++;
      seeds.push_back(encode(c));

      // Palettes on either side and on both.
      c = base;
      c.source = side(indexed(pair.source), 6, 4, size);
      c.source.layout.sampleType = 0;
      c.sourceTable = {1, interleaved(pair.source, sampleType), 40};
      // The raster keeps type 0, from which the factory would choose a byte source. Instance 2
      // reads the indices as floats instead, matching float entries and the 6 * 4 = 24 byte rows.
      c.instance = sampleType == 0 ? 1 : 2;
      c.fill = sampleType == 0 ? RawBits : Special;
      c.seed = seed++;
      seeds.push_back(encode(c));
      // The source table is still set here, so this case uses both.
      c.destination = side(indexed(pair.destination), 6, 4, 1);
      c.destinationTable = {1, interleaved(pair.destination, 0), 16};
      c.seed = seed++;
      seeds.push_back(encode(c));
      // Dropping the source table leaves the destination's alone, and instance 0 returns the
      // choice to the factory.
      c.source = base.source;
      c.sourceTable = Table();
      c.instance = 0;
      c.seed = seed++;
      seeds.push_back(encode(c));

      // Descriptions the operator refuses.
      c = base;
      c.source.layout.code = pair.source.code == rgb.code ? cmyk.code : rgb.code;
      c.source.layout.channels = 3;
      c.seed = seed++;
      seeds.push_back(encode(c));
      // Starting again from base keeps the wrong source space out of this case.
      c = base;
      c.destination.layout.offsetCount = 1;
      c.source.layout.bits = 32;
      c.seed = seed++;
      seeds.push_back(encode(c));
    }
  }
  return seeds;
}

}  // namespace Fuzz
}  // namespace Vornax
