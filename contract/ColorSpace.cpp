/*
 * Compares colour spaces: one code with 3 and 4 channels differs.
 */
#include "contract/ColorSpace.h"

namespace Vornax {

bool ColorSpace::operator==(const ColorSpace& other) const {
  return code == other.code && channelCount == other.channelCount;
}

}  // namespace Vornax
