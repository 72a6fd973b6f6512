#pragma once

#include <string>
#include <vector>

#include "host/Image.h"

namespace Vornax {
namespace Host {

// Generated inputs shared by the bundled examples and the tests. Integer arithmetic only, so
// every machine writes the same bytes.

// Interleaved 8-bit image of the model, samples and alpha given, every sample zero.
Image blankImage(int width, int height, ColorModel model, bool alpha = false);

// CMYK test chart: ink ramps, two-ink mixes and a black ramp, 8-bit.
Image makeCmykChart(int width, int height);
// CMYK patches in steps of a tenth, 0 to 255, on white (no ink): rows of cyan, magenta, yellow,
// black, the three inks together and all four, 8-bit.
Image makeCmykRamps(int patch, int gap);
// Grey float gradient from `low` at the left to `high` at the right.
Image makeFloatGradient(int width, int height, float low, float high);
// Photo-like RGB pattern: a sky gradient, a sun and a checkered ground, 8-bit.
Image makeRgbPattern(int width, int height);
// 16-entry palette image of coloured stripes, 4-bit indices.
Image makePaletteStripes(int width, int height);
// 8-bit YIQ signal: Y ramps left to right, I and Q (0..80) top to bottom.
Image makeYiqSignal(int width, int height);
// Smooth RGB ramps left to right, where a palette without dithering bands: grey from black to
// white in the top half, deep blue to orange in the bottom half, 8-bit.
Image makeRgbGradient(int width, int height);

// Before and after: the chart's four separations as grey (ink is dark), beside the converted RGB.
Image composeBeforeAfter(const Image& cmyk, const Image& rgb);
// 8-bit RGB or palette images of one width, each shown twice its size, one below the other on white.
Image composeStack(const std::vector<Image>& images);

struct ExampleFile {
  std::string name;
  std::vector<std::string> arguments;  // vxconvert options for it
  std::string output;
};
// Writes the example inputs into `directory`; answers what to convert each into.
std::vector<ExampleFile> writeExamples(const std::string& directory);

}  // namespace Host
}  // namespace Vornax
