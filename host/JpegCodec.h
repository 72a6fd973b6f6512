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

bool looksLikeJpeg(const std::uint8_t* head, std::size_t size);

// Baseline and progressive JPEG through libjpeg, 8-bit: grey, YCbCr (read as RGB), RGB, CMYK and
// YCCK (read as CMYK), decoded a band of rows at a time in order with libjpeg's default (exact
// integer) DCT and fancy upsampling, so rows equal libjpeg's own default decode.
// - CMYK: files with an Adobe APP14 marker store ink inverted (0: full ink) and are handed out as
//   ink (255 - v); files without one are read as stored. setCmykInversion overrides that, and the
//   header's layout says which reading was taken and why.
// - A file that ends before its image data does is refused ("file is truncated"), and so is one
//   whose entropy data stops at a marker before its end; a missing EOI after complete image data
//   is accepted. Other corrupt-data notes of libjpeg are warnings.
// - Limits: kMaxDimension and checkImageSize on the header. libjpeg's own memory is held within
//   kMaxJpegMemory: progressive and multi-scan files keep every coefficient, 2 bytes a sample (an
//   8192x8192 CMYK file needs 512 MiB; 4:2:0 YCbCr fits up to about 16384x16384). At most
//   kMaxJpegScans scans, counted in libjpeg's progress monitor: each scan of a progressive file
//   walks every block of the image again, so a few kilobytes of empty scans could cost hours.
//   Ordinary progressive files have about 10.
// - EXIF orientation (APP1) goes into the header, and rows are handed as stored. It is read with
//   libexif rather than by hand: the TIFF structure inside has two byte orders, offsets to
//   follow and counts to check, which libexif bounds by the marker's 64 KiB; the reader fuzzer
//   reaches it. The ICC profile (APP2, chunks joined by libjpeg) and the JFIF density go into
//   the header too.
constexpr int kMaxJpegScans = 1000;
constexpr std::size_t kMaxJpegMemory = std::size_t{1} << 30;
std::unique_ptr<ImageReader> openJpeg(std::shared_ptr<ByteSource> source);

// Writes 8-bit grey, RGB (as YCbCr) or CMYK (Adobe convention: inverted, with an APP14 marker)
// baseline JPEG with libjpeg's default Huffman tables and exact integer DCT. Defaults: quality
// 90, 4:2:0 chroma subsampling for RGB; grey and CMYK are never subsampled (their channels are no
// chroma), so --subsampling does not apply to them. The ICC profile of the header is written
// (APP2), and its resolution as JFIF density when it fits. Palettes and alpha are refused: JPEG
// holds neither (the conversion drops alpha first, with a warning).
//
// libjpeg's encoder is one sequential stream, so encode() only copies each band (inverting CMYK)
// on the pool's threads, and write() compresses the bands in order on the writing thread.
std::unique_ptr<ImageWriter> createJpegWriter(int fd, const ImageHeader& header, const WriteOptions& options);
// What createJpegWriter would write, for --info: "quality 90, 4:2:0".
std::string describeJpegOutput(const ImageHeader& header, const WriteOptions& options);

// Whole images in memory, for tests, fuzzers and seeds.
Image readJpeg(const std::vector<std::uint8_t>& file, CmykInversion inversion = CmykInversion::Auto,
               std::vector<std::string>* warnings = nullptr);

// How writeJpeg stores an image: the choices a test or a seed needs beyond createJpegWriter's.
struct JpegWriteOptions {
  int quality = 90;
  Subsampling subsampling = Subsampling::S444;
  bool progressive = false;
  // Gray, RGB (JCS_RGB, no colour transform), YCbCr, CMYK or YCCK as libjpeg names them; 0: the
  // natural one (grey, YCbCr, CMYK).
  int storedSpace = 0;
  bool adobeMarker = true;  // CMYK and YCCK: with the APP14 marker, samples inverted as stored
  int orientation = 0;      // an EXIF APP1 marker with this orientation; 0: none
  int restartRows = 0;      // restart interval in MCU rows; 0: none
};
// The samples are written exactly as given (CMYK not inverted here: pass what the file should
// hold). Interleaved 8-bit gray, RGB or CMYK, no alpha.
std::vector<std::uint8_t> writeJpeg(const Image& image, const JpegWriteOptions& options = {});

}  // namespace Host
}  // namespace Vornax
