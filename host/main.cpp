// vxconvert: converts TIFF, PNG and JPEG files between colour spaces through the vx_trans plug-in.
//
// Choices of this command line:
// - In a batch without --format each output keeps its input's file name (in DIR); with --format
//   it is the input's stem plus .tif, .png or .jpg. A second input that would write the same output
//   fails. DIR is created when missing. --format without --output-dir is a usage error.
// - --dither without --palette is a usage error, whatever its value: it names how to match a palette.
// - A --palette FILE that cannot be read, or a plug-in that cannot be loaded, fails the run with
//   status 1: nothing could be converted, but the command line itself was well formed.
// - Options of one output format (--compression, --quality, ...) are ignored by the others, so one
//   batch command can name them all.
// - Warnings of libtiff, libpng and libjpeg are printed unless --quiet; for a file that fails they are
//   appended to its one error line instead.
// - --page N counts from 1, as page numbers are shown, and applies to every input of a batch: an
//   input without that page fails (status 1), as any bad input does. Without it a TIFF output
//   gets every page and a PNG output the first, with a warning that names how many were left.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/ByteSource.h"
#include "host/ConversionPlan.h"
#include "host/FileConversion.h"
#include "host/FileFormats.h"
#include "host/FileIO.h"
#include "host/OutputFile.h"
#include "host/Plugin.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

using namespace Vornax::Host;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::string formatOptionList() {
  std::string words;
  const std::vector<FileFormatInfo>& formats = fileFormats();
  for (std::size_t i = 0; i < formats.size(); ++i)
    words += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i].option);
  return words;
}

const char* kExamples = R"(Examples:
  vxconvert chart.tif chart.png                 CMYK TIFF to an RGB PNG
  vxconvert --quality 85 brochure.jpg page.jpg  CMYK JPEG to an RGB JPEG
  vxconvert --to gray photo.png photo-gray.png  RGB to grayscale
  vxconvert --from yiq signal.tif signal.png    read a 3-sample TIFF as YIQ
  vxconvert --window-width 400 --window-center 300 depth.tif depth.png
  vxconvert --palette web photo.png photo-web.png
  vxconvert --palette web --dither diffusion photo.png photo-web.png
  vxconvert --page 2 scan.tif scan-2.png        the second page of a TIFF
  vxconvert --to gray --format png --output-dir out/ a.tif b.tif c.png
  vxconvert --info chart.tif photo.png

Exit status: 0 when every input converted, 1 when some failed, 2 for usage errors.)";

// stderr is shared by the progress line and the reports, from several threads.
std::mutex terminal;
bool progressShown = false;

void report(const std::string& file, const std::string& reason) {
  std::lock_guard<std::mutex> lock(terminal);
  if (progressShown) std::fputs("\r\033[K", stderr);
  progressShown = false;
  std::fprintf(stderr, "vxconvert: %s: %s\n", file.c_str(), reason.c_str());
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// On a terminal: "[done/total] file 42%" for a batch, "file 42%" for one file; the percentage is
// the rows written of the oldest file still converting, of all its pages that are converted.
class Progress {
 public:
  Progress(bool enabled, std::vector<std::string> files) : enabled_(enabled), files_(std::move(files)) {}
  void show(std::size_t done) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(terminal);
    current_ = done;
    percent_ = -1;
    draw();
  }
  void rows(std::size_t file, std::int64_t rows, std::int64_t total) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(terminal);
    const int percent = static_cast<int>(100 * rows / std::max<std::int64_t>(total, 1));
    if (file != current_ || percent == percent_ || rows == total) return;
    percent_ = percent;
    draw();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(terminal);
    if (enabled_ && progressShown) std::fputs("\r\033[K", stderr);
    progressShown = false;
  }

 private:
  void draw() {
    if (current_ >= files_.size()) return;
    std::string line =
        files_.size() > 1 ? "[" + std::to_string(current_) + "/" + std::to_string(files_.size()) + "] " : "";
    line += files_[current_];
    if (percent_ >= 0) line += " " + std::to_string(percent_) + "%";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    progressShown = true;
  }

  bool enabled_;
  std::vector<std::string> files_;
  std::size_t current_ = 0;
  int percent_ = -1;
};

