#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/ColorSpaces.h"
#include "host/Image.h"
#include "host/ImageWriter.h"
#include "host/PaletteDither.h"

namespace Vornax {
namespace Host {

// How samples reach the plug-in, where the rules leave room:
// - Samples of 1, 2 and 4 bits are expanded to 8 bits as PNG does (v * 255 / (2^bits - 1)), so a
//   window for them is given on that 8-bit scale. Min-is-white grey is inverted before that.
// - A window centre of exactly 0 cannot be requested from a transformer (0 means "none"); the host
//   passes 0.5, which every source range truncates to the same level.
// - Float data outside 0..255 without a window gets the integer window floor(min) .. ceil(max) of
//   its finite colour samples (NaN and infinities do not count; the plug-in maps NaN to the top).
//   Float YIQ and YIQK samples fall under the same rule. Float data within 0..1 is multiplied by
//   255, and so is a window given for it. Both need a reading pass over the samples before the
//   conversion; with a window given that pass stops at the first sample outside 0..1.
// - Unsigned samples of 9 to 16 bits (12-bit, say) are handed over as float in their own units,
//   described with their depth: windows are given in 0 .. 2^bits - 1, and with none that whole
//   range maps to 0..255. Conversions that read 0..255 get v * 255 / (2^bits - 1) instead (for 16
//   bits that is v / 257). Min-is-white is inverted as top - v. Samples of 3, 5, 6 and 7 bits are
//   expanded to 8 bits like those of 1, 2 and 4, rounded to nearest.
// - Signed integers of 8, 16 and 32 bits, unsigned 32-bit integers and 64-bit floats take the float
//   path in the file's units: each sample becomes the float a C++ conversion gives (round to
//   nearest, ties to even: exact for integers up to 2^24 in magnitude, and for doubles that are
//   floats; doubles beyond the float range become infinities, NaN stays NaN). From there they are
//   float samples: windows in the file's units, the automatic window above when the data leave
//   0..255 and none is given (so a signed 16-bit CT image shows its whole range), statistics of
//   the rounded values. Only floats are ever taken as normalised: integer 0s and 1s are levels.
//   Integers need no reading pass when a window is given.
// - Alpha: 16-bit alpha is rounded to v / 257, other unsigned depths to v * 255 / (2^bits - 1);
//   float alpha is read on 0..1; signed and 32-bit integer alpha on 0 .. the format's largest
//   value (negative: transparent); a palette's tRNS gives each entry's alpha. A colour key gives
//   alpha 0 where every colour sample, as stored (before any inversion, expansion or window;
//   16-bit at 16 bits), equals the key, and the top alpha elsewhere. Indexed output has no alpha,
//   so --palette drops it, and a colour key with it (the keyed pixels keep their colour); every
//   other output carries alpha.
// - The band layout is the same for every thread count and statistics merge by min, max and "and",
//   so every window, and so every output byte, is independent of --threads.
// - Indexed output is RGB: the output palette's entries are RGB, whatever the source. A dither
//   works on the converted 8-bit RGB colours (PaletteDither.h); a dither without a palette is
//   refused.
// - An output format without alpha (JPEG) drops it, with a warning.
struct ConversionRequest {
  std::optional<Space> to;
  std::optional<Space> from;  // how to read the input's colour samples
  std::optional<float> windowWidth;
  std::optional<float> windowCenter;
  std::vector<std::uint8_t> palette;  // RGB triples: write indices matched against them
  Dither dither = Dither::None;       // how they are matched
  FileFormat outputFormat = FileFormat::TIFF;
  // The one page to convert (0: the first). None: every page when the output holds pages, else
  // the first.
  std::optional<int> page;
  CmykInversion cmykInversion = CmykInversion::Auto;  // given to every reader
  WriteOptions write;
  int threads = 1;
};

// What the float colour samples of an image hold, gathered band by band.
struct SampleStatistics {
  bool normalised = true;  // every sample within 0..1
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();

  void add(float v) {
    if (!(v >= 0.0f && v <= 1.0f)) normalised = false;
    if (std::isfinite(v)) {
      if (v < low) low = v;
      if (v > high) high = v;
    }
  }
  void merge(const SampleStatistics& other);
  // Adds the colour samples of `rows` rows at `samples` (planes `planeElements` apart).
  void addRows(const ImageHeader& header, const std::uint8_t* samples, std::size_t planeElements, int rows);
};

// Everything decided about one conversion before any pixel is touched. The window and the
// sample scale are decided here, once for the whole image, so every band sees the same.
struct ConversionPlan {
  Space source;
  Space destination;
  std::vector<ConversionStep> steps;  // two when chained through an 8-bit RGB intermediate
  bool indexedSource = false;
  bool indexedOutput = false;
  Dither dither = Dither::None;  // of indexed output
  bool alpha = false;            // carried to the output
  // Samples as handed to the plug-in.
  bool floatSamples = false;
  int describedBits = 8;
  // Wider unsigned samples for conversions that read 0..255: v / 257 for 16 bits, otherwise
  // v * 255 / (2^bits - 1).
  bool divideBy257 = false;
  bool normalised = false;  // float data within 0..1, multiplied by 255
  std::optional<float> width;
  std::optional<float> center;
  std::string sampleNote;
  std::string windowNote;
};

// True when planning this input needs SampleStatistics of all its samples; `untilOutsideUnit`
// says a pass may stop at the first sample outside 0..1 (only `normalised` is used then).
bool needsStatistics(const ImageHeader& header, const ConversionRequest& request, bool* untilOutsideUnit = nullptr);

// Needs the plug-in's factories in the registry. Throws HostError for a pair nothing serves.
// `statistics` is required when needsStatistics() says so.
ConversionPlan planConversion(const ImageHeader& header, const ConversionRequest& request,
                              const SampleStatistics* statistics);
// The same for an image in memory, its statistics gathered from its samples.
ConversionPlan planConversion(const Image& image, const ConversionRequest& request);

// The 6x6x6 cube, levels 0, 51, ..., 255, entry 36 r + 6 g + b.
std::vector<std::uint8_t> webPalette();

}  // namespace Host
}  // namespace Vornax
