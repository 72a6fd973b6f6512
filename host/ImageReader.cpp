/*
 * Drains an open ImageReader into one Image in memory and joins warnings to an error text. The
 * total size is checked before the buffer is allocated, and the reader then writes straight into
 * it.
 */
#include "host/ImageReader.h"

#include <algorithm>

namespace Vornax {
namespace Host {

namespace {

Image readRows(ImageReader& reader) {
  const ImageHeader& header = reader.header();
  checkWholeImageSize(header.width, header.height, header.samples, header.elementSize());
  Image image;
  static_cast<ImageHeader&>(image) = header;
  const int height = header.height;
  image.data.resize(header.rowsBytes(height));
  if (!header.planar) {
    // A band at a time, so a reader's own limits on one read hold here too; whole blocks, so
    // none is decoded twice.
    const int block = std::max(1, reader.rowsPerBlock());
    // Rounds 256 down to whole blocks, but takes at least one: blocks of 100 rows give bands of
    // 200, blocks of 300 give 300.
    const int bandRows = std::max(256 / block, 1) * block;
    for (int row = 0; row < height; row += bandRows) {
      const int rows = std::min(bandRows, height - row);
      reader.readRows(row, rows, image.data.data() + header.rowsBytes(row));
    }
  } else {
    // A planar band carries its own short planes, so bands laid end to end would not add up to
    // whole planes.
    reader.readRows(0, height, image.data.data());
  }
  return image;
}

}  // namespace

Image readWholeImage(ImageReader& reader, std::vector<std::string>* warnings) {
  auto keepWarnings = [&] {
    if (warnings)
      for (std::string& w : reader.takeWarnings()) warnings->push_back(std::move(w));
  };
  try {
    Image image = readRows(reader);
    keepWarnings();
    return image;
  } catch (...) {
    keepWarnings();
    throw;
  }
}

std::string withWarnings(std::string reason, const std::vector<std::string>& warnings) {
  // Without warnings the reason stays as it is; "bad" with "a" and "b" becomes "bad (a; b)".
  for (std::size_t i = 0; i < warnings.size(); ++i)
    reason += (i ? "; " : " (") + warnings[i] + (i + 1 == warnings.size() ? ")" : "");
  return reason;
}

}  // namespace Host
}  // namespace Vornax
