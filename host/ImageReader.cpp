#include "host/ImageReader.h"

#include <algorithm>

namespace Vornax {
namespace Host {

Image readWholeImage(ImageReader& reader) {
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
    const int bandRows = std::max(256 / block, 1) * block;
    for (int row = 0; row < height; row += bandRows) {
      const int rows = std::min(bandRows, height - row);
      reader.readRows(row, rows, image.data.data() + header.rowsBytes(row));
    }
  } else {
    reader.readRows(0, height, image.data.data());
  }
  return image;
}

}  // namespace Host
}  // namespace Vornax
