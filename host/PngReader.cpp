#include "host/PngCodec.h"

namespace Vornax {
namespace Host {

std::unique_ptr<ImageReader> openPng(std::shared_ptr<ByteSource>) { throw HostError("PNG reader: not yet"); }

}  // namespace Host
}  // namespace Vornax
