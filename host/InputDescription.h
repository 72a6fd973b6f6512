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

// The lines --info prints for an input, the route its conversion would take and the output.
std::string describeInput(const ImageHeader& image, const ConversionPlan* plan, const FileFormatInfo& format,
                          const OutputDescription* output = nullptr);

}  // namespace Host
}  // namespace Vornax
