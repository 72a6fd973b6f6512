// vxconvert: converts TIFF and PNG files between colour spaces through the vx_trans plug-in.
//
// Choices of this command line:
// - In a batch without --format each output keeps its input's file name (in DIR); with --format
//   it is the input's stem plus .tif or .png. A second input that would write the same output
//   fails. DIR is created when missing. --format without --output-dir is a usage error.
// - A --palette FILE that cannot be read, or a plug-in that cannot be loaded, fails the run with
//   status 1: nothing could be converted, but the command line itself was well formed.
// - Warnings of libtiff and libpng are printed unless --quiet; for a file that fails they are
//   appended to its one error line instead.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/Conversion.h"
#include "host/FileFormats.h"
#include "host/FileIO.h"
#include "host/Plugin.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

using namespace Vornax::Host;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* kExamples = R"(Examples:
  vxconvert chart.tif chart.png                 CMYK TIFF to an RGB PNG
  vxconvert --to gray photo.png photo-gray.png  RGB to grayscale
  vxconvert --from yiq signal.tif signal.png    read a 3-sample TIFF as YIQ
  vxconvert --window-width 400 --window-center 300 depth.tif depth.png
  vxconvert --palette web photo.png photo-web.png
  vxconvert --to gray --format png --output-dir out/ a.tif b.tif c.png
  vxconvert --info chart.tif photo.png

Exit status: 0 when every input converted, 1 when some failed, 2 for usage errors.)";

bool progressShown = false;

void report(const std::string& file, const std::string& reason) {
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

class Progress {
 public:
  Progress(bool enabled, std::size_t total) : enabled(enabled), total(total) {}
  void show(std::size_t done, const std::string& file) {
    if (!enabled) return;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total, file.c_str());
    progressShown = true;
  }
  void clear() {
    if (enabled && progressShown) std::fputs("\r\033[K", stderr);
    progressShown = false;
  }

 private:
  bool enabled;
  std::size_t total;
};

struct Job {
  ConversionRequest request;
  bool quiet = false;
  std::string formatOption;
};

// Warnings of a file that decodes are printed; those of a file that fails explain its error.
Image load(const std::string& input, FileFormat* format, bool quiet) {
  std::vector<std::string> warnings;
  try {
    Image image = decodeImage(readFile(input), format, &warnings);
    if (!quiet)
      for (const std::string& w : warnings) report(input, "warning: " + w);
    return image;
  } catch (const HostError& e) {
    if (warnings.empty()) throw;
    std::string reason = e.what();
    reason += " (";
    for (std::size_t i = 0; i < warnings.size(); ++i) reason += (i ? "; " : "") + warnings[i];
    throw HostError(reason + ")");
  }
}

bool convertFile(const std::string& input, const std::string& output, const Job& job) {
  std::string failing = input;
  try {
    if (sameFile(input, output)) throw HostError("the output is the input (" + output + ")");
    ConversionRequest request = job.request;
    FileFormat inputFormat;
    {
      // The output's format is known before the input is read, so a bad name fails early.
      failing = output;
      request.outputFormat = formatFromName(output).format;
      failing = input;
    }
    Image image = load(input, &inputFormat, job.quiet);
    const ConversionPlan plan = planConversion(image, request);
    const Image converted = runConversion(image, plan, request);
    const std::vector<std::uint8_t> bytes =
        request.outputFormat == FileFormat::PNG ? writePng(converted) : writeTiff(converted, {false, 16, 0, true});
    failing = output;
    writeFileAtomically(output, bytes);
    return true;
  } catch (const std::exception& e) {
    report(failing, e.what());
    return false;
  }
}

