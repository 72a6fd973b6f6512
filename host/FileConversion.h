#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/BandConverter.h"
#include "host/ConversionPlan.h"
#include "host/FileFormats.h"
#include "host/WorkerPool.h"

namespace Vornax {
namespace Host {

// How one file's conversion ended. `failing` names the file the message is about (the input, or
// the output when it could not be written); `warnings` are the codecs' warnings.
struct FileResult {
  bool ok = false;
  std::string failing;
  std::string message;
  std::vector<std::string> warnings;
};

// What a run shares between its files: the pool (null: everything on the calling thread) and the
// band buffers all files may hold at once.
struct RunResources {
  WorkerPool* pool = nullptr;
  Credits* credits = nullptr;
  int bandsPerFile = 1;  // buffers one file may hold: reading, converting, encoding and writing
  // Told after each band is written: the file's index in the run, rows written of all its pages
  // converted, and their rows in all.
  std::function<void(std::size_t file, std::int64_t rows, std::int64_t total)> progress;
};

// Where a page stands among the pages of its file that are converted: for progress, and the last
// one's end finishes the writer. The default is a file of one page.
struct PagePlace {
  std::int64_t rowsBefore = 0;  // of the pages written before it
  std::int64_t totalRows = 0;   // of every page; 0: this page's height
  bool last = true;
};

// Rows per band: about 1 MiB of the input's or the output's rows, whichever is larger, on the
// reader's block and the writer's piece boundaries. A function of the image alone, never of the
// thread count, so the output's bytes are the same for every --threads.
int rowsPerBand(const ImageHeader& input, std::size_t outputRowBytes, int rowsPerBlock, int rowsPerPiece);

// Runs one page's bands from `reader` through `converter` to `writer` (finished after the last
// page, not synced): on the calling thread without a pool, else read, converted and encoded on the
// pool and written in order. Throws HostError with the first failure; every band in flight is
// waited for first.
void convertBands(ImageReader& reader, const BandConverter& converter, ImageWriter& writer, int bandRows,
                  RunResources& resources, std::size_t fileIndex = 0, const PagePlace& place = {});

// The output's options once defaults are settled: a TIFF written from a TIFF keeps its compression
// (deflate when it has none that we write), other TIFFs are deflated.
WriteOptions settleWriteOptions(const ConversionRequest& request, const FileFormatInfo& output,
                                const ImageReader& reader);

// Reads, converts and writes `input` into `output` a band of rows at a time: bands are read
// (in parallel where the format allows), converted and encoded on the pool's workers, and written
// in order to a temporary file that is renamed into place once complete.
//
// Pages, one after the other, each planned on its own (its size, colour model, samples and
// window may differ from the others', and a TIFF page keeps its own compression):
// - An output that holds pages (TIFF) gets every page, in order, a directory each; an output of
//   one image (PNG) the first, with a warning naming how many were left. request.page picks one
//   for either; a page beyond the file's last fails the file ("no page 4: the file has 3 pages").
// - A page that cannot be converted fails the whole file, "page 3: " before the reason: no output
//   is left, not even the pages before it. Every page is opened and its output planned before
//   anything is written, so most refusals come before the first band.
// - Messages and warnings about a page of a file of several carry "page N: " (counted from 1).
FileResult convertFile(const std::string& input, const std::string& output, const ConversionRequest& request,
                       RunResources& resources, std::size_t fileIndex = 0);

// Opens `input` and plans its conversion as convertFile would, for --info. `format` may name the
// output format; null keeps the input's. A file of several pages lists each ("page 2:" and its
// lines); those convertFile would leave out are described but not planned.
FileResult describeFile(const std::string& input, const ConversionRequest& request, const FileFormatInfo* format,
                        RunResources& resources, std::string& description);

// Converts many files at once, up to `threads` files in flight on one pool, and calls
// `report(index, result)` in input order as each result is known; `progress` (if any) as in
// RunResources.
void convertFiles(const std::vector<std::pair<std::string, std::string>>& files, const ConversionRequest& request,
                  int threads, const std::function<void(std::size_t, const FileResult&)>& report,
                  std::function<void(std::size_t file, std::int64_t rows, std::int64_t total)> progress = nullptr);

}  // namespace Host
}  // namespace Vornax
