/*
 * Describes the five colour spaces in one table and works out which plug-in factories lead from
 * one space to another. The name, code, channel and model lookups all go through infoOf(), so a
 * new space needs its row in kSpaces. route() builds its steps from factoryFor(), which prefers
 * the identity factory and otherwise asks the registry.
 */
#include "host/ColorSpaces.h"

#include <algorithm>
#include <cctype>

#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"

namespace Vornax {
namespace Host {
namespace {

struct SpaceInfo {  // NOLINT(clang-analyzer-optin.performance.Padding): five entries, fields in table order
  Space space;
  const char* name;
  int code;
  int channels;
  ColorModel model;
};

const SpaceInfo kSpaces[] = {
    {Space::RGB, "rgb", ColorSpaceCode::RGB, 3, ColorModel::RGB},
    {Space::Gray, "gray", ColorSpaceCode::Grayscale, 1, ColorModel::Gray},
    {Space::CMYK, "cmyk", ColorSpaceCode::CMYK, 4, ColorModel::CMYK},
    {Space::YIQ, "yiq", ColorSpaceCode::YIQ, 3, ColorModel::RGB},
    {Space::YIQK, "yiqk", ColorSpaceCode::YIQK, 4, ColorModel::CMYK},
};

const SpaceInfo& infoOf(Space space) {
  for (const SpaceInfo& info : kSpaces)
    if (info.space == space) return info;
  // Reached only by a value with no row in the table; it is then treated as RGB, the first row.
  return kSpaces[0];
}

// The plug-in copies Y for YIQ and YIQK to gray, and same-space pairs; the rest need a factory.
bool identityServes(Space destination, Space source) {
  if (destination == Space::Gray) return source == Space::Gray || source == Space::YIQ || source == Space::YIQK;
  return destination == source;
}

// Conversions that read 0..255 whatever the description says; the plug-in's entry lists them.
bool readsEightBitScale(Space destination, Space source) {
  return (source == Space::CMYK && destination == Space::RGB) || (source == Space::YIQK && destination == Space::CMYK);
}

// Null means the pair has no conversion, and route() relies on that to try a chain. The identity
// test comes first, so a copy never depends on a registry entry.
const TransformerFactory* factoryFor(Space destination, Space source) {
  if (identityServes(destination, source)) return DefaultTransformerRegistry::identityFactory();
  return DefaultTransformerRegistry::find(infoOf(destination).code, infoOf(source).code);
}

std::string stepName(Space destination, Space source) {
  if (identityServes(destination, source))
    return destination == source ? "copy" : std::string("copy of Y (") + spaceName(source) + " to gray)";
  return std::string(spaceName(source)) + " to " + spaceName(destination);
}

ConversionStep step(const TransformerFactory* factory, Space destination, Space source) {
  return {factory, destination, source, stepName(destination, source), readsEightBitScale(destination, source)};
}

}  // namespace

Space parseSpace(const std::string& name) {
  std::string word = name;
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "grey") word = "gray";
  for (const SpaceInfo& info : kSpaces)
    if (word == info.name) return info.space;
  // Quotes the name as it was given, not the lower-cased word.
  throw HostError("unknown colour space " + name);
}

const char* spaceName(Space space) { return infoOf(space).name; }
int channelsOf(Space space) { return infoOf(space).channels; }
int codeOf(Space space) { return infoOf(space).code; }
ColorModel modelOf(Space space) { return infoOf(space).model; }

Space naturalSpace(ColorModel model) {
  switch (model) {
    case ColorModel::Gray:
      return Space::Gray;
    case ColorModel::CMYK:
      return Space::CMYK;
    // Palette lands here too, since its table entries are RGB.
    default:
      return Space::RGB;
  }
}

std::vector<ConversionStep> route(Space destination, Space source) {
  if (const TransformerFactory* direct = factoryFor(destination, source)) return {step(direct, destination, source)};
  // With RGB as destination the first leg would be the direct lookup that has just failed. A
  // source of RGB needs no such test, because its second leg is that same failed lookup and the
  // result stays empty.
  if (destination != Space::RGB) {
    const TransformerFactory* first = factoryFor(Space::RGB, source);
    const TransformerFactory* second = factoryFor(destination, Space::RGB);
    if (first && second) return {step(first, Space::RGB, source), step(second, destination, Space::RGB)};
  }
  return {};
}

}  // namespace Host
}  // namespace Vornax
