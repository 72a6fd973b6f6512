#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/Image.h"
#include "host/ImageReader.h"

namespace Vornax {
namespace Host {

enum class PngFilter { None, Up, Adaptive };
// Chroma sampling of a JPEG output: full, halved across, halved both ways.
enum class Subsampling { S444, S422, S420 };

// An image still to come in the same file, as far as choices made before it need to know it.
struct PageSize {
  int width = 0;
  int height = 0;
  int samples = 0;  // 8-bit samples per pixel
  Compression compression = Compression::Deflate;
};

// Choices of the output file. Unset values take the writer's defaults, stated in its header.
struct WriteOptions {
  std::optional<Compression> compression;  // TIFF
  std::optional<int> level;                // deflate level, TIFF and PNG: 1-9 (0: stored, PNG only)
  std::optional<bool> predictor;           // TIFF horizontal differencing when deflating
  std::optional<PngFilter> pngFilter;
  bool bigTiff = false;                    // also chosen on its own when the output could pass 4 GiB
  std::optional<int> quality;              // JPEG: 1-100
  std::optional<Subsampling> subsampling;  // JPEG, RGB output
  // For formats that hold pages: the pages after the first, so that BigTIFF is chosen on the
  // whole file and each page can be numbered among them. Read when the writer is created.
  std::vector<PageSize> laterPages;
};

// One band's encoded bytes, kept between the thread that encodes it and the writer. Buffers are
// reused from band to band, so they are cleared, not freed.
struct EncodedBand {
  std::vector<std::uint8_t> bytes;    // the band's pieces, one after the other
  std::vector<std::size_t> pieces;    // each piece's length (TIFF: a strip each; PNG: one)
  std::uint32_t check = 1;            // PNG: Adler-32 of the band's filtered bytes
  std::size_t checkedLength = 0;      // PNG: how many bytes that is
  std::vector<std::uint8_t> scratch;  // for the encoder's own use
};

// Writes an image a band of rows at a time, to a file descriptor it does not close. The output is
// a function of the header, the options and the rows only: bands may be encoded on any threads, in
// any order, and the bytes are the same for every thread count.
//
// Every writer takes 8-bit samples (palette indices for a palette), interleaved, alpha last.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Bands given to encode() are whole numbers of these rows (TIFF: a strip), but the last.
  virtual int rowsPerPiece() const { return 1; }
  // True when encode() needs the row above each band (PNG's filters look up).
  virtual bool needsRowAbove() const { return false; }

  // Encodes rows [firstRow, firstRow + rows) from `samples` (rows * width * samples bytes).
  // `above` is row firstRow - 1 when needsRowAbove(), else null (null for the first row too).
  // Runs on several threads at once.
  virtual void encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t* above,
                      EncodedBand& out) const = 0;
  // Appends a band to the file: one call at a time, bands in row order.
  virtual void write(const EncodedBand& band) = 0;
  // Ends the page whose bands were all written and starts the next, given as to create it:
  // bands then follow as for the first page. `options` may change what a page is compressed
  // with, not the file (BigTIFF). Only for formats that hold pages; the others throw HostError.
  virtual void startPage(const ImageHeader& header, const WriteOptions& options);
  // Completes the file after the last band (directory, trailer). The caller syncs and closes.
  virtual void finish() = 0;
};

inline void ImageWriter::startPage(const ImageHeader&, const WriteOptions&) {
  throw HostError("this format holds one image");
}

}  // namespace Host
}  // namespace Vornax
