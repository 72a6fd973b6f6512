#pragma once

#include <string>

#include "host/ConversionPlan.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

// An embedded ICC profile describes the colour samples' space, so it stays true only while that
// space stays: it is kept when the conversion's source and destination are the file's own space
// (copies, windows, depth changes, palettes in and out), and dropped when the colours change
// space (CMYK to RGB, RGB to grey, samples read as YIQ). A dropped profile is reported: a warning
// unless --quiet, and a line of --info. Readers of every format follow this one rule.
bool keepsIccProfile(const ImageHeader& input, const ConversionPlan& plan);

// Why the input's profile is dropped ("the ICC profile is dropped: cmyk becomes rgb", in
// the names --to takes); empty
// when there is none or it is kept.
std::string iccProfileDropped(const ImageHeader& input, const ConversionPlan& plan);

}  // namespace Host
}  // namespace Vornax
