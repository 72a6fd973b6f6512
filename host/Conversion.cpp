/*
 * Plans and runs the conversion of a whole image held in memory. planConversion() settles the
 * spaces, the steps, the sample scale and the window; runConversion() then describes the buffers
 * to the plug-in and splits the rows into bands. Each band prepares its own source rows, runs the
 * steps with transformers of its own and adds alpha last. Bands share the buffers but write
 * separate rows, so they need no locks. The plan must be made from the same image and request that
 * are later converted.
 */
#include "host/Conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "contract/Clut.h"
#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"

namespace Vornax {
namespace Host {
namespace {

constexpr int kMaxBands = 256;

int codeOf(Space space) {
  switch (space) {
    case Space::RGB:
      return ColorSpaceCode::RGB;
    case Space::Gray:
      return ColorSpaceCode::Grayscale;
    case Space::CMYK:
      return ColorSpaceCode::CMYK;
    case Space::YIQ:
      return ColorSpaceCode::YIQ;
    case Space::YIQK:
      return ColorSpaceCode::YIQK;
  }
  return ColorSpaceCode::AnyColorSpace;
}

int channelsOf(Space space) {
  switch (space) {
    case Space::Gray:
      return 1;
    case Space::RGB:
    case Space::YIQ:
      return 3;
    case Space::CMYK:
    case Space::YIQK:
      return 4;
  }
  return 0;
}

ColorModel modelOf(Space space) {
  switch (space) {
    case Space::Gray:
      return ColorModel::Gray;
    case Space::CMYK:
      return ColorModel::CMYK;
    default:
      return ColorModel::RGB;
  }
}

// Gray from YIQ or YIQK counts as identity because copying the Y sample is the whole conversion.
// CMYK to gray does not, and goes to the registry.
bool identityServes(Space destination, Space source) {
  if (destination == Space::Gray) return source == Space::Gray || source == Space::YIQ || source == Space::YIQK;
  return destination == source;
}

// The plug-in copies Y for YIQ and YIQK to gray, and same-space pairs; the rest need a factory.
const TransformerFactory* factoryFor(Space destination, Space source) {
  if (identityServes(destination, source)) return DefaultTransformerRegistry::identityFactory();
  return DefaultTransformerRegistry::find(codeOf(destination), codeOf(source));
}

std::string stepName(Space destination, Space source) {
  if (identityServes(destination, source))
    return destination == source ? "copy" : std::string("copy of Y (") + spaceName(source) + " to gray)";
  return std::string(spaceName(source)) + " to " + spaceName(destination);
}

// Prefers one direct step; failing that, it joins source to RGB and RGB to destination, and both
// halves must exist. An empty result means no way was found, which planConversion() turns into an
// error.
std::vector<ConversionStep> route(Space destination, Space source) {
  if (const TransformerFactory* direct = factoryFor(destination, source))
    return {{direct, destination, source, stepName(destination, source)}};
  if (destination != Space::RGB) {
    const TransformerFactory* first = factoryFor(Space::RGB, source);
    const TransformerFactory* second = factoryFor(destination, Space::RGB);
    if (first && second)
      return {{first, Space::RGB, source, stepName(Space::RGB, source)},
              {second, destination, Space::RGB, stepName(destination, Space::RGB)}};
  }
  return {};
}

// Strides and plane offsets are ints in the buffer descriptions, so a larger value must throw
// instead of wrapping. For a planar image of 30000x30000, plane 2 starts at 1800000000 and fits,
// while plane 3 at 2700000000 throws.
int toInt(std::size_t value) {
  if (value > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw HostError("image too large");
  return static_cast<int>(value);
}

// Offsets count samples, not bytes, also for float data. `bits` gives the scale of the values and
// not their storage: 16-bit input is passed as Float32 samples with 16 bits described.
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

// Callers pass the number of colour channels, so an alpha sample gets no offset: RGB with alpha
// has four samples per pixel but offsets 0, 1 and 2.
std::vector<int> firstOffsets(int n) {
  std::vector<int> offsets(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) offsets[k] = k;
  return offsets;
}

// Calls `visit` with every colour sample of a float image.
template <typename Visit>
void forEachColorSample(const Image& image, Visit&& visit) {
  const auto* samples = reinterpret_cast<const float*>(image.data.data());
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const int channels = image.colorChannels();
  // Stops at the colour channels, so alpha and other extra samples have no say in the range found
  // by planConversion().
  for (int k = 0; k < channels; ++k)
    for (std::size_t p = 0; p < pixels; ++p) {
      float v;
      std::memcpy(&v, image.planar ? samples + k * pixels + p : samples + p * image.samples + k, sizeof v);
      visit(v);
    }
}

// Scales by a whole factor so that the top level becomes 255: 255 for 1 bit, 85 for 2 bits, 17 for
// 4 bits. A 4-bit 9 becomes 153. The factor is exact only for depths whose top level divides 255,
// as these three do.
std::uint8_t expandTo8(unsigned value, int bits) {
  return bits >= 8 ? static_cast<std::uint8_t>(value) : static_cast<std::uint8_t>(value * (255u / ((1u << bits) - 1)));
}

std::string formatFloat(float v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// What all bands share while converting. The pointers address row 0 of the whole image and own
// nothing, so the storage behind them must outlive the threads and must not be resized. Strides
// are in bytes; a band finds its rows by adding firstRow times the stride.
struct Buffers {
  const std::uint8_t* source;
  int sourceStride;
  ImageBufferInfo sourceInfo;
  Clut sourceClut;
  std::uint8_t* destination;
  int destinationStride;
  ImageBufferInfo destinationInfo;
  Clut destinationClut;
  ImageBufferInfo intermediateInfo;
};

// Calls visit(element, colour) for every sample element of rows [firstRow, firstRow + rows), in memory order
// within each plane: the elements the band's transformer reads, and the extra samples between them.
template <typename Visit>
void forEachElementOfRows(const Image& image, int firstRow, int rows, Visit&& visit) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t pixels = width * static_cast<std::size_t>(image.height);
  const std::size_t first = static_cast<std::size_t>(firstRow) * width;
  const std::size_t last = first + static_cast<std::size_t>(rows) * width;
  const std::size_t samples = static_cast<std::size_t>(image.samples);
  const std::size_t channels = static_cast<std::size_t>(image.colorChannels());
  if (image.planar) {
    // Planes lie a whole image apart, not a band apart, so the element index steps by `pixels`
    // even when only a few rows are visited.
    for (std::size_t k = 0; k < samples; ++k)
      for (std::size_t p = first; p < last; ++p) visit(k * pixels + p, k < channels);
  } else {
    for (std::size_t p = first; p < last; ++p)
      for (std::size_t k = 0; k < samples; ++k) visit(p * samples + k, k < channels);
  }
}

// 8-bit samples are read where they are unless they need inverting or expanding.
bool expandsBytes(const Image& image) { return image.bits < 8 || image.minIsWhite; }

// Writes the band's samples as the plug-in reads them into `bytes` or `floats` (full-image buffers: each
// band fills its own rows), when they are not handed over as they are.
void prepareRows(const Image& image, const ConversionPlan& plan, int firstRow, int rows, SampleBuffer& bytes,
                 std::vector<float, UninitialisedAllocator<float>>& floats) {
  // Indices stay untouched: the plug-in looks them up in the source table.
  if (plan.indexedSource) return;
  if (image.format == SampleFormat::UInt8) {
    if (!expandsBytes(image)) return;
    const unsigned top = (1u << image.bits) - 1;
    forEachElementOfRows(image, firstRow, rows, [&](std::size_t e, bool colour) {
      // Inversion happens at the stored depth, before expansion: a 4-bit min-is-white 3 becomes
      // 12, then 204. Extra samples keep their sense, since only colour is stored inverted.
      const unsigned v = image.minIsWhite && colour ? top - image.data[e] : image.data[e];
      bytes[e] = expandTo8(v, image.bits);
    });
  } else if (image.format == SampleFormat::UInt16) {
    forEachElementOfRows(image, firstRow, rows, [&](std::size_t e, bool colour) {
      std::uint16_t v;
      std::memcpy(&v, image.data.data() + 2 * e, sizeof v);
      if (image.minIsWhite && colour) v = static_cast<std::uint16_t>(65535 - v);
      // 257 maps the 16-bit range onto 0..255 exactly, as 65535 / 257 is 255 and 32896 / 257 is
      // 128. Fractions survive because the result stays float.
      floats[e] = plan.divideBy257 ? static_cast<float>(v / 257.0) : static_cast<float>(v);
    });
  } else if (plan.normalised) {
    forEachElementOfRows(image, firstRow, rows, [&](std::size_t e, bool) {
      float v;
      std::memcpy(&v, image.data.data() + 4 * e, sizeof v);
      // Brings 0..1 onto 0..255 without rounding to levels, so 0.5 becomes 127.5. The plan scales
      // a requested window by the same factor.
      floats[e] = static_cast<float>(v * 255.0);
    });
  } else {
    // Bit for bit, NaN payloads included: one run of elements per plane.
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t pixels = width * static_cast<std::size_t>(image.height);
    const std::size_t first = static_cast<std::size_t>(firstRow) * width;
    const std::size_t count = static_cast<std::size_t>(rows) * width;
    const std::size_t samples = static_cast<std::size_t>(image.samples);
    // `e` and `n` count elements; source and target use the same element index, so the layout is
    // kept.
    const auto copy = [&](std::size_t e, std::size_t n) {
      std::memcpy(floats.data() + e, image.data.data() + 4 * e, n * sizeof(float));
    };
    if (image.planar)
      for (std::size_t k = 0; k < samples; ++k) copy(k * pixels + first, count);
    else
      copy(first * samples, count * samples);
  }
}

// Runs the plan's steps over one band. The first step reads the source rows and the last writes
// the destination rows; a two-step plan meets in an RGB buffer holding this band only. With a
// single step, `first` and `last` are both true and the buffer stays empty.
void convertBand(const Image& image, const ConversionPlan& plan, const Buffers& buffers, int firstRow, int rows) {
  const int width = image.width;
  SampleBuffer intermediate;  // every sample written by the first step before the second reads it
  if (plan.steps.size() > 1) intermediate.resize(checkedMultiply(width, rows, 3));
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const ConversionStep& step = plan.steps[i];
    const bool first = i == 0;
    const bool last = i + 1 == plan.steps.size();
    const ImageBufferInfo& sourceInfo = first ? buffers.sourceInfo : buffers.intermediateInfo;
    const ImageBufferInfo& destinationInfo = last ? buffers.destinationInfo : buffers.intermediateInfo;
    // A new transformer for each step of each band, so no transformer state is shared between
    // threads.
    std::unique_ptr<ImageTransformer> transformer(step.factory->createTransformer(destinationInfo, sourceInfo));
    if (!transformer) throw HostError("the plug-in refused the conversion " + step.name);
    // The same shift works for planar input, because the plane offsets are relative to the
    // pointer. At 100x50, plane 1 lies 5000 elements on; a band from row 10 starts at element 1000
    // and finds its plane 1 at 6000, again row 10.
    if (first)
      transformer->setSource(buffers.source + static_cast<std::size_t>(firstRow) * buffers.sourceStride, {width, rows},
                             buffers.sourceStride, sourceInfo);
    else
      transformer->setSource(intermediate.data(), {width, rows}, width * 3, sourceInfo);
    if (first && plan.indexedSource) transformer->setSourceClut(buffers.sourceClut);
    if (last)
      transformer->setDestination(buffers.destination + static_cast<std::size_t>(firstRow) * buffers.destinationStride,
                                  {width, rows}, buffers.destinationStride, destinationInfo);
    else
      transformer->setDestination(intermediate.data(), {width, rows}, width * 3, destinationInfo);
    if (last && plan.indexedOutput) transformer->setDestinationClut(buffers.destinationClut);
    // The window is in units of the source samples, so it belongs to the first step alone; the
    // intermediate is already plain 8-bit RGB.
    if (first && plan.width) transformer->setSourceRangeWidth(*plan.width);
    if (first && plan.center) transformer->setSourceRangeCenter(*plan.center);
    transformer->transform();
  }
}

// Gives one pixel's alpha as 8 bits, read from the original image and not from the prepared
// buffers, so neither inversion nor the 0..255 scaling touches it. `pixel` counts from the start
// of the image, not of the band.
std::uint8_t alphaOf(const Image& image, std::size_t pixel) {
  if (image.model == ColorModel::Palette) {
    const std::uint8_t index = image.data[pixel];
    // The alpha table may be shorter than the palette; indices beyond its end are opaque.
    return index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255;
  }
  // Alpha is the first sample after the colour channels.
  const int k = image.colorChannels();
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const std::size_t element = image.planar ? k * pixels + pixel : pixel * image.samples + k;
  switch (image.format) {
    case SampleFormat::UInt8:
      return expandTo8(image.data[element], image.bits);
    case SampleFormat::UInt16: {
      std::uint16_t v;
      std::memcpy(&v, image.data.data() + 2 * element, sizeof v);
      // Rounds to the nearest level: 128 gives 0, 129 gives 1 and 65535 gives 255. The sum is
      // computed as int, so adding 128 cannot overflow.
      return static_cast<std::uint8_t>((v + 128) / 257);
    }
    case SampleFormat::Float32: {
      float v;
      std::memcpy(&v, image.data.data() + 4 * element, sizeof v);
      if (!(v > 0)) return 0;  // NaN too
      if (v >= 1) return 255;
      // Adding 0.5 before truncation rounds to nearest, so 0.5 becomes 128. The two tests above
      // keep the cast within range.
      return static_cast<std::uint8_t>(v * 255.0 + 0.5);
    }
  }
  return 255;
}

}  // namespace

// Matches the lower-case names exactly.
Space parseSpace(const std::string& name) {
  if (name == "rgb") return Space::RGB;
  if (name == "gray") return Space::Gray;
  if (name == "cmyk") return Space::CMYK;
  if (name == "yiq") return Space::YIQ;
  if (name == "yiqk") return Space::YIQK;
  throw HostError("unknown colour space " + name);
}

const char* spaceName(Space space) {
  switch (space) {
    case Space::RGB:
      return "rgb";
    case Space::Gray:
      return "gray";
    case Space::CMYK:
      return "cmyk";
    case Space::YIQ:
      return "yiq";
    case Space::YIQK:
      return "yiqk";
  }
  return "unknown";
}

std::vector<std::uint8_t> webPalette() {
  std::vector<std::uint8_t> palette;
  palette.reserve(216 * 3);
  // Six levels per channel, 51 apart, with blue running fastest, so entry 36r + 6g + b holds the
  // colour. Entry 51 is r 1, g 2, b 3, that is 51, 102, 153.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        palette.push_back(static_cast<std::uint8_t>(51 * r));
        palette.push_back(static_cast<std::uint8_t>(51 * g));
        palette.push_back(static_cast<std::uint8_t>(51 * b));
      }
  return palette;
}

// Decides everything that does not depend on bands, and throws HostError for a request that cannot
// be met. The order matters: the spaces fix the route, the route's first step fixes the 16-bit
// scale, and the window is settled last, once the sample scale is known.
ConversionPlan planConversion(const Image& image, const ConversionRequest& request) {
  ConversionPlan plan;
  plan.indexedSource = image.model == ColorModel::Palette;
  plan.indexedOutput = !request.palette.empty();
  // An indexed image stores one sample per pixel, but its table supplies three colour values.
  const int colour = plan.indexedSource ? 3 : image.colorChannels();
  const Space natural = image.model == ColorModel::Gray   ? Space::Gray
                        : image.model == ColorModel::CMYK ? Space::CMYK
                                                          : Space::RGB;
  plan.source = request.from.value_or(natural);
  // A request may reinterpret the samples, such as RGB data read as YIQ, but only between spaces
  // with equal channel counts.
  if (channelsOf(plan.source) != colour)
    throw HostError(std::string("cannot read ") + std::to_string(colour) + " colour samples as " +
                    spaceName(plan.source) + ", which has " + std::to_string(channelsOf(plan.source)));
  if (plan.indexedOutput) {
    if (request.to && *request.to != Space::RGB) throw HostError("--palette writes RGB palettes only");
    plan.destination = Space::RGB;
  } else {
    // Without a requested space, gray stays gray and every other source goes to RGB.
    plan.destination = request.to.value_or(plan.source == Space::Gray ? Space::Gray : Space::RGB);
  }
  plan.steps = route(plan.destination, plan.source);
  if (plan.steps.empty()) {
    std::string supported;
    // Tries the three candidates again only to make the error useful; YIQ and YIQK are not
    // suggested.
    for (Space candidate : {Space::RGB, Space::Gray, Space::CMYK})
      if (!route(candidate, plan.source).empty())
        supported += std::string(supported.empty() ? "" : ", ") + spaceName(candidate);
    throw HostError(std::string("cannot convert ") + spaceName(plan.source) + " to " + spaceName(plan.destination) +
                    (supported.empty()
                         ? std::string(" (no plug-in conversion reads it)")
                         : std::string(" (") + spaceName(plan.source) + " converts to " + supported + ")"));
  }
  if (plan.destination == Space::CMYK && request.outputFormat == FileFormat::PNG)
    throw HostError("CMYK output needs TIFF");
  // Palette output has a single index per pixel and no room for alpha, so alpha is dropped there.
  // An indexed source has alpha only if its table brings one.
  plan.alpha = !plan.indexedOutput && (image.alpha || (plan.indexedSource && !image.paletteAlpha.empty()));

  // The window is copied into the plan because it may be rescaled or replaced below, while the
  // request stays as given.
  plan.width = request.windowWidth;
  plan.center = request.windowCenter;
  const ConversionStep& first = plan.steps.front();
  switch (image.format) {
    case SampleFormat::UInt8:
      plan.sampleNote = plan.indexedSource ? std::to_string(image.bits) + "-bit indices through a " +
                                                 std::to_string(image.palette.size() / 3) + "-entry table"
                        : image.bits < 8 ? std::to_string(image.bits) + "-bit samples expanded to 8 bits"
                                         : "8-bit samples";
      break;
    case SampleFormat::UInt16:
      plan.floatSamples = true;
      // These two read their samples on 0..255 whatever the description says.
      plan.divideBy257 = (first.source == Space::CMYK && first.destination == Space::RGB) ||
                         (first.source == Space::YIQK && first.destination == Space::CMYK);
      // The described depth must match the scale handed over: 8 bits once divided, 16 when the
      // values still run to 65535.
      plan.describedBits = plan.divideBy257 ? 8 : 16;
      plan.sampleNote =
          plan.divideBy257 ? "16-bit samples divided by 257, as float 0..255" : "16-bit samples as float 0..65535";
      break;
    case SampleFormat::Float32: {
      plan.floatSamples = true;
      bool normalised = true;
      // Starting from reversed infinities leaves low above high when no finite sample is seen, and
      // the later test low <= high then rejects the range.
      float low = std::numeric_limits<float>::infinity();
      float high = -std::numeric_limits<float>::infinity();
      forEachColorSample(image, [&](float v) {
        // Written as a negation so that NaN, which fails both comparisons, also ends the
        // normalised case. A single sample outside 0..1 is enough.
        if (!(v >= 0.0f && v <= 1.0f)) normalised = false;
        if (std::isfinite(v)) {
          low = std::min(low, v);
          high = std::max(high, v);
        }
      });
      plan.normalised = normalised;
      if (normalised) {
        plan.sampleNote = "float samples within 0..1, multiplied by 255";
        // The request gives the window in the file's own units, so it must follow the samples: a
        // width of 0.5 becomes 127.5.
        if (plan.width) plan.width = static_cast<float>(*plan.width * 255.0);
        if (plan.center) plan.center = static_cast<float>(*plan.center * 255.0);
      } else if (low <= high && (low < 0.0f || high > 255.0f)) {
        plan.sampleNote = "float samples from " + formatFloat(low) + " to " + formatFloat(high);
        // Either value from the request switches the automatic window off, so the two are never
        // mixed.
        if (!plan.width && !plan.center) {
          // An integer window from floor(min) to ceil(max): the plug-in centres on whole levels.
          const double lo = std::floor(low), hi = std::ceil(high);
          // Both ends count, hence the 1. Data from -3.2 to 300.7 gives lo -4, hi 301, width 306
          // and centre -4 + 152 = 148.
          const double w = hi - lo + 1;
          plan.width = static_cast<float>(w);
          plan.center = static_cast<float>(lo + std::floor((w - 1) / 2));
          plan.windowNote = "window " + formatFloat(static_cast<float>(lo)) + " to " +
                            formatFloat(static_cast<float>(hi)) + " from the data";
        }
      } else {
        // Also taken when no sample is finite, in which case no window is derived.
        plan.sampleNote = "float samples on 0..255";
      }
      break;
    }
  }
  // A centre of exactly 0 means "none" to a transformer; 0.5 truncates to the same level.
  if (plan.center && *plan.center == 0.0f) plan.center = 0.5f;
  // An automatic window already has its note. For a requested one, the note shows the values after
  // scaling, as the transformer receives them.
  if (plan.windowNote.empty() && (plan.width || plan.center)) {
    plan.windowNote = "window";
    if (plan.width) plan.windowNote += " width " + formatFloat(*plan.width);
    if (plan.center) plan.windowNote += " centre " + formatFloat(*plan.center);
  }
  return plan;
}

// Sets up output, source and descriptions on the calling thread, then converts the bands. All
// resizing is done before the first band starts, since the bands hold pointers into these buffers.
Image runConversion(const Image& image, const ConversionPlan& plan, const ConversionRequest& request) {
  const int width = image.width;
  const int height = image.height;
  const std::size_t pixels = checkedMultiply(width, height);

  Image out;
  out.width = width;
  out.height = height;
  if (plan.indexedOutput) {
    out.model = ColorModel::Palette;
    out.samples = 1;
    out.palette = request.palette;
  } else {
    out.model = modelOf(plan.destination);
    out.alpha = plan.alpha;
    // Alpha, when kept, is one more interleaved sample after the colour ones.
    out.samples = channelsOf(plan.destination) + (plan.alpha ? 1 : 0);
  }
  // Not cleared: each band first touches the rows it writes, on its own thread. Every byte is written, so
  // the output is the same for any band count: the transformer stores every colour sample of every pixel
  // of its band and the band then stores the alpha after them.
  out.data.resize(checkedMultiply(pixels, static_cast<std::size_t>(out.samples)));

  // The samples as the plug-in reads them, prepared by each band for its own rows (prepareRows).
  Buffers buffers;
  SampleBuffer bytes;
  std::vector<float, UninitialisedAllocator<float>> floats;
  const std::size_t elements = image.elementCount();
  const int channels = image.colorChannels();
  if (plan.indexedSource) {
    buffers.source = image.data.data();
  } else if (image.format == SampleFormat::UInt8) {
    if (expandsBytes(image)) {
      // Sized for the whole image, so a band writes at the same element index it reads.
      bytes.resize(elements);
      buffers.source = bytes.data();
    } else {
      buffers.source = image.data.data();
    }
  } else {
    floats.resize(elements);
    buffers.source = reinterpret_cast<const std::uint8_t*>(floats.data());
  }

  const int element = plan.indexedSource ? 1 : (plan.floatSamples ? 4 : 1);
  const int sampleType = plan.floatSamples ? SampleType::Float32 : SampleType::UInt8;
  if (plan.indexedSource) {
    buffers.sourceStride = width;
    buffers.sourceInfo = describe(plan.source, 8, SampleType::UInt8, 1, false, {0});
    // Describes a table entry, three interleaved bytes, as opposed to the pixels, which are single
    // indices.
    ImageBufferInfo entry = describe(plan.source, 8, SampleType::UInt8, 3, false, {0, 1, 2});
    buffers.sourceClut = Clut(entry, image.palette);
  } else {
    std::vector<int> offsets(static_cast<std::size_t>(channels));
    for (int k = 0; k < channels; ++k)
      offsets[k] = image.planar ? toInt(checkedMultiply(pixels, static_cast<std::size_t>(k))) : k;
    // The stride covers one row of one plane for planar data, or of all samples when interleaved.
    // 100 float pixels take 400 bytes planar, and 1600 interleaved with four samples.
    buffers.sourceStride = toInt(checkedMultiply(width, image.planar ? 1 : image.samples, element));
    buffers.sourceInfo = describe(plan.source, plan.describedBits, sampleType, image.samples, image.planar, offsets);
  }
  buffers.destination = out.data.data();
  buffers.destinationStride = toInt(checkedMultiply(width, out.samples));
  if (plan.indexedOutput) {
    // One sample per pixel in RGB space: the destination table is what gives the index its colour.
    buffers.destinationInfo = describe(Space::RGB, 8, SampleType::UInt8, 1, false, {0});
    buffers.destinationClut = Clut(describe(Space::RGB, 8, SampleType::UInt8, 3, false, {0, 1, 2}), request.palette);
  } else {
    buffers.destinationInfo = describe(plan.destination, 8, SampleType::UInt8, out.samples, false,
                                       firstOffsets(channelsOf(plan.destination)));
  }
  buffers.intermediateInfo = describe(Space::RGB, 8, SampleType::UInt8, 3, false, {0, 1, 2});

  // Bands beyond kMaxBands would cost threads without a gain; the bytes are the same for any count.
  const int bands = std::max(1, std::min({request.threads, height, kMaxBands}));
  // Rounded up so that the bands cover every row. Five rows in four bands give two rows per band:
  // the bands start at 0, 2, 4 and 6, the third holds one row and the fourth returns without work.
  const int rowsPerBand = (height + bands - 1) / bands;
  // One slot per band, so threads record failures without a lock. An exception leaving a thread's
  // function would end the process, so it is kept as text and thrown after the join.
  std::vector<std::string> errors(static_cast<std::size_t>(bands));
  auto work = [&](int band) {
    const int firstRow = band * rowsPerBand;
    const int rows = std::min(rowsPerBand, height - firstRow);
    if (rows <= 0) return;
    try {
      prepareRows(image, plan, firstRow, rows, bytes, floats);
      convertBand(image, plan, buffers, firstRow, rows);
      if (plan.alpha) {
        const int a = out.samples - 1;
        // Runs after the transformer and writes only the last sample of each pixel.
        for (std::size_t p = static_cast<std::size_t>(firstRow) * width;
             p < static_cast<std::size_t>(firstRow + rows) * width; ++p)
          out.data[p * out.samples + a] = alphaOf(image, p);
      }
    } catch (const Vornax::Exception& e) {
      errors[band] = std::string("conversion failed: ") + (e.what() ? e.what() : "null pointer");
    } catch (const std::exception& e) {
      errors[band] = e.what();
    }
  };
  if (bands == 1) {
    work(0);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(bands));
    for (int band = 0; band < bands; ++band) {
      try {
        threads.emplace_back(work, band);
      } catch (const std::system_error&) {
        work(band);  // no thread to be had: this band runs here, with the same result
      }
    }
    // Must come before `errors` or `out` is read, and before the locals that `work` captures by
    // reference go away.
    for (std::thread& t : threads) t.join();
  }
  // The lowest failing band is reported, whichever thread failed first.
  for (const std::string& error : errors)
    if (!error.empty()) throw HostError(error);
  return out;
}

