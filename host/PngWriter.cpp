#include "host/PngCodec.h"

namespace Vornax {
namespace Host {

std::unique_ptr<ImageWriter> createPngWriter(int, const ImageHeader&, const WriteOptions&) {
  throw HostError("PNG writer: not yet");
}

}  // namespace Host
}  // namespace Vornax
