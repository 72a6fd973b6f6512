#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "host/ConversionPlan.h"
#include "host/Image.h"
#include "host/PaletteDither.h"

namespace Vornax {
namespace Host {

// Buffers one band's conversion needs besides its input and output; kept from band to band so a
// worker does not fault in fresh pages for every band.
struct BandScratch {
  SampleBuffer bytes;                                        // expanded or inverted 8-bit samples
  std::vector<float, UninitialisedAllocator<float>> floats;  // 16-bit and float samples as the plug-in reads them
  SampleBuffer intermediate;                                 // 8-bit RGB between two chained steps
  SampleBuffer dithered;                                     // 8-bit RGB on its way to a dithered match
};

// Converts bands of rows of one input through the plug-in, each band with transformers of its
// own, so bands may be converted on any threads at once and in any order: every output byte is
// a function of its pixel's input only (and, with an ordered dither, of its place in the image).
// Error diffusion is the exception: convert() leaves the band's RGB in the scratch, and diffuse()
// must follow for each band in image order, the error carried from one to the next.
class BandConverter {
 public:
  BandConverter(const ImageHeader& input, const ConversionPlan& plan, const std::vector<std::uint8_t>& outputPalette);

  // The output: 8-bit gray, RGB or CMYK (alpha last), or 8-bit palette indices; interleaved.
  const ImageHeader& output() const { return output_; }
  std::size_t outputRowBytes() const { return static_cast<std::size_t>(output_.width) * output_.samples; }

  // Converts `rows` rows at `samples` (the input's layout; planes `planeElements` elements apart),
  // the first being image row `firstRow`, into `out` (rows * outputRowBytes()). Throws HostError.
  void convert(const std::uint8_t* samples, std::size_t planeElements, int firstRow, int rows, std::uint8_t* out,
               BandScratch& scratch) const;

  bool diffuses() const { return plan_.dither == Dither::Diffusion; }
  // Matches the band convert() left in `scratch` into `out`; `carry` as ErrorDiffusion::diffuse
  // takes it, empty for the image's first band.
  void diffuse(int firstRow, int rows, BandScratch& scratch, std::vector<std::int32_t>& carry, std::uint8_t* out) const;

 private:
  const ImageHeader& input_;
  const ConversionPlan& plan_;
  ImageHeader output_;
  Clut sourceClut_;
  Clut destinationClut_;
  ImageBufferInfo destinationInfo_;
  ImageBufferInfo intermediateInfo_;
  ConversionStep match_{};  // dithered RGB to indices
  OrderedDither ordered_;
  ErrorDiffusion diffusion_;
};

// Converts a whole image in memory with `request.threads` bands of rows (at most 256), one
// transformer (or chain) per band, diffused in order: the bytes are those of one band. For tests
// and fuzzers.
Image runConversion(const Image& image, const ConversionPlan& plan, const ConversionRequest& request);

}  // namespace Host
}  // namespace Vornax
