#pragma once

#include <string>

#include "host/ConversionPlan.h"
#include "host/FileFormats.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

// What would be written, for --info: the output format and its compression.
struct OutputDescription {
  const FileFormatInfo* format = nullptr;
  std::string compression;  // e.g. "deflate level 6, horizontal predictor"
};

// The lines --info prints for an image (a file's, or one page's): its size, colour space, samples
// and layout, the route its conversion would take and the output, each line after `indent`.
std::string describeImage(const ImageHeader& image, const ConversionPlan* plan, const OutputDescription* output,
                          const std::string& indent);

}  // namespace Host
}  // namespace Vornax
