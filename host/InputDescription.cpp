#include "host/InputDescription.h"

#include <sstream>

namespace Vornax {
namespace Host {

std::string describeInput(const ImageHeader& image, const ConversionPlan* plan, const FileFormatInfo& format,
                          const OutputDescription* output) {
  std::ostringstream out;
  out << "  format: " << format.name << "\n";
  out << "  size: " << image.width << "x" << image.height << "\n";
  out << "  colour space: " << modelName(image.model) << (image.minIsWhite ? " (min-is-white)" : "")
      << (image.alpha ? " with alpha" : "") << "\n";
  out << "  samples: " << image.samples << " per pixel, " << sampleFormatName(image.format, image.bits) << "\n";
  out << "  layout: " << image.layout << "\n";
  if (image.model == ColorModel::Palette)
    out << "  palette: " << image.palette.size() / 3 << " entries" << (image.paletteAlpha.empty() ? "" : ", with alpha")
        << "\n";
  if (plan) {
    out << "  route: " << spaceName(plan->source) << (plan->indexedSource ? " (through the source table)" : "");
    for (const ConversionStep& step : plan->steps)
      out << " -> " << spaceName(step.destination) << " [" << step.name << "]";
    if (plan->steps.size() > 1) out << ", chained through an 8-bit RGB intermediate";
    if (plan->indexedOutput) out << ", matched against the output palette";
    out << "\n  sample scale: " << plan->sampleNote << "\n";
    if (!plan->windowNote.empty()) out << "  " << plan->windowNote << "\n";
  }
  if (output && output->format)
    out << "  output: " << output->format->name << (output->compression.empty() ? "" : ", " + output->compression)
        << "\n";
  return out.str();
}

}  // namespace Host
}  // namespace Vornax