// Builds the indented text report. `plan` may be null, in which case only the facts of the file
// are listed.
std::string describeInput(const Image& image, const ConversionPlan* plan, FileFormat format) {
  std::ostringstream out;
  out << "  format: " << (format == FileFormat::TIFF ? "TIFF" : "PNG") << "\n";
  out << "  size: " << image.width << "x" << image.height << "\n";
  out << "  colour space: " << modelName(image.model) << (image.minIsWhite ? " (min-is-white)" : "")
      << (image.alpha ? " with alpha" : "") << "\n";
  out << "  samples: " << image.samples << " per pixel, " << image.bits << "-bit "
      << (image.format == SampleFormat::Float32 ? "float" : "unsigned") << "\n";
  out << "  layout: " << image.layout << "\n";
  if (image.model == ColorModel::Palette)
    out << "  palette: " << image.palette.size() / 3 << " entries" << (image.paletteAlpha.empty() ? "" : ", with alpha")
        << "\n";
  if (plan) {
    out << "  route: " << spaceName(plan->source) << (plan->indexedSource ? " (through the source table)" : "");
    // Each step prints its destination and name, so a chain may read: gray -> rgb [gray to rgb] ->
    // cmyk [rgb to cmyk].
    for (const ConversionStep& step : plan->steps)
      out << " -> " << spaceName(step.destination) << " [" << step.name << "]";
    if (plan->steps.size() > 1) out << ", chained through an 8-bit RGB intermediate";
    if (plan->indexedOutput) out << ", matched against the output palette";
    out << "\n  sample scale: " << plan->sampleNote << "\n";
    if (!plan->windowNote.empty()) out << "  " << plan->windowNote << "\n";
  }
  return out.str();
}

}  // namespace Host
}  // namespace Vornax
