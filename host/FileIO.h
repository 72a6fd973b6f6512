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

// By content for inputs; throws HostError when the file is neither TIFF nor PNG.
FileFormat detectFormat(const std::vector<std::uint8_t>& file);
// By extension (.tif, .tiff, .png, any case) for outputs; throws HostError otherwise.
FileFormat formatFromName(const std::string& path);

}  // namespace Host
}  // namespace Vornax

namespace Vornax {
namespace Host {
// Decodes a TIFF or PNG file held in memory, whichever it is.
Image decodeImage(const std::vector<std::uint8_t>& file, FileFormat* format = nullptr,
                  std::vector<std::string>* warnings = nullptr);
}  // namespace Host
}  // namespace Vornax
