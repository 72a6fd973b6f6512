/*
 * Turns an image header, a request and, where needed, statistics of the samples into the full plan
 * of one conversion, or throws HostError with the reason. A caller asks needsStatistics() first;
 * if it says so, the samples go through addRows(), partial results are joined by merge(), and the
 * outcome is handed to planConversion(). Planning settles palette and dither, then the spaces and
 * route, then alpha, and last the sample scale and window, because the scale depends on the first
 * step of the route. The overload that takes an Image does all of this in one call.
 */
#include "host/ConversionPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/FileFormats.h"
#include "host/SampleUnpacking.h"

namespace Vornax {
namespace Host {
namespace {

// For notes only. A stream prints six significant digits by default, so 1234567 reads 1.23457e+06,
// while the plan's own width and center keep their precision.
std::string formatFloat(float v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

// A default-constructed object (true, +infinity, -infinity) leaves the other side unchanged, so
// bands without samples do no harm and the order of merging does not matter.
void SampleStatistics::merge(const SampleStatistics& other) {
  normalised = normalised && other.normalised;
  low = std::min(low, other.low);
  high = std::max(high, other.high);
}

// Visits the colour channels one after another and leaves alpha out. Planar channel k starts at k
// * planeElements with step 1; interleaved channel k starts at k with a step of all samples per
// pixel, so RGBA green is read at 1, 5, 9.
void SampleStatistics::addRows(const ImageHeader& header, const std::uint8_t* samples, std::size_t planeElements,
                               int rows) {
  const std::size_t pixels = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(rows);
  const int channels = header.colorChannels();
  const std::size_t step = header.planar ? 1 : static_cast<std::size_t>(header.samples);
  visitSampleElement(header.format, [&](auto element) {
    for (int k = 0; k < channels; ++k) {
      const std::size_t first = header.planar ? k * planeElements : static_cast<std::size_t>(k);
      for (std::size_t p = 0; p < pixels; ++p) add(element.at(samples, first + p * step));
    }
  });
}

namespace {

// Formats whose samples are handed over as values in the file's units, windowed as float data.
bool readsValues(SampleFormat format) {
  // Signed 8-bit and 16-bit samples belong with the floats here, not with their unsigned
  // counterparts, because they can be negative.
  switch (format) {
    case SampleFormat::UInt8:
    case SampleFormat::UInt16:
      return false;
    case SampleFormat::Float32:
    case SampleFormat::Float64:
    case SampleFormat::Int8:
    case SampleFormat::Int16:
    case SampleFormat::Int32:
    case SampleFormat::UInt32:
      return true;
  }
  return false;
}

bool isFloat(SampleFormat format) { return format == SampleFormat::Float32 || format == SampleFormat::Float64; }

}  // namespace

bool needsStatistics(const ImageHeader& header, const ConversionRequest& request, bool* untilOutsideUnit) {
  // Either half is enough: a width without a centre already rules out the automatic window.
  const bool windowed = request.windowWidth || request.windowCenter;
  // Integers need only the automatic window; floats also whether they are normalised.
  const bool needed =
      readsValues(header.format) && header.model != ColorModel::Palette && (isFloat(header.format) || !windowed);
  // Written even when the result is false. With a window, planning does not look at low and high,
  // so one sample outside 0..1 settles the only open question.
  if (untilOutsideUnit) *untilOutsideUnit = windowed;
  return needed;
}

std::vector<std::uint8_t> webPalette() {
  std::vector<std::uint8_t> palette;
  palette.reserve(216 * 3);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // The nesting with b innermost fixes the entry order: r=1, g=2, b=3 is entry 36 + 12 + 3 =
        // 51 and holds 51, 102, 153.
        palette.push_back(static_cast<std::uint8_t>(51 * r));
        palette.push_back(static_cast<std::uint8_t>(51 * g));
        palette.push_back(static_cast<std::uint8_t>(51 * b));
      }
  return palette;
}

ConversionPlan planConversion(const ImageHeader& image, const ConversionRequest& request,
                              const SampleStatistics* statistics) {
  ConversionPlan plan;
  plan.indexedSource = image.model == ColorModel::Palette;
  plan.indexedOutput = !request.palette.empty();
  if (request.dither != Dither::None && !plan.indexedOutput) throw HostError("a dither needs an output palette");
  plan.dither = plan.indexedOutput ? request.dither : Dither::None;
  // A palette image counts as three colour samples, since its indices are looked up before the
  // conversion sees them.
  const int colour = plan.indexedSource ? 3 : image.colorChannels();
  plan.source = request.from.value_or(naturalSpace(image.model));
  // Only the number of channels is compared, so three-channel data may be read as any
  // three-channel space.
  if (channelsOf(plan.source) != colour)
    throw HostError(std::string("cannot read ") + std::to_string(colour) + " colour samples as " +
                    spaceName(plan.source) + ", which has " + std::to_string(channelsOf(plan.source)));
  if (plan.indexedOutput) {
    if (request.to && *request.to != Space::RGB) throw HostError("--palette writes RGB palettes only");
    plan.destination = Space::RGB;
  } else {
    // Without a requested target, grey stays grey and everything else becomes RGB.
    plan.destination = request.to.value_or(plan.source == Space::Gray ? Space::Gray : Space::RGB);
  }
  plan.steps = route(plan.destination, plan.source);
  // Past this check steps is not empty, which the call to front() below relies on.
  if (plan.steps.empty()) {
    std::string supported;
    // Tries the possible targets again, only to name in the message those that would have worked.
    for (Space candidate : {Space::RGB, Space::Gray, Space::CMYK})
      if (!route(candidate, plan.source).empty())
        supported += std::string(supported.empty() ? "" : ", ") + spaceName(candidate);
    throw HostError(std::string("cannot convert ") + spaceName(plan.source) + " to " + spaceName(plan.destination) +
                    (supported.empty()
                         ? std::string(" (no plug-in conversion reads it)")
                         : std::string(" (") + spaceName(plan.source) + " converts to " + supported + ")"));
  }
  if (plan.destination == Space::CMYK && !formatInfo(request.outputFormat).holdsCmyk) {
    std::string holders;
    for (const FileFormatInfo& f : fileFormats())
      if (f.holdsCmyk) holders += std::string(holders.empty() ? "" : " or ") + f.name;
    throw HostError("CMYK output needs " + holders);
  }
  // For a palette image only its table's alpha or an alpha channel counts; a colour key is
  // considered for the other models alone.
  plan.alpha = !plan.indexedOutput && formatInfo(request.outputFormat).holdsAlpha &&
               (image.alpha || (plan.indexedSource && !image.paletteAlpha.empty()) ||
                (!plan.indexedSource && !image.colorKey.empty()));

  plan.width = request.windowWidth;
  plan.center = request.windowCenter;
  // Only the first step reads the file's samples, so it alone decides their scale.
  const ConversionStep& first = plan.steps.front();
  switch (image.format) {
    case SampleFormat::UInt8:
      plan.sampleNote = plan.indexedSource ? std::to_string(image.bits) + "-bit indices through a " +
                                                 std::to_string(image.palette.size() / 3) + "-entry table"
                        : image.bits < 8 ? std::to_string(image.bits) + "-bit samples expanded to 8 bits"
                                         : "8-bit samples";
      break;
    case SampleFormat::UInt16: {
      plan.floatSamples = true;
      // With 12-bit samples, top is 4095: either the values go out as 0..4095 described as 12
      // bits, or they are scaled by 255/4095 and described as 8 bits.
      plan.divideBy257 = first.readsEightBitScale;
      plan.describedBits = plan.divideBy257 ? 8 : image.bits;
      const std::string depth = std::to_string(image.bits) + "-bit samples";
      const std::string top = std::to_string((1 << image.bits) - 1);
      plan.sampleNote = !plan.divideBy257  ? depth + " as float 0.." + top
                        : image.bits == 16 ? depth + " divided by 257, as float 0..255"
                                           : depth + " scaled by 255/" + top + ", as float 0..255";
      break;
    }
    case SampleFormat::Float32:
    case SampleFormat::Float64:
    case SampleFormat::Int8:
    case SampleFormat::Int16:
    case SampleFormat::Int32:
    case SampleFormat::UInt32: {
      // "float samples" as ever for 32-bit floats; the others say what they were.
      const std::string kind = image.format == SampleFormat::Float32 ? "float samples"
                               : image.format == SampleFormat::Float64
                                   ? "64-bit float samples"
                                   : std::string(image.format == SampleFormat::UInt32 ? "unsigned " : "signed ") +
                                         std::to_string(image.bits) + "-bit samples";
      plan.floatSamples = true;
      // Guards the uses of statistics below. Integers with a window may come without them: the
      // next line tests isFloat first, and the automatic window is reached only when no window was
      // given.
      if (!statistics && (isFloat(image.format) || !(plan.width || plan.center)))
        throw HostError(kind + " need a reading pass first");
      plan.normalised = isFloat(image.format) && statistics->normalised;
      if (plan.normalised) {
        plan.sampleNote = kind + " within 0..1, multiplied by 255";
        // The window must follow the samples onto the 255 scale: a width of 0.5 becomes 127.5.
        if (plan.width) plan.width = static_cast<float>(*plan.width * 255.0);
        if (plan.center) plan.center = static_cast<float>(*plan.center * 255.0);
      } else if (plan.width || plan.center) {
        // low is greater than high when no finite sample was seen; such data get no window and
        // fall to the last branch.
        plan.sampleNote = kind;
      } else if (statistics->low <= statistics->high && (statistics->low < 0.0f || statistics->high > 255.0f)) {
        const float low = statistics->low, high = statistics->high;
        plan.sampleNote = kind + " from " + formatFloat(low) + " to " + formatFloat(high);
        // An integer window from floor(min) to ceil(max): the plug-in centres on whole levels.
        const double lo = std::floor(low), hi = std::ceil(high);
        // Both ends count as levels, hence the + 1. Data from -200 to 600 give width 801 and
        // centre -200 + 400 = 200.
        const double w = hi - lo + 1;
        plan.width = static_cast<float>(w);
        plan.center = static_cast<float>(lo + std::floor((w - 1) / 2));
        plan.windowNote = "window " + formatFloat(static_cast<float>(lo)) + " to " +
                          formatFloat(static_cast<float>(hi)) + " from the data";
      } else {
        plan.sampleNote = kind + " on 0..255";
      }
      break;
    }
  }
  // A centre of exactly 0 means "none" to a transformer; 0.5 truncates to the same level.
  if (plan.center && *plan.center == 0.0f) plan.center = 0.5f;
  // Built after scaling and the replacement of a zero centre, so the note shows the values really
  // handed over. An automatic window keeps the note it already has.
  if (plan.windowNote.empty() && (plan.width || plan.center)) {
    plan.windowNote = "window";
    if (plan.width) plan.windowNote += " width " + formatFloat(*plan.width);
    if (plan.center) plan.windowNote += " centre " + formatFloat(*plan.center);
  }
  return plan;
}

ConversionPlan planConversion(const Image& image, const ConversionRequest& request) {
  SampleStatistics statistics;
  // When no pass is needed the statistics stay at their defaults, which the plan then does not
  // consult.
  if (needsStatistics(image, request))
    statistics.addRows(image, image.data.data(), static_cast<std::size_t>(image.width) * image.height, image.height);
  return planConversion(image, request, &statistics);
}

}  // namespace Host
}  // namespace Vornax
