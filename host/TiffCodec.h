#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ByteSource.h"
#include "host/Image.h"
#include "host/ImageReader.h"
#include "host/ImageWriter.h"

namespace Vornax {
namespace Host {

bool looksLikeTiff(const std::uint8_t* head, std::size_t size);

// Opens the first image of a TIFF file. Rows are read on any number of threads at once, each with
// its own libtiff handle on the shared source. libtiff's warnings reach takeWarnings(); its errors
// become the HostError's text (with the warnings so far, when the file fails to open). Strips that
// decode to more than 16 MiB are read a row at a time instead, in order (randomAccess() is false).
// Unsigned samples of 1 to 16 and 32 bits, signed ones of 8, 16 and 32, floats of 32 and 64 are
// read (depths that are not whole bytes unpacked, see SampleUnpacking.h); min-is-white signed or
// float samples and every other depth are refused. The header reports Orientation (a value outside
// 1-8 is taken as 1), associated alpha (ExtraSamples 1), X/YResolution with their unit (inches
// when none is given) and the ICC profile (tag 34675); rows are handed out as stored,
// premultiplied too (openAsShown in OrientedReader.h presents them upright and unassociated).
std::unique_ptr<ImageReader> openTiff(std::shared_ptr<ByteSource> source);
// The same for the directory at `offset` (0: the first), an entry of tiffPages().
std::unique_ptr<ImageReader> openTiffPage(std::shared_ptr<ByteSource> source, std::uint64_t offset);
// The offsets of the directories of the file's main chain, in order: each is a page,
// reduced-resolution images included; SubIFDs are not. The chain is walked by its directory
// counts and links alone, so a file of many pages is not read over and over. A link that leads
// outside the file, or back into the chain, ends it: the pages before it still convert, and a
// warning says so. A directory that is reached but cannot be read is a page that fails. Throws
// HostError when the file has no first directory.
std::vector<std::uint64_t> tiffPages(const ByteSource& source, std::vector<std::string>& warnings);

// Writes gray, RGB, CMYK (separated) or palette images of 8-bit samples, interleaved, with alpha
// as an unassociated extra sample, in strips of about 64 KiB compressed in parallel; the header's
// resolution and ICC profile are written with it, and no Orientation (so 1).
// Defaults: deflate at level 6 (zstd: 3; a level is 1-9 for either, unused by the others), the
// horizontal predictor whenever compressing, except for palettes. LZW is libtiff's own encoder,
// so LZW strips are compressed one at a time, in write(). The file is a BigTIFF when asked, or
// when its strips, compressed at their worst, could pass 4 GiB (those of every page announced in
// options.laterPages too). Pages follow through startPage(), a directory each, each with its own
// compression and predictor; in a file of several each is marked a page and numbered (SubfileType,
// PageNumber), a file of one carries neither. The file starts empty.
std::unique_ptr<ImageWriter> createTiffWriter(int fd, const ImageHeader& header, const WriteOptions& options);
// What createTiffWriter would write, for --info: "deflate level 6, horizontal predictor, ...".
std::string describeTiffOutput(const ImageHeader& header, const WriteOptions& options);

// Whole images in memory, for tests, fuzzers and the bundled examples.
struct TiffWriteOptions {
  bool tiled = false;
  int tileSize = 16;     // tiles are square, a multiple of 16
  int rowsPerStrip = 0;  // 0: libtiff's default
  bool deflate = false;
  bool bigEndian = false;
};
Image readTiff(const std::vector<std::uint8_t>& file, std::vector<std::string>* warnings = nullptr);
// Every layout readTiff reads: any depth, planar, tiles, through libtiff's own encoders.
std::vector<std::uint8_t> writeTiff(const Image& image, const TiffWriteOptions& options = {});

}  // namespace Host
}  // namespace Vornax
