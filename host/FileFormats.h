#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/ByteSource.h"
#include "host/ImageReader.h"
#include "host/ImageWriter.h"

namespace Vornax {
namespace Host {

// The file formats vxconvert reads and writes, one row each: reading, writing, --info and the
// command line find a format here and nowhere else.
struct FileFormatInfo {
  FileFormat format;
  const char* name;                     // as --info and messages show it: "TIFF"
  const char* option;                   // as --format takes it: "tiff"
  std::vector<std::string> extensions;  // lower case, without the dot; the first is the default
  // True when the file's first bytes (up to 16, fewer in a short file) are this format's.
  bool (*matches)(const std::uint8_t* head, std::size_t size);
  // Opens the image that starts at `page`, an entry of pagesOf(); 0 is always the first. Formats
  // of one image take onePage<theirOpen> here.
  std::unique_ptr<ImageReader> (*open)(std::shared_ptr<ByteSource> source, std::uint64_t page);
  // Where each image of the file starts, in order, as `open` takes it (TIFF: its directories'
  // offsets); warnings for images that cannot be reached. Null for formats of one image.
  std::vector<std::uint64_t> (*pages)(const ByteSource& source, std::vector<std::string>& warnings);
  // Writes to `fd` (not closed). `header` is the output's: 8-bit, interleaved. Throws HostError
  // for what the format cannot hold.
  std::unique_ptr<ImageWriter> (*create)(int fd, const ImageHeader& header, const WriteOptions& options);
  // What `create` would write, for --info.
  std::string (*describe)(const ImageHeader& header, const WriteOptions& options);
  bool holdsCmyk;
  bool holdsPages;           // writes several images to one file (ImageWriter::startPage)
  bool holdsAlpha = true;    // else the conversion drops alpha, with a warning
  bool holdsPalette = true;  // else --palette is refused before any file is read
};

// The `open` of a format of one image: its only page.
template <std::unique_ptr<ImageReader> (*openFirst)(std::shared_ptr<ByteSource>)>
std::unique_ptr<ImageReader> onePage(std::shared_ptr<ByteSource> source, std::uint64_t) {
  return openFirst(std::move(source));
}

// The file's images: `format.pages`, or the one image of the other formats.
std::vector<std::uint64_t> pagesOf(const FileFormatInfo& format, const ByteSource& source,
                                   std::vector<std::string>& warnings);

const std::vector<FileFormatInfo>& fileFormats();
const FileFormatInfo& formatInfo(FileFormat format);
// By content; throws HostError("neither a TIFF nor a PNG nor a JPEG file") for anything else.
const FileFormatInfo& detectFormat(const ByteSource& source);
// By extension, any case; throws HostError("unknown output format (use .tif, .tiff, .png, ...)").
const FileFormatInfo& formatFromName(const std::string& path);
// By --format's word; null when none has it.
const FileFormatInfo* formatFromOption(const std::string& word);

}  // namespace Host
}  // namespace Vornax
