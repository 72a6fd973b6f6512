#pragma once

#include <string>
#include <vector>

#include "contract/TransformerFactory.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

enum class Space { RGB, Gray, CMYK, YIQ, YIQK };

// Parses "rgb", "gray" (or "grey"), "cmyk", "yiq", "yiqk", in any case; throws HostError otherwise.
Space parseSpace(const std::string& name);
const char* spaceName(Space space);
int channelsOf(Space space);
int codeOf(Space space);  // the contract's ColorSpaceCode
// How a file holds samples of the space (YIQ is stored as RGB, YIQK as CMYK).
ColorModel modelOf(Space space);
// The space a file's colour model names.
Space naturalSpace(ColorModel model);

struct ConversionStep {
  const TransformerFactory* factory;
  Space destination;
  Space source;
  std::string name;
  // The conversion reads its samples on 0..255 whatever depth the description gives (it uses no
  // source range), so wider samples must be brought onto that scale first.
  bool readsEightBitScale;
};

// The steps from `source` to `destination`: one, or two chained through 8-bit RGB; empty when
// the plug-in serves neither. Needs the plug-in's factories in the registry.
std::vector<ConversionStep> route(Space destination, Space source);

}  // namespace Host
}  // namespace Vornax
