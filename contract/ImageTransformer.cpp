/*
 * Anchors the interface's defaulted virtual destructor in one source file.
 */
#include "contract/ImageTransformer.h"

namespace Vornax {

ImageTransformer::~ImageTransformer() = default;

}  // namespace Vornax
