#pragma once

// libtiff plumbing shared by the TIFF reader and writers: handles on client procs, whose messages
// stay with the handle, and the tags that describe an image.

#include <tiffio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Image.h"
#include "host/ImageReader.h"

namespace Vornax {
namespace Host {

// libtiff's single allocations, and so any strip or tile buffer, stay within this.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{256} << 20;

// What libtiff says about one handle: its first error, and its warnings passed on.
struct TiffMessages {
  std::string error;
  std::function<void(std::string)> warning;  // empty: warnings are dropped
};

struct TiffClientProcs {
  TIFFReadWriteProc read;
  TIFFReadWriteProc write;
  TIFFSeekProc seek;
  TIFFSizeProc size;
};

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A handle on `client` (never mapped); null when libtiff refuses, messages.error saying why.
// `messages` outlives the handle.
TiffPtr openTiffClient(const char* mode, thandle_t client, const TiffClientProcs& procs, TiffMessages& messages);

// "TIFF: " and libtiff's first error when it gave one, else `what`.
std::string tiffFailure(const TiffMessages& messages, const std::string& what);

// Size, samples, photometric, extra samples (associated alpha when the header says so), colour map,
// resolution and ICC profile of `header`, as it is laid out. Never Orientation: that is the caller's.
void setImageTags(TIFF* tif, const ImageHeader& header);

// openTiffPage, except that the warnings of a file that fails to open go to `warningsOnFailure`
// instead of into the error's text (when it is not null).
std::unique_ptr<ImageReader> openTiffReader(std::shared_ptr<ByteSource> source,
                                            std::vector<std::string>* warningsOnFailure, std::uint64_t offset = 0);

}  // namespace Host
}  // namespace Vornax
