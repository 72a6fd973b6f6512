#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contract/TransformerFactory.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

// How samples reach the plug-in, where the rules leave room:
// - Samples of 1, 2 and 4 bits are expanded to 8 bits as PNG does (v * 255 / (2^bits - 1)), so a
//   window for them is given on that 8-bit scale. Min-is-white grey is inverted before that.
// - A window centre of exactly 0 cannot be requested from a transformer (0 means "none"); the host
//   passes 0.5, which every source range truncates to the same level.
// - Float data outside 0..255 without a window gets the integer window floor(min) .. ceil(max) of
//   its finite colour samples (NaN and infinities do not count; the plug-in maps NaN to the top).
//   Float YIQ and YIQK samples fall under the same rule.
// - Alpha: 16-bit alpha is rounded to v / 257; float alpha is read on 0..1; a palette's tRNS gives
//   each entry's alpha. Indexed output has no alpha, so --palette drops it.
// - Indexed output is RGB: the output palette's entries are RGB, whatever the source.
enum class Space { RGB, Gray, CMYK, YIQ, YIQK };

// Parses "rgb", "gray", "cmyk", "yiq", "yiqk"; throws HostError for anything else.
Space parseSpace(const std::string& name);
const char* spaceName(Space space);

struct ConversionRequest {
  std::optional<Space> to;
  std::optional<Space> from;  // how to read the input's colour samples
  std::optional<float> windowWidth;
  std::optional<float> windowCenter;
  std::vector<std::uint8_t> palette;  // RGB triples: write indices matched against them
  FileFormat outputFormat = FileFormat::TIFF;
  int threads = 1;
};

struct ConversionStep {
  const TransformerFactory* factory;
  Space destination;
  Space source;
  std::string name;
};

// Everything decided about one conversion before any pixel is touched. The window and the
// sample scale are decided here, once for the whole image, so every band sees the same.
struct ConversionPlan {
  Space source;
  Space destination;
  std::vector<ConversionStep> steps;  // two when chained through an 8-bit RGB intermediate
  bool indexedSource = false;
  bool indexedOutput = false;
  bool alpha = false;  // carried to the output
  // Samples as handed to the plug-in.
  bool floatSamples = false;
  int describedBits = 8;
  bool divideBy257 = false;  // 16-bit samples for the two conversions that read 0..255
  bool normalised = false;   // float data within 0..1, multiplied by 255
  std::optional<float> width;
  std::optional<float> center;
  std::string sampleNote;
  std::string windowNote;
};

// Needs the plug-in's factories in the registry. Throws HostError for a pair nothing serves.
ConversionPlan planConversion(const Image& image, const ConversionRequest& request);

// Converts with `request.threads` bands of rows (at most 256), one transformer (or chain) per band. The result
// is interleaved 8-bit gray, RGB or CMYK (alpha last) or 8-bit palette indices.
Image runConversion(const Image& image, const ConversionPlan& plan, const ConversionRequest& request);

// The lines --info prints for an input and the route its conversion would take.
std::string describeInput(const Image& image, const ConversionPlan* plan, FileFormat format);

// The 6x6x6 cube, levels 0, 51, ..., 255, entry 36 r + 6 g + b.
std::vector<std::uint8_t> webPalette();

}  // namespace Host
}  // namespace Vornax
