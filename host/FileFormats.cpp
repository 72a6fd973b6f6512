/*
 * Keeps one table of file formats, a row of properties and function pointers each, and finds a row
 * by enum value, leading bytes, file extension or option word. Each lookup walks the table in
 * order, so the first match wins, and the error texts list names in that same order. What comes
 * back refers into the static table, so callers need not copy or free it.
 */
#include "host/FileFormats.h"

#include <algorithm>
#include <cctype>

#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace Vornax {
namespace Host {

const std::vector<FileFormatInfo>& fileFormats() {
  // Fields are set by position and must follow the order in FileFormatInfo. The TIFF and PNG rows
  // stop after holdsPages, which leaves holdsAlpha and holdsPalette at their default of true.
  static const std::vector<FileFormatInfo> formats = {
      {FileFormat::TIFF,
       "TIFF",
       "tiff",
       {"tif", "tiff"},
       looksLikeTiff,
       openTiffPage,
       tiffPages,
       createTiffWriter,
       describeTiffOutput,
       true,
       true},
      {FileFormat::PNG,
       "PNG",
       "png",
       {"png"},
       looksLikePng,
       onePage<openPng>,
       nullptr,
       createPngWriter,
       describePngOutput,
       false,
       false},
      {FileFormat::JPEG,
       "JPEG",
       "jpeg",
       {"jpg", "jpeg"},
       looksLikeJpeg,
       onePage<openJpeg>,
       nullptr,
       createJpegWriter,
       describeJpegOutput,
       true,
       false,
       false,
       false},
  };
  return formats;
}

std::vector<std::uint64_t> pagesOf(const FileFormatInfo& format, const ByteSource& source,
                                   std::vector<std::string>& warnings) {
  // A null page function yields the single entry 0 and adds no warnings; onePage ignores that
  // value when the image is opened.
  return format.pages ? format.pages(source, warnings) : std::vector<std::uint64_t>{0};
}

const FileFormatInfo& formatInfo(FileFormat format) {
  for (const FileFormatInfo& info : fileFormats())
    if (info.format == format) return info;
  return fileFormats().front();
}

namespace {

std::string namesOf(const char* separator, const char* last) {
  std::string names;
  const std::vector<FileFormatInfo>& formats = fileFormats();
  for (std::size_t i = 0; i < formats.size(); ++i)
    names += (i == 0 ? "" : i + 1 == formats.size() ? last : separator) + std::string(formats[i].name);
  return names;
}

std::string extensionList() {
  std::vector<std::string> all;
  for (const FileFormatInfo& info : fileFormats())
    for (const std::string& e : info.extensions) all.push_back("." + e);
  std::string list;
  // The five extensions of the table give ".tif, .tiff, .png, .jpg or .jpeg".
  for (std::size_t i = 0; i < all.size(); ++i) list += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
  return list;
}

}  // namespace

const FileFormatInfo& detectFormat(const ByteSource& source) {
  std::uint8_t head[16];
  // The count goes to each matcher, because in a short file the rest of head stays unset.
  const std::size_t n = source.read(0, head, sizeof head);
  for (const FileFormatInfo& info : fileFormats())
    if (info.matches(head, n)) return info;
  throw HostError("neither a " + namesOf(" nor a ", " nor a ") + " file");
}

const FileFormatInfo& formatFromName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "out.d/scan" the dot is at 3 and the
  // slash at 5, so the extension is empty and no row matches.
  std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const FileFormatInfo& info : fileFormats())
    if (std::find(info.extensions.begin(), info.extensions.end(), extension) != info.extensions.end()) return info;
  throw HostError("unknown output format (use " + extensionList() + ")");
}

const FileFormatInfo* formatFromOption(const std::string& word) {
  for (const FileFormatInfo& info : fileFormats())
    if (word == info.option) return &info;
  return nullptr;
}

}  // namespace Host
}  // namespace Vornax
