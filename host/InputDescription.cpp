/*
 * Turns an image header, and optionally a conversion plan and an output description, into indented
 * lines of text. describeImage writes the basic facts first, has describeMeaning add the
 * properties the file may lack, then appends the route and the output. Both pointers may be null,
 * which leaves out their lines or the remarks that depend on them. Nothing is read or converted
 * here: the text rests on the structures passed in.
 */
#include "host/InputDescription.h"

#include <sstream>

#include "host/IccProfileRule.h"
#include "host/OrientedReader.h"

namespace Vornax {
namespace Host {

namespace {

const char* unitName(ImageHeader::ResolutionUnit unit) {
  switch (unit) {
    case ImageHeader::ResolutionUnit::Inch:
      return " pixels per inch";
    case ImageHeader::ResolutionUnit::Centimetre:
      return " pixels per centimetre";
    case ImageHeader::ResolutionUnit::None:
      break;
  }
  // Reached by None, which breaks out of the switch: the two numbers then give only the shape of a
  // pixel.
  return " (no unit: an aspect ratio)";
}

// Orientation, associated alpha, colour key, resolution and ICC profile, where the file has them.
void describeMeaning(std::ostringstream& out, const ImageHeader& image, const ConversionPlan* plan,
                     const std::string& indent) {
  if (image.orientation != 1)
    out << indent << "orientation: " << image.orientation << ", turned upright on reading ("
        << orientationName(image.orientation) << "); written as 1\n";
  if (image.alpha && image.associatedAlpha) out << indent << "alpha: associated, divided out on reading\n";
  if (!image.colorKey.empty()) {
    out << indent << "colour key:";
    for (std::uint16_t v : image.colorKey) out << " " << v;
    // Without a plan there is no output alpha to ask about, so the colour key is then described as
    // kept in the alpha.
    out << (plan && !plan->alpha ? ", dropped: the output has no alpha\n" : ", transparent in the output's alpha\n");
  }
  // Both values must be positive, so a header with only one of them set gets no resolution line.
  if (image.resolution.x > 0 && image.resolution.y > 0) {
    // A separate stream keeps the precision of 10 away from `out`, whose later numbers would
    // otherwise take it over. The default of 6 digits would print 1234.5678 as 1234.57.
    std::ostringstream values;
    values.precision(10);
    values << image.resolution.x << " x " << image.resolution.y;
    out << indent << "resolution: " << values.str() << unitName(image.resolution.unit) << "\n";
  }
  if (!image.iccProfile.empty()) {
    out << indent << "ICC profile: " << image.iccProfile.size() << " bytes";
    if (plan) {
      // An empty answer means the profile is kept. Otherwise the text is cut after its first colon
      // and the character behind it, so "profile: reason" would print as "dropped (reason)".
      const std::string dropped = iccProfileDropped(image, *plan);
      out << (dropped.empty() ? ", kept" : ", dropped (" + dropped.substr(dropped.find(':') + 2) + ")");
    }
    out << "\n";
  }
}

}  // namespace

std::string describeImage(const ImageHeader& image, const ConversionPlan* plan, const OutputDescription* output,
                          const std::string& indent) {
  std::ostringstream out;
  out << indent << "size: " << image.width << "x" << image.height << "\n";
  out << indent << "colour space: " << modelName(image.model) << (image.minIsWhite ? " (min-is-white)" : "")
      << (image.alpha ? " with alpha" : "") << "\n";
  out << indent << "samples: " << image.samples << " per pixel, " << sampleFormatName(image.format, image.bits) << "\n";
  out << indent << "layout: " << image.layout << "\n";
  // The palette is a flat list with three values an entry, so 768 values are reported as 256
  // entries.
  if (image.model == ColorModel::Palette)
    out << indent << "palette: " << image.palette.size() / 3 << " entries"
        << (image.paletteAlpha.empty() ? "" : ", with alpha") << "\n";
  describeMeaning(out, image, plan, indent);
  if (plan) {
    // The route is one line built up in pieces: the source, an arrow for each step, then the
    // remarks. The line break comes only with the sample scale below, so a new remark belongs
    // before that.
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
  // A default OutputDescription has a null format, so the pointer inside is tested as well as the
  // one to the struct.
  if (output && output->format)
    out << indent << "output: " << output->format->name
        << (output->compression.empty() ? "" : ", " + output->compression) << "\n";
  return out.str();
}

}  // namespace Host
}  // namespace Vornax
