#include "host/InputDescription.h"

#include <sstream>

namespace Vornax {
namespace Host {

std::string describeImage(const ImageHeader& image, const ConversionPlan* plan, const OutputDescription* output,
                          const std::string& indent) {
  std::ostringstream out;
  out << indent << "size: " << image.width << "x" << image.height << "\n";
  out << indent << "colour space: " << modelName(image.model) << (image.minIsWhite ? " (min-is-white)" : "")
      << (image.alpha ? " with alpha" : "") << "\n";
  out << indent << "samples: " << image.samples << " per pixel, " << sampleFormatName(image.format, image.bits) << "\n";
  out << indent << "layout: " << image.layout << "\n";
  if (image.model == ColorModel::Palette)
    out << indent << "palette: " << image.palette.size() / 3 << " entries"
        << (image.paletteAlpha.empty() ? "" : ", with alpha") << "\n";
  if (plan) {
    out << indent << "route: " << spaceName(plan->source) << (plan->indexedSource ? " (through the source table)" : "");
    for (const ConversionStep& step : plan->steps)
      out << " -> " << spaceName(step.destination) << " [" << step.name << "]";
    if (plan->steps.size() > 1) out << ", chained through an 8-bit RGB intermediate";
    if (plan->indexedOutput) out << ", matched against the output palette";
    if (plan->dither == Dither::Ordered) out << " with an ordered dither";
    if (plan->dither == Dither::Diffusion) out << " with error diffusion";
    out << "\n" << indent << "sample scale: " << plan->sampleNote << "\n";
    if (!plan->windowNote.empty()) out << indent << plan->windowNote << "\n";
  }
  if (output && output->format)
    out << indent << "output: " << output->format->name
        << (output->compression.empty() ? "" : ", " + output->compression) << "\n";
  return out.str();
}

}  // namespace Host
}  // namespace Vornax
