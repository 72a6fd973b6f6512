#include "host/TiffCodec.h"

namespace Vornax {
namespace Host {

std::unique_ptr<ImageWriter> createTiffWriter(int, const ImageHeader&, const WriteOptions&) {
  throw HostError("TIFF writer: not yet");
}

}  // namespace Host
}  // namespace Vornax
