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
// float samples and every other depth are refused.
std::unique_ptr<ImageReader> openTiff(std::shared_ptr<ByteSource> source);

// Writes gray, RGB, CMYK (separated) or palette images of 8-bit samples, interleaved, with alpha
// as an unassociated extra sample, in strips of about 64 KiB compressed in parallel.
// Defaults: deflate at level 6 (zstd: 3; a level is 1-9 for either, unused by the others), the
// horizontal predictor whenever compressing, except for palettes. LZW is libtiff's own encoder,
// so LZW strips are compressed one at a time, in write(). The file is a BigTIFF when asked, or
// when its strips, compressed at their worst, could pass 4 GiB. The file starts empty.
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
