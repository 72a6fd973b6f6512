#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "host/ConversionPlan.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

// Buffers one band's conversion needs besides its input and output; kept from band to band so a
// worker does not fault in fresh pages for every band.
struct BandScratch {
  SampleBuffer bytes;                                        // expanded or inverted 8-bit samples
  std::vector<float, UninitialisedAllocator<float>> floats;  // 16-bit and float samples as the plug-in reads them
  SampleBuffer intermediate;                                 // 8-bit RGB between two chained steps
};

// Converts bands of rows of one input through the plug-in, each band with transformers of its
// own, so bands may be converted on any threads at once and in any order: every output byte is
// a function of its pixel's input only.
class BandConverter {
 public:
  BandConverter(const ImageHeader& input, const ConversionPlan& plan, const std::vector<std::uint8_t>& outputPalette);

  // The output: 8-bit gray, RGB or CMYK (alpha last), or 8-bit palette indices; interleaved.
  const ImageHeader& output() const { return output_; }
  std::size_t outputRowBytes() const { return static_cast<std::size_t>(output_.width) * output_.samples; }

  // Converts `rows` rows at `samples` (the input's layout; planes `planeElements` elements apart)
  // into `out` (rows * outputRowBytes()). Throws HostError.
  void convert(const std::uint8_t* samples, std::size_t planeElements, int rows, std::uint8_t* out,
               BandScratch& scratch) const;

 private:
  const ImageHeader& input_;
  const ConversionPlan& plan_;
  ImageHeader output_;
  Clut sourceClut_;
  Clut destinationClut_;
  ImageBufferInfo destinationInfo_;
  ImageBufferInfo intermediateInfo_;
};

// Converts a whole image in memory with `request.threads` bands of rows (at most 256), one
// transformer (or chain) per band: the bytes are those of one band. For tests and fuzzers.
Image runConversion(const Image& image, const ConversionPlan& plan, const ConversionRequest& request);

}  // namespace Host
}  // namespace Vornax
