#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/ByteSource.h"
#include "host/FileFormats.h"
#include "host/ImageReader.h"

namespace Vornax {
namespace Host {

// Presents a format reader's rows as the file means them to be seen:
// - turned upright from the header's orientation (TIFF and EXIF numbering, 2-8), so row 0 is the
//   top and column 0 the left; for 5-8 (the transposes) width and height swap, and so do the
//   resolution's x and y. The header keeps the file's orientation number, for --info;
// - with associated alpha divided out (unassociateAlpha), so every later step sees unassociated
//   colours.
// How rows are found, by orientation and inner reader:
//   1, 2 (mirrored rows)            streamed: the inner rows, each reversed in place; the inner
//                                   reader's random access and blocks are kept.
//   3, 4 on a random-access reader  streamed from the bottom: a band is the inner band at the
//                                   mirrored rows, its rows reversed in place; random access and
//                                   blocks kept (4096x4096 RGB, 64-row strips: as fast as 1).
//   3, 4 on a sequential reader,    the whole image is decoded once, on the first read (within
//   and 5-8 on any                  kMaxImageBytes), and bands are copied out of it on any thread:
//                                   a transposed row needs a pixel of every stored row. From a
//                                   random-access reader every thread asking for rows meanwhile
//                                   decodes chunks of it, so the decoding stays parallel.
// The inner reader's warnings are passed on as they come.
class OrientedReader final : public ImageReader {
 public:
  explicit OrientedReader(std::unique_ptr<ImageReader> inner);

  bool randomAccess() const override;
  int rowsPerBlock() const override;
  std::optional<Compression> compression() const override { return inner_->compression(); }
  void readRows(int firstRow, int rows, std::uint8_t* samples) override;

 private:
  void passWarnings();
  void decodeWhole();
  void decodeChunk(int index);
  void copyFromWhole(int firstRow, int rows, std::uint8_t* samples) const;

  std::unique_ptr<ImageReader> inner_;
  bool whole_ = false;  // served from the decoded image
  Image image_;         // the inner reader's image, as stored

  // The decoding of image_, in chunks of rows shared out among the threads that wait for it.
  std::mutex wholeMutex_;
  std::condition_variable chunkDone_;
  bool decoded_ = false;
  int chunkRows_ = 0;
  int chunks_ = 0;
  int nextChunk_ = 0;
  int doneChunks_ = 0;
  std::string error_;  // the first chunk's failure, for every band
};

// The reader to use for a file's image at `page` (an entry of pagesOf(); 0: the first): the
// format's own, in an OrientedReader when its rows need turning or its alpha is associated. Every
// place that opens an input for its pixels goes through here. `inversion` is for CMYK JPEG inputs
// (see setCmykInversion), set before anything is read.
std::unique_ptr<ImageReader> openAsShown(const FileFormatInfo& format, std::shared_ptr<ByteSource> source,
                                         CmykInversion inversion = CmykInversion::Auto, std::uint64_t page = 0);

// "rotated 90 degrees clockwise", for --info: what turning a file of this orientation upright does.
const char* orientationName(int orientation);

}  // namespace Host
}  // namespace Vornax
