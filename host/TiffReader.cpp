#include "host/TiffCodec.h"

namespace Vornax {
namespace Host {

bool looksLikeTiff(const std::uint8_t* f, std::size_t size) {
  return size >= 4 && ((f[0] == 'I' && f[1] == 'I' && (f[2] == 42 || f[2] == 43) && f[3] == 0) ||
                       (f[0] == 'M' && f[1] == 'M' && f[2] == 0 && (f[3] == 42 || f[3] == 43)));
}

std::unique_ptr<ImageReader> openTiff(std::shared_ptr<ByteSource>) { throw HostError("TIFF reader: not yet"); }

}  // namespace Host
}  // namespace Vornax
