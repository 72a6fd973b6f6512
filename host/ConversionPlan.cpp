#include "host/ConversionPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/FileFormats.h"

namespace Vornax {
namespace Host {
namespace {

std::string formatFloat(float v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

}  // namespace

void SampleStatistics::merge(const SampleStatistics& other) {
  normalised = normalised && other.normalised;
  low = std::min(low, other.low);
  high = std::max(high, other.high);
}

void SampleStatistics::addRows(const ImageHeader& header, const std::uint8_t* samples, std::size_t planeElements,
                               int rows) {
  const std::size_t pixels = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(rows);
  const int channels = header.colorChannels();
  const std::size_t step = header.planar ? 1 : static_cast<std::size_t>(header.samples);
  for (int k = 0; k < channels; ++k) {
    const std::uint8_t* plane = samples + 4 * (header.planar ? k * planeElements : static_cast<std::size_t>(k));
    for (std::size_t p = 0; p < pixels; ++p) {
      float v;
      std::memcpy(&v, plane + 4 * p * step, sizeof v);
      add(v);
    }
  }
}

bool needsStatistics(const ImageHeader& header, const ConversionRequest& request, bool* untilOutsideUnit) {
  const bool needed = header.format == SampleFormat::Float32 && header.model != ColorModel::Palette;
  if (untilOutsideUnit) *untilOutsideUnit = request.windowWidth || request.windowCenter;
  return needed;
}

std::vector<std::uint8_t> webPalette() {
  std::vector<std::uint8_t> palette;
  palette.reserve(216 * 3);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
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
  const int colour = plan.indexedSource ? 3 : image.colorChannels();
  plan.source = request.from.value_or(naturalSpace(image.model));
  if (channelsOf(plan.source) != colour)
    throw HostError(std::string("cannot read ") + std::to_string(colour) + " colour samples as " +
                    spaceName(plan.source) + ", which has " + std::to_string(channelsOf(plan.source)));
  if (plan.indexedOutput) {
    if (request.to && *request.to != Space::RGB) throw HostError("--palette writes RGB palettes only");
    plan.destination = Space::RGB;
  } else {
    plan.destination = request.to.value_or(plan.source == Space::Gray ? Space::Gray : Space::RGB);
  }
  plan.steps = route(plan.destination, plan.source);
  if (plan.steps.empty()) {
    std::string supported;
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
  plan.alpha = !plan.indexedOutput && formatInfo(request.outputFormat).holdsAlpha &&
               (image.alpha || (plan.indexedSource && !image.paletteAlpha.empty()));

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
      plan.divideBy257 = first.readsEightBitScale;
      plan.describedBits = plan.divideBy257 ? 8 : 16;
      plan.sampleNote =
          plan.divideBy257 ? "16-bit samples divided by 257, as float 0..255" : "16-bit samples as float 0..65535";
      break;
    case SampleFormat::Float32: {
      if (!statistics) throw HostError("float samples need a reading pass first");
      plan.floatSamples = true;
      plan.normalised = statistics->normalised;
      const float low = statistics->low, high = statistics->high;
      if (plan.normalised) {
        plan.sampleNote = "float samples within 0..1, multiplied by 255";
        if (plan.width) plan.width = static_cast<float>(*plan.width * 255.0);
        if (plan.center) plan.center = static_cast<float>(*plan.center * 255.0);
      } else if (plan.width || plan.center) {
        plan.sampleNote = "float samples";
      } else if (low <= high && (low < 0.0f || high > 255.0f)) {
        plan.sampleNote = "float samples from " + formatFloat(low) + " to " + formatFloat(high);
        // An integer window from floor(min) to ceil(max): the plug-in centres on whole levels.
        const double lo = std::floor(low), hi = std::ceil(high);
        const double w = hi - lo + 1;
        plan.width = static_cast<float>(w);
        plan.center = static_cast<float>(lo + std::floor((w - 1) / 2));
        plan.windowNote = "window " + formatFloat(static_cast<float>(lo)) + " to " +
                          formatFloat(static_cast<float>(hi)) + " from the data";
      } else {
        plan.sampleNote = "float samples on 0..255";
      }
      break;
    }
  }
  // A centre of exactly 0 means "none" to a transformer; 0.5 truncates to the same level.
  if (plan.center && *plan.center == 0.0f) plan.center = 0.5f;
  if (plan.windowNote.empty() && (plan.width || plan.center)) {
    plan.windowNote = "window";
    if (plan.width) plan.windowNote += " width " + formatFloat(*plan.width);
    if (plan.center) plan.windowNote += " centre " + formatFloat(*plan.center);
  }
  return plan;
}

ConversionPlan planConversion(const Image& image, const ConversionRequest& request) {
  SampleStatistics statistics;
  if (needsStatistics(image, request))
    statistics.addRows(image, image.data.data(), static_cast<std::size_t>(image.width) * image.height, image.height);
  return planConversion(image, request, &statistics);
}

}  // namespace Host
}  // namespace Vornax
