#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/ByteSource.h"
#include "host/Image.h"

namespace Vornax {
namespace Host {

// How a TIFF output is compressed; also what a TIFF input was, so a TIFF copy can keep it.
enum class Compression { None, Deflate, LZW, Zstd };

// How CMYK samples are read from a format that may store them inverted (0: full ink): as the
// file's own markers say, inverted, or as stored.
enum class CmykInversion { Auto, Inverted, AsStored };

// Reads an image a band of rows at a time, so no caller needs the whole image in memory.
class ImageReader {
 public:
  virtual ~ImageReader() = default;

  // Known once the reader is open: everything but the samples.
  const ImageHeader& header() const { return header_; }

  // True when readRows may run on several threads at once, for any rows in any order. Otherwise
  // calls come one at a time, and each starts at the row after the last one read (the first at 0).
  virtual bool randomAccess() const = 0;
  // Rows the file stores together (a strip, a row of tiles; 1 for formats read row by row). Bands
  // that start on these boundaries decode every block once.
  virtual int rowsPerBlock() const { return 1; }

  // Fills `samples` with rows [firstRow, firstRow + rows), laid out as an image of `rows` rows
  // (header().rowsBytes(rows) bytes). Palette indices are checked against the palette. Throws
  // HostError with a one-line reason.
  virtual void readRows(int firstRow, int rows, std::uint8_t* samples) = 0;

  // Before the first readRows: overrides the reader's own reading of CMYK samples that may be
  // stored inverted. Formats that store CMYK one way only ignore it.
  virtual void setCmykInversion(CmykInversion) {}

  // What a TIFF output keeps when the input is TIFF; nothing for other formats.
  virtual std::optional<Compression> compression() const { return std::nullopt; }

  // The codec's warnings so far, in the order they came; each is taken once.
  std::vector<std::string> takeWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    return std::move(warnings_);
  }

 protected:
  void warn(std::string text) {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    warnings_.push_back(std::move(text));
  }

  ImageHeader header_;

 private:
  std::mutex warningsMutex_;
  std::vector<std::string> warnings_;
};

// Reads every row into one image (checked against kMaxImageBytes): for tests, fuzzers, examples.
// The reader's warnings are appended to `warnings` (if given), also when it throws.
Image readWholeImage(ImageReader& reader, std::vector<std::string>* warnings = nullptr);

// "reason (warning; warning)": how a failure carries the codec's warnings that led to it.
std::string withWarnings(std::string reason, const std::vector<std::string>& warnings);

}  // namespace Host
}  // namespace Vornax
