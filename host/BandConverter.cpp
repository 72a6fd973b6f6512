/*
 * Converts an image in bands of rows: samples are prepared as bytes or floats, the plan's steps
 * run through the plug-in's transformers, and dithering or alpha is added last. The constructor
 * settles what all bands share; convert is const and keeps its working memory in a BandScratch, so
 * bands can run at the same time, each with its own scratch. Error diffusion is the exception:
 * convert only leaves RGB in the scratch, and diffuse must then take the bands from top to bottom
 * with one carry. runConversion does the splitting, threading and error collection for a whole
 * image.
 */
#include "host/BandConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "contract/Exception.h"
#include "host/IccProfileRule.h"
#include "host/SampleUnpacking.h"

namespace Vornax {
namespace Host {
namespace {

// Strides and plane offsets are handed to the plug-in as int, so a larger value must throw here
// instead of wrapping to a wrong address.
int toInt(std::size_t value) {
  if (value > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw HostError("image too large");
  return static_cast<int>(value);
}

ImageBufferInfo describe(Space space, int bits, int sampleType, int samplesPerPixel, bool planar,
                         const std::vector<int>& offsets) {
  ImageBufferInfo info;
  info.planar = planar ? 1 : 0;
  info.colorSpace = {codeOf(space), channelsOf(space)};
  info.bitsPerSample = bits;
  info.samplesPerPixel = samplesPerPixel;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

std::vector<int> firstOffsets(int n) {
  std::vector<int> offsets(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) offsets[k] = k;
  return offsets;
}

// v * 255 / (2^bits - 1), rounded to nearest: exact for 1, 2 and 4 bits.
std::uint8_t expandTo8(unsigned value, int bits) {
  if (bits >= 8) return static_cast<std::uint8_t>(value);
  // For 4 bits top is 15, so 7 gives (1785 + 7) / 15 = 119, which is 7 * 17.
  const unsigned top = (1u << bits) - 1;
  return static_cast<std::uint8_t>((value * 255u + top / 2) / top);
}

// 8-bit samples are read where they are unless they need inverting or expanding.
bool expandsBytes(const ImageHeader& image) { return image.bits < 8 || image.minIsWhite; }

// Calls visit(from, to, colour) for every sample element of a band of `rows` rows: `from` in the
// input (planes `planeElements` apart), `to` in the band's own layout (planes width * rows apart).
template <typename Visit>
void forEachElement(const ImageHeader& image, std::size_t planeElements, int rows, Visit&& visit) {
  // Samples after the colours are visited too, with colour false, so callers can copy alpha
  // without inverting it. In a planar image with 192 elements per plane and a band of 64 pixels,
  // sample 1 of pixel 5 goes from 192 + 5 = 197 to 64 + 5 = 69. Interleaved samples keep their
  // index and planeElements is not used.
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(rows);
  const std::size_t samples = static_cast<std::size_t>(image.samples);
  const std::size_t channels = static_cast<std::size_t>(image.colorChannels());
  if (image.planar) {
    for (std::size_t k = 0; k < samples; ++k)
      for (std::size_t p = 0; p < pixels; ++p) visit(k * planeElements + p, k * pixels + p, k < channels);
  } else {
    for (std::size_t e = 0; e < pixels * samples; ++e) visit(e, e, e % samples < channels);
  }
}

// True when the pixel's colour samples, as stored, equal the image's colour key.
bool matchesColorKey(const ImageHeader& image, const std::uint8_t* samples, std::size_t planeElements,
                     std::size_t pixel) {
  // An empty key would match every pixel, so alphaOf asks only when there is one. The comparison
  // needs the stored values, before inversion or scaling; formats other than 8 and 16-bit unsigned
  // never match.
  for (std::size_t k = 0; k < image.colorKey.size(); ++k) {
    const std::size_t element = image.planar ? k * planeElements + pixel : pixel * image.samples + k;
    std::uint16_t v = 0;
    if (image.format == SampleFormat::UInt16)
      std::memcpy(&v, samples + 2 * element, sizeof v);
    else if (image.format == SampleFormat::UInt8)
      v = samples[element];
    else
      return false;
    if (v != image.colorKey[k]) return false;
  }
  return true;
}

std::uint8_t alphaOf(const ImageHeader& image, const std::uint8_t* samples, std::size_t planeElements,
                     std::size_t pixel) {
  // The sources are tried in order: a colour key when there are no alpha samples, then the
  // palette's alpha, then the alpha sample. The last case reads the sample right after the
  // colours, so the image must have one there.
  if (!image.colorKey.empty() && !image.alpha) return matchesColorKey(image, samples, planeElements, pixel) ? 0 : 255;
  if (image.model == ColorModel::Palette) {
    const std::uint8_t index = samples[pixel];
    // The alpha table may be shorter than the palette; indices beyond its end are opaque.
    return index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255;
  }
  const std::size_t k = static_cast<std::size_t>(image.colorChannels());
  const std::size_t element = image.planar ? k * planeElements + pixel : pixel * image.samples + k;
  switch (image.format) {
    case SampleFormat::UInt8:
      return expandTo8(samples[element], image.bits);
    case SampleFormat::UInt16: {
      std::uint16_t v;
      std::memcpy(&v, samples + 2 * element, sizeof v);
      // 65535 is 255 * 257, so this rounds to nearest: 32768 gives 32896 / 257 = 128.
      if (image.bits == 16) return static_cast<std::uint8_t>((v + 128) / 257);
      const unsigned top = (1u << image.bits) - 1;
      return static_cast<std::uint8_t>((v * 255u + top / 2) / top);
    }
    case SampleFormat::Float32:
    case SampleFormat::Float64: {
      float v = 0;
      visitSampleElement(image.format, [&](auto sample) { v = sample.at(samples, element); });
      // Alpha is taken on 0..1, so 0.5 gives 127.5 + 0.5 = 128. Settling both ends first keeps the
      // cast below in range.
      if (!(v > 0)) return 0;  // NaN too
      if (v >= 1) return 255;
      return static_cast<std::uint8_t>(v * 255.0 + 0.5);
    }
    case SampleFormat::Int8:
    case SampleFormat::Int16:
    case SampleFormat::Int32:
    case SampleFormat::UInt32: {
      // On the format's positive full scale; negative alpha is none.
      const int bits = image.format == SampleFormat::UInt32 ? 32 : image.bits - 1;
      const double top = std::ldexp(1.0, bits) - 1;
      double v = 0;
      visitSampleElement(image.format, [&](auto sample) { v = sample.at(samples, element); });
      if (!(v > 0)) return 0;
      if (v >= top) return 255;
      return static_cast<std::uint8_t>(v * 255.0 / top + 0.5);
    }
  }
  return 255;
}

}  // namespace

// Everything that does not depend on the band is built here, so convert only reads members. The
// two ditherers get real palette data only when the plan selects them.
BandConverter::BandConverter(const ImageHeader& input, const ConversionPlan& plan,
                             const std::vector<std::uint8_t>& outputPalette)
    : input_(input),
      plan_(plan),
      ordered_(plan.dither == Dither::Ordered ? paletteSpacing(outputPalette) : 0),
      diffusion_(plan.dither == Dither::Diffusion ? outputPalette : std::vector<std::uint8_t>{}) {
  output_.width = input.width;
  output_.height = input.height;
  output_.bits = 8;
  output_.format = SampleFormat::UInt8;
  if (plan.indexedOutput) {
    output_.model = ColorModel::Palette;
    output_.samples = 1;
    output_.palette = outputPalette;
    // The output pixel is a single index byte, yet its colour space is RGB: the three-sample
    // layout belongs to the palette entries in the CLUT.
    destinationInfo_ = describe(Space::RGB, 8, SampleType::UInt8, 1, false, {0});
    destinationClut_ = Clut(describe(Space::RGB, 8, SampleType::UInt8, 3, false, {0, 1, 2}), outputPalette);
  } else {
    output_.model = modelOf(plan.destination);
    output_.alpha = plan.alpha;
    output_.samples = channelsOf(plan.destination) + (plan.alpha ? 1 : 0);
    // Only the colours get offsets. For RGB with alpha a pixel spans 4 samples but the plug-in is
    // told of 0, 1 and 2; convert fills the fourth.
    destinationInfo_ = describe(plan.destination, 8, SampleType::UInt8, output_.samples, false,
                                firstOffsets(channelsOf(plan.destination)));
  }
  // Meaning that survives the conversion; orientation is already upright, alpha unassociated.
  output_.resolution = input.resolution;
  if (keepsIccProfile(input, plan)) output_.iccProfile = input.iccProfile;
  if (plan.indexedSource)
    sourceClut_ = Clut(describe(plan.source, 8, SampleType::UInt8, 3, false, {0, 1, 2}), input.palette);
  // Steps meet in 8-bit interleaved RGB, so in a plan of several steps all but the last must
  // produce it and all but the first must accept it.
  intermediateInfo_ = describe(Space::RGB, 8, SampleType::UInt8, 3, false, {0, 1, 2});
  if (plan.dither == Dither::Ordered) match_ = route(Space::RGB, Space::RGB).front();
}

// samples and out already point at the band's first row; firstRow serves only to place the ordered
// dither pattern. planeElements is the distance between planes in the input, which is the whole
// image's when the band is a part of it. With diffusion no colours are written to out: they stay
// in scratch.dithered for diffuse.
void BandConverter::convert(const std::uint8_t* samples, std::size_t planeElements, int firstRow, int rows,
                            std::uint8_t* out, BandScratch& scratch) const {
  const ImageHeader& image = input_;
  const int width = image.width;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
  const std::size_t elements = image.rowsElements(rows);
  if (plan_.indexedSource) checkPaletteIndices(image, samples, pixels);

  // The samples as the plug-in reads them: where they are, or prepared in the band's own layout.
  const std::uint8_t* source = samples;
  std::size_t sourcePlane = planeElements;
  if (!plan_.indexedSource && (image.format != SampleFormat::UInt8 || expandsBytes(image))) {
    // Prepared planes are packed to the band's size, so the distance between them is no longer the
    // input's.
    sourcePlane = pixels;
    if (image.format == SampleFormat::UInt8) {
      scratch.bytes.resize(elements);
      const unsigned top = (1u << image.bits) - 1;
      forEachElement(image, planeElements, rows, [&](std::size_t from, std::size_t to, bool colour) {
        // Inversion comes before expansion because it needs the stored range: with 4 bits, 0
        // becomes 15 and then 255. Alpha is not inverted.
        const unsigned v = image.minIsWhite && colour ? top - samples[from] : samples[from];
        scratch.bytes[to] = expandTo8(v, image.bits);
      });
      source = scratch.bytes.data();
    } else {
      scratch.floats.resize(elements);
      float* floats = scratch.floats.data();
      if (image.format == SampleFormat::UInt16) {
        const unsigned top = (1u << image.bits) - 1;
        const bool sixteen = image.bits == 16;
        forEachElement(image, planeElements, rows, [&](std::size_t from, std::size_t to, bool colour) {
          std::uint16_t v;
          std::memcpy(&v, samples + 2 * from, sizeof v);
          if (image.minIsWhite && colour) v = static_cast<std::uint16_t>(top - v);
          // With divideBy257 every depth lands on 0..255 as floats: 65535 / 257 and 4095 * 255 /
          // 4095 both give 255. Without it the stored number is kept, so 1000 stays 1000.
          floats[to] = !plan_.divideBy257 ? static_cast<float>(v)
                       : sixteen          ? static_cast<float>(v / 257.0)
                                          : static_cast<float>(v * 255.0 / top);
        });
      } else if (image.format != SampleFormat::Float32 || plan_.normalised) {
        // Other formats are rounded to float first, then read as float samples are.
        visitSampleElement(image.format, [&](auto sample) {
          forEachElement(image, planeElements, rows, [&](std::size_t from, std::size_t to, bool) {
            const float v = sample.at(samples, from);
            // Normalised samples are stretched from 0..1 to 0..255, so 0.5 becomes 127.5.
            floats[to] = plan_.normalised ? static_cast<float>(v * 255.0) : v;
          });
        });
      } else {
        // Bit for bit, NaN payloads included: one run of elements per plane.
        if (image.planar) {
          for (int k = 0; k < image.samples; ++k)
            std::memcpy(floats + k * pixels, samples + 4 * (k * planeElements), pixels * sizeof(float));
        } else {
          std::memcpy(floats, samples, elements * sizeof(float));
        }
      }
      source = reinterpret_cast<const std::uint8_t*>(floats);
    }
  }

  ImageBufferInfo sourceInfo;
  int sourceStride;
  if (plan_.indexedSource) {
    sourceStride = width;
    sourceInfo = describe(plan_.source, 8, SampleType::UInt8, 1, false, {0});
  } else {
    const int channels = image.colorChannels();
    // Offsets count samples, while the stride below counts bytes. Three planes 192 elements apart
    // get 0, 192 and 384, and 16 floats per row make a stride of 64; interleaved RGB gets 0, 1 and
    // 2 and a stride of 192.
    std::vector<int> offsets(static_cast<std::size_t>(channels));
    for (int k = 0; k < channels; ++k)
      offsets[k] = image.planar ? toInt(checkedMultiply(sourcePlane, static_cast<std::size_t>(k))) : k;
    const int element = plan_.floatSamples ? 4 : 1;
    sourceStride = toInt(checkedMultiply(width, image.planar ? 1 : image.samples, element));
    sourceInfo =
        describe(plan_.source, plan_.describedBits, plan_.floatSamples ? SampleType::Float32 : SampleType::UInt8,
                 image.samples, image.planar, offsets);
  }
  const std::size_t outRow = outputRowBytes();
  const int destinationStride = toInt(outRow);

  // A dithered match takes the steps' RGB in the scratch, not the palette's indices.
  const bool dithers = plan_.dither != Dither::None;
  if (plan_.steps.size() > 1) scratch.intermediate.resize(checkedMultiply(pixels, 3));
  if (dithers) scratch.dithered.resize(checkedMultiply(pixels, 3));
  // Runs one step with a transformer of its own, so no transformer is shared between bands.
  const auto run = [&](const ConversionStep& step, const ImageBufferInfo& from, const std::uint8_t* in, int inStride,
                       const ImageBufferInfo& to, std::uint8_t* target, int targetStride, bool first, bool matches) {
    std::unique_ptr<ImageTransformer> transformer(step.factory->createTransformer(to, from));
    if (!transformer) throw HostError("the plug-in refused the conversion " + step.name);
    try {
      transformer->setSource(in, {width, rows}, inStride, from);
      // Only the first step sees the image's own samples. A palette lookup or a window on a later
      // step would treat finished RGB as raw input.
      if (first && plan_.indexedSource) transformer->setSourceClut(sourceClut_);
      transformer->setDestination(target, {width, rows}, targetStride, to);
      if (matches) transformer->setDestinationClut(destinationClut_);
      if (first && plan_.width) transformer->setSourceRangeWidth(*plan_.width);
      if (first && plan_.center) transformer->setSourceRangeCenter(*plan_.center);
      transformer->transform();
    } catch (const Vornax::Exception& e) {
      // Callers then meet plug-in failures from these calls as HostError. what() may be null here,
      // and building a string from null is undefined, hence the substitute text.
      throw HostError(std::string("conversion failed: ") + (e.what() ? e.what() : "null pointer"));
    }
  };
  // The first step reads the prepared source and later ones the intermediate RGB. The last writes
  // to out, or to scratch.dithered when a dither has to follow. With one or two steps, input and
  // target are always different buffers.
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    const bool first = i == 0;
    const bool last = i + 1 == plan_.steps.size();
    const ImageBufferInfo& from = first ? sourceInfo : intermediateInfo_;
    const std::uint8_t* in = first ? source : scratch.intermediate.data();
    const int inStride = first ? sourceStride : width * 3;
    if (last && !dithers)
      run(plan_.steps[i], from, in, inStride, destinationInfo_, out, destinationStride, first, plan_.indexedOutput);
    else
      run(plan_.steps[i], from, in, inStride, intermediateInfo_,
          last ? scratch.dithered.data() : scratch.intermediate.data(), width * 3, first, false);
  }
  if (plan_.dither == Dither::Ordered) {
    // The row within the whole image is passed so that the pattern can run on across band borders.
    // Only then does the match step turn the RGB into palette indices.
    ordered_.apply(scratch.dithered.data(), width, firstRow, rows);
    run(match_, intermediateInfo_, scratch.dithered.data(), width * 3, destinationInfo_, out, destinationStride, false,
        true);
  }
  if (plan_.alpha) {
    const std::size_t a = static_cast<std::size_t>(output_.samples - 1);
    // Reads the caller's samples, not the prepared copy, because alphaOf scales by format itself
    // and compares the colour key with stored values. That is why planeElements is used here and
    // not sourcePlane.
    for (std::size_t p = 0; p < pixels; ++p) out[p * output_.samples + a] = alphaOf(image, samples, planeElements, p);
  }
}

// Needs the scratch that convert filled for the same rows. carry holds the error passed on from
// the rows above, so it must be the one the previous band left.
void BandConverter::diffuse(int firstRow, int rows, BandScratch& scratch, std::vector<std::int32_t>& carry,
                            std::uint8_t* out) const {
  diffusion_.diffuse(scratch.dithered.data(), input_.width, firstRow, rows, carry, out);
}

Image runConversion(const Image& image, const ConversionPlan& plan, const ConversionRequest& request) {
  const BandConverter converter(image, plan, request.palette);
  Image out;
  static_cast<ImageHeader&>(out) = converter.output();
  const int height = image.height;
  // Not cleared: every byte is written by the band that converts its row.
  out.data.resize(checkedMultiply(converter.outputRowBytes(), static_cast<std::size_t>(height)));
  constexpr int kMaxBands = 256;
  // A thread count of zero or less still gives one band. Rounding up can leave trailing bands
  // empty: 5 rows in 4 bands make 2 rows each, so the bands get 2, 2 and 1, and the last would
  // start at row 6 and returns at once.
  const int bands = std::max(1, std::min({request.threads, height, kMaxBands}));
  const int rowsPerBand = (height + bands - 1) / bands;
  const std::size_t planeElements = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(height);
  // In a planar image a band moves down by width elements inside the first plane; the other planes
  // are reached through planeElements, which spans the full height.
  const std::size_t inRowElements = image.planar ? image.width : static_cast<std::size_t>(image.width) * image.samples;
  std::vector<std::string> errors(static_cast<std::size_t>(bands));
  // Diffusion keeps every band's RGB for the pass in order that follows.
  std::vector<BandScratch> kept(converter.diffuses() ? static_cast<std::size_t>(bands) : 0);
  auto work = [&](int band) {
    const int firstRow = band * rowsPerBand;
    const int rows = std::min(rowsPerBand, height - firstRow);
    if (rows <= 0) return;
    // An exception leaving a thread's function would end the process, so its text is kept instead.
    // Each band writes only its own slot and its own rows of out, so no lock is needed.
    try {
      BandScratch own;
      converter.convert(image.data.data() + static_cast<std::size_t>(firstRow) * inRowElements * image.elementSize(),
                        planeElements, firstRow, rows,
                        out.data.data() + static_cast<std::size_t>(firstRow) * converter.outputRowBytes(),
                        kept.empty() ? own : kept[band]);
    } catch (const std::exception& e) {
      errors[band] = e.what();
    }
  };
  if (bands == 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    // Reserving first means emplace_back cannot fail on a reallocation while earlier threads are
    // running; destroying an unjoined thread would end the process.
    threads.reserve(static_cast<std::size_t>(bands));
    for (int band = 0; band < bands; ++band) {
      try {
        threads.emplace_back(work, band);
      } catch (const std::system_error&) {
        work(band);  // no thread to be had: this band runs here, with the same result
      }
    }
    // Errors, kept scratches and output may be read only after every thread has finished.
    for (std::thread& t : threads) t.join();
  }
  // The lowest failing band is reported, whichever failed first in time; messages of later bands
  // are dropped.
  for (const std::string& error : errors)
    if (!error.empty()) throw HostError(error);
  std::vector<std::int32_t> carry;
  // kept is empty unless the plan diffuses, so otherwise this loop does nothing. It runs on one
  // thread because each band starts from the error the band above left in carry.
  for (int band = 0; band < static_cast<int>(kept.size()); ++band) {
    const int firstRow = band * rowsPerBand;
    const int rows = std::min(rowsPerBand, height - firstRow);
    if (rows <= 0) break;
    converter.diffuse(firstRow, rows, kept[band], carry,
                      out.data.data() + static_cast<std::size_t>(firstRow) * converter.outputRowBytes());
  }
  return out;
}

}  // namespace Host
}  // namespace Vornax