bool describeFile(const std::string& input, const Job& job) {
  try {
    FileFormat format;
    Image image = load(input, &format, job.quiet);
    ConversionRequest request = job.request;
    request.outputFormat = job.formatOption.empty()    ? format
                           : job.formatOption == "png" ? FileFormat::PNG
                                                       : FileFormat::TIFF;
    std::string routeError;
    ConversionPlan plan;
    bool planned = false;
    try {
      plan = planConversion(image, request);
      planned = true;
    } catch (const std::exception& e) {
      routeError = e.what();
    }
    std::cout << input << ":\n" << describeInput(image, planned ? &plan : nullptr, format);
    if (!planned) {
      std::cout << "  route: none\n";
      std::cout.flush();
      report(input, routeError);
    }
    return planned;
  } catch (const std::exception& e) {
    report(input, e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Convert TIFF and PNG images between colour spaces through the vx_trans plug-in.", "vxconvert"};
  app.footer(
      std::string("Usage: vxconvert [options] INPUT OUTPUT\n       vxconvert [options] INPUT... --output-dir DIR\n"
                  "       vxconvert --info INPUT...\n\n") +
      kExamples);
  app.set_version_flag("--version", std::string("vxconvert ") + VX_VERSION);

  std::vector<std::string> files;
  std::string outputDir, format, to, from, palette, plugin;
  float windowWidth = 0, windowCenter = 0;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool info = false, quiet = false;
  app.add_option("FILES", files, "INPUT OUTPUT, or the inputs of a batch or of --info");
  app.add_option("--output-dir", outputDir, "convert every INPUT into DIR, names from the inputs")->type_name("DIR");
  app.add_option("--format", format, "output format of a batch (default: the input's)")
      ->check(CLI::IsMember({"tiff", "png"}));
  app.add_option("--to", to, "destination colour space (default: gray for gray inputs, else rgb)")
      ->check(CLI::IsMember({"rgb", "gray", "cmyk"}));
  app.add_option("--from", from, "read the input's samples as this colour space")
      ->check(CLI::IsMember({"rgb", "gray", "cmyk", "yiq", "yiqk"}));
  auto* widthOption = app.add_option("--window-width", windowWidth, "source window width, in the input's units");
  auto* centerOption = app.add_option("--window-center", windowCenter, "source window centre, in the input's units");
  app.add_option("--palette", palette, "write indices into 'web' (the 6x6x6 cube) or FILE's palette")
      ->type_name("web|FILE");
  app.add_option("--threads", threads, "bands converted at once (default: all cores)")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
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

  Job job;
  job.quiet = quiet;
  job.formatOption = format;
  if (!to.empty()) job.request.to = parseSpace(to);
  if (!from.empty()) job.request.from = parseSpace(from);
  if (widthOption->count() > 0) job.request.windowWidth = windowWidth;
  if (centerOption->count() > 0) job.request.windowCenter = windowCenter;
  job.request.threads = threads;

  if (!palette.empty()) {
    if (palette == "web") {
      job.request.palette = webPalette();
    } else {
      try {
        const Image source = load(palette, nullptr, quiet);
        if (source.model != ColorModel::Palette) throw HostError("not an indexed image: --palette needs its palette");
        job.request.palette = source.palette;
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
    for (const std::string& input : files) allDone = describeFile(input, job) && allDone;
    return allDone ? 0 : kFailed;
  }
  if (outputDir.empty()) return convertFile(files[0], files[1], job) ? 0 : kFailed;

  struct stat directory {};
  if (stat(outputDir.c_str(), &directory) != 0 && mkdir(outputDir.c_str(), 0777) != 0) {
    report(outputDir, "cannot create the output directory");
    return kFailed;
  }
  Progress progress(isatty(STDERR_FILENO) && !quiet && files.size() > 1, files.size());
  std::set<std::string> written;
  std::size_t done = 0;
  for (const std::string& input : files) {
    progress.show(done, input);
    const std::string name =
        format.empty() ? baseName(input) : stem(baseName(input)) + (format == "png" ? ".png" : ".tif");
    const std::string output = outputDir + (outputDir.back() == '/' ? "" : "/") + name;
    bool ok;
    if (!written.insert(output).second) {
      report(input, "another input of this batch already wrote " + output);
      ok = false;
    } else {
      ok = convertFile(input, output, job);
    }
    allDone = ok && allDone;
    ++done;
  }
  progress.clear();
  return allDone ? 0 : kFailed;
}