// One usage block: the three forms, in place of the generated "[OPTIONS] [FILES...]".
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: vxconvert [options] INPUT OUTPUT\n"
           "       vxconvert [options] INPUT... --output-dir DIR\n"
           "       vxconvert --info INPUT...\n";
  }
};

struct Job {
  ConversionRequest request;
  bool quiet = false;
  const FileFormatInfo* format = nullptr;  // --format
};

// Warnings of a file that converts are printed; those of a file that fails explain its error.
bool reportResult(const std::string& input, const FileResult& result, bool quiet) {
  if (result.ok) {
    if (!quiet)
      for (const std::string& w : result.warnings) report(input, "warning: " + w);
    return true;
  }
  report(result.failing.empty() ? input : result.failing, withWarnings(result.message, result.warnings));
  return false;
}

// The palette of an indexed file (of its first page), for --palette FILE.
std::vector<std::uint8_t> paletteOf(const std::string& path) {
  std::shared_ptr<ByteSource> source = ByteSource::openFile(path);
  std::unique_ptr<ImageReader> reader = detectFormat(*source).open(source, 0);
  if (reader->header().model != ColorModel::Palette)
    throw HostError("not an indexed image: --palette needs its palette");
  return reader->header().palette;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Convert TIFF, PNG and JPEG images between colour spaces through the vx_trans plug-in.", "vxconvert"};
  app.formatter(std::make_shared<UsageFormatter>());
  app.footer(kExamples);
  app.set_version_flag("--version", std::string("vxconvert ") + VX_VERSION);

  removeTemporaryFilesOnSignals();
  std::vector<std::string> files;
  std::string outputDir, format, to, from, palette, dither, plugin, compression, predictor, pngFilter, subsampling,
      cmykInverted;
  int level = 6, quality = 90;
  bool bigTiff = false;
  float windowWidth = 0, windowCenter = 0;
  int page = 0;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool info = false, quiet = false;
  app.add_option("FILES", files, "INPUT OUTPUT, or the inputs of a batch or of --info");
  app.add_option("--output-dir", outputDir, "convert every INPUT into DIR, names from the inputs")->type_name("DIR");
  std::vector<std::string> formatWords;
  for (const FileFormatInfo& info : fileFormats()) formatWords.push_back(info.option);
  app.add_option("--format", format, "output format of a batch (default: the input's)")
      ->transform(CLI::IsMember(formatWords, CLI::ignore_case));
  app.add_option("--to", to, "destination colour space (default: gray for gray inputs, else rgb)")
      ->transform(CLI::IsMember({"rgb", "gray", "grey", "cmyk"}, CLI::ignore_case));
  app.add_option("--from", from, "read the input's samples as this colour space")
      ->transform(CLI::IsMember({"rgb", "gray", "grey", "cmyk", "yiq", "yiqk"}, CLI::ignore_case));
  auto* widthOption = app.add_option("--window-width", windowWidth, "source window width, in the input's units");
  auto* centerOption = app.add_option("--window-center", windowCenter, "source window centre, in the input's units");
  app.add_option("--palette", palette, "write indices into 'web' (the 6x6x6 cube) or FILE's palette")
      ->type_name("web|FILE");
  app.add_option("--dither", dither, "with --palette: none (nearest entry, the default), ordered or diffusion")
      ->transform(CLI::IsMember({"none", "ordered", "diffusion"}, CLI::ignore_case));
  auto* pageOption = app.add_option("--page", page,
                                    "convert only page N of each input, 1 the first (default: every page when "
                                    "the output holds pages, else the first)")
                         ->check(CLI::Range(1, 1 << 30))
                         ->type_name("N");
  app.add_option("--threads", threads, "threads converting and compressing at once (default: all cores)")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  app.add_option("--compression", compression,
                 "TIFF output: none, deflate, lzw or zstd (default: a TIFF input's own, else deflate)")
      ->transform(CLI::IsMember({"none", "deflate", "lzw", "zstd"}, CLI::ignore_case));
  auto* levelOption =
      app.add_option("--level", level, "deflate level of TIFF and PNG output, 1 (fast) to 9 (small); PNG takes 0")
          ->check(CLI::Range(0, 9))
          ->type_name("N");
  app.add_option("--predictor", predictor, "TIFF output: horizontal (default when compressing) or none")
      ->transform(CLI::IsMember({"none", "horizontal"}, CLI::ignore_case));
  app.add_option("--png-filter", pngFilter, "PNG output row filter: up (default), none or adaptive")
      ->transform(CLI::IsMember({"none", "up", "adaptive"}, CLI::ignore_case));
  auto* qualityOption = app.add_option("--quality", quality, "JPEG output quality, 1 to 100 (default 90)")
                            ->check(CLI::Range(1, 100))
                            ->type_name("Q");
  app.add_option("--subsampling", subsampling, "JPEG RGB output chroma: 444, 422 or 420 (default)")
      ->transform(CLI::IsMember({"444", "422", "420"}));
  app.add_option("--cmyk-inverted", cmykInverted,
                 "JPEG input: read CMYK as inverted (yes), as stored (no) or as its Adobe marker says (auto)")
      ->transform(CLI::IsMember({"auto", "yes", "no"}, CLI::ignore_case));
  app.add_flag("--bigtiff", bigTiff, "write BigTIFF (chosen anyway for output that could pass 4 GiB)");
  app.add_flag("--info", info, "describe the inputs and the route a conversion would take; convert nothing");
  app.add_option("--plugin", plugin, "the plug-in library (default: the one installed beside the program)")
      ->type_name("PATH");
  app.add_flag("-q,--quiet", quiet, "no progress line and no warnings");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "vxconvert: %s\nRun 'vxconvert --help' for usage.\n", e.what());
    return kUsage;
  }
  const auto usage = [](const std::string& message) {
    std::fprintf(stderr, "vxconvert: %s\nRun 'vxconvert --help' for usage.\n", message.c_str());
    return kUsage;
  };
  if (files.empty()) return usage("no input given");
  if (!info && outputDir.empty() && files.size() != 2)
    return usage("expected INPUT OUTPUT, or INPUT... --output-dir DIR");
  if (info && !outputDir.empty()) return usage("--info converts nothing and takes no --output-dir");
  if (!palette.empty() && !to.empty() && to != "rgb") return usage("--palette writes RGB palettes: use --to rgb");
  if (!format.empty() && outputDir.empty() && !info) return usage("--format names the output format of a batch");
  if (!dither.empty() && palette.empty()) return usage("--dither matches colours to a palette: give --palette too");

  if (widthOption->count() > 0 && !(windowWidth > 0)) return usage("--window-width must be positive");
  if ((to == "cmyk" || !palette.empty()) && !info) {
    // Known before any file is read.
    try {
      const FileFormatInfo& output = !format.empty()     ? *formatFromOption(format)
                                     : outputDir.empty() ? formatFromName(files[1])
                                                         : formatInfo(FileFormat::TIFF);
      if (to == "cmyk" && !output.holdsCmyk)
        return usage(std::string("--to cmyk needs an output format that holds CMYK, not ") + output.name);
      if (!palette.empty() && !output.holdsPalette)
        return usage(std::string("--palette needs an output format that holds a palette, not ") + output.name);
    } catch (const HostError&) {
      // an unknown output name is reported with the file
    }
  }

  Job job;
  job.quiet = quiet;
  job.format = format.empty() ? nullptr : formatFromOption(format);
  if (!to.empty()) job.request.to = parseSpace(to);
  if (!from.empty()) job.request.from = parseSpace(from);
  if (dither == "ordered") job.request.dither = Dither::Ordered;
  if (dither == "diffusion") job.request.dither = Dither::Diffusion;
  if (widthOption->count() > 0) job.request.windowWidth = windowWidth;
  if (centerOption->count() > 0) job.request.windowCenter = windowCenter;
  if (pageOption->count() > 0) job.request.page = page - 1;
  job.request.threads = threads;
  WriteOptions& write = job.request.write;
  if (compression == "none") write.compression = Compression::None;
  if (compression == "deflate") write.compression = Compression::Deflate;
  if (compression == "lzw") write.compression = Compression::LZW;
  if (compression == "zstd") write.compression = Compression::Zstd;
  if (levelOption->count() > 0) write.level = level;
  if (!predictor.empty()) write.predictor = predictor == "horizontal";
  if (pngFilter == "none") write.pngFilter = PngFilter::None;
  if (pngFilter == "up") write.pngFilter = PngFilter::Up;
  if (pngFilter == "adaptive") write.pngFilter = PngFilter::Adaptive;
  write.bigTiff = bigTiff;
  if (qualityOption->count() > 0) write.quality = quality;
  if (subsampling == "444") write.subsampling = Subsampling::S444;
  if (subsampling == "422") write.subsampling = Subsampling::S422;
  if (subsampling == "420") write.subsampling = Subsampling::S420;
  if (cmykInverted == "yes") job.request.cmykInversion = CmykInversion::Inverted;
  if (cmykInverted == "no") job.request.cmykInversion = CmykInversion::AsStored;

  if (!palette.empty()) {
    if (palette == "web") {
      job.request.palette = webPalette();
    } else {
      try {
        job.request.palette = paletteOf(palette);
      } catch (const std::exception& e) {
        report(palette, e.what());
        return kFailed;
      }
    }
  }

  std::string pluginPath = plugin;
  if (pluginPath.empty()) {
    for (const std::string& candidate : defaultPluginPaths())
      if (access(candidate.c_str(), R_OK) == 0) {
        pluginPath = candidate;
        break;
      }
    if (pluginPath.empty()) {
      report("libvx_trans.so", "plug-in not found beside the program; give --plugin PATH");
      return kFailed;
    }
  }
  try {
    loadPlugin(pluginPath);
  } catch (const std::exception& e) {
    report(pluginPath, e.what());
    return kFailed;
  }

  bool allDone = true;
  if (info) {
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
    RunResources resources;
    resources.pool = pool.get();
    for (const std::string& input : files) {
      std::string description;
      const FileResult result = describeFile(input, job.request, job.format, resources, description);
      std::cout << description;
      std::cout.flush();
      allDone = reportResult(input, result, quiet) && allDone;
    }
    return allDone ? 0 : kFailed;
  }
  const bool onTerminal = isatty(STDERR_FILENO) && !quiet;
  if (outputDir.empty()) {
    Progress progress(onTerminal, {files[0]});
    progress.show(0);
    std::vector<std::pair<std::string, std::string>> one = {{files[0], files[1]}};
    convertFiles(
        one, job.request, threads,
        [&](std::size_t, const FileResult& result) { allDone = reportResult(files[0], result, quiet); },
        [&](std::size_t file, std::int64_t rows, std::int64_t total) { progress.rows(file, rows, total); });
    progress.clear();
    return allDone ? 0 : kFailed;
  }

  struct stat directory {};
  if (stat(outputDir.c_str(), &directory) == 0) {
    if (!S_ISDIR(directory.st_mode)) {
      report(outputDir, "not a directory: --output-dir needs one");
      return kFailed;
    }
  } else if (mkdir(outputDir.c_str(), 0777) != 0) {
    report(outputDir, "cannot create the output directory");
    return kFailed;
  }
  Progress progress(onTerminal, files);
  std::set<std::string> written;
  std::vector<std::pair<std::string, std::string>> batch;
  std::vector<std::size_t> batchIndex;  // position in `files` of each converted input
  std::vector<std::string> refusals(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& input = files[i];
    const std::string name =
        job.format ? stem(baseName(input)) + "." + job.format->extensions.front() : baseName(input);
    const std::string output = outputDir + (outputDir.back() == '/' ? "" : "/") + name;
    if (!job.format) {
      try {
        formatFromName(name);
      } catch (const HostError&) {
        refusals[i] = "its name gives no output format: give --format (" + formatOptionList() + ")";
        continue;
      }
    }
    if (!written.insert(output).second) {
      refusals[i] = "another input of this batch already wrote " + output;
      continue;
    }
    batch.emplace_back(input, output);
    batchIndex.push_back(i);
  }
  // Results arrive in input order; refusals are reported where their inputs stand.
  std::size_t shown = 0;
  auto showRefusalsBefore = [&](std::size_t limit) {
    for (; shown < limit; ++shown)
      if (!refusals[shown].empty()) {
        report(files[shown], refusals[shown]);
        allDone = false;
      }
  };
  progress.show(0);
  convertFiles(
      batch, job.request, threads,
      [&](std::size_t k, const FileResult& result) {
        const std::size_t i = batchIndex[k];
        showRefusalsBefore(i);
        allDone = reportResult(files[i], result, quiet) && allDone;
        shown = i + 1;
        progress.show(i + 1);
      },
      [&](std::size_t k, std::int64_t rows, std::int64_t total) { progress.rows(batchIndex[k], rows, total); });
  showRefusalsBefore(files.size());
  progress.clear();
  return allDone ? 0 : kFailed;
}
