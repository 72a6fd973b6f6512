#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Image.h"

namespace Vornax {
namespace Host {

// The whole file, opened read-only; larger files than `limit` bytes are refused.
std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit = std::size_t{1} << 30);

// Writes a temporary file beside `path` and renames it into place only when it is complete, so
// a failed run leaves no partial output and never touches an existing file half-way.
void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// True when both names reach one file (also through links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace Host
}  // namespace Vornax

namespace Vornax {
namespace Host {
// Decodes a file held in memory, whichever format it is (whole, for tests and examples), as
// openAsShown presents it: upright, alpha unassociated.
Image decodeImage(const std::vector<std::uint8_t>& file, FileFormat* format = nullptr,
                  std::vector<std::string>* warnings = nullptr);
}  // namespace Host
}  // namespace Vornax
