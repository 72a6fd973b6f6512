#include "host/FileConversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

#include "host/BandConverter.h"
#include "host/ByteSource.h"
#include "host/FileIO.h"
#include "host/IccProfileRule.h"
#include "host/InputDescription.h"
#include "host/OrientedReader.h"
#include "host/OutputFile.h"

namespace Vornax {
namespace Host {
namespace {

constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// Bands taller than this many bytes of input come only from very tall strips or tiles.
constexpr std::size_t kMaxBandBytes = std::size_t{512} << 20;

// A failure of the output file, not of the input.
class OutputError : public HostError {
 public:
  using HostError::HostError;
};

std::uint64_t nextFileKey() {
  static std::atomic<std::uint64_t> files{0};
  return files++ << 32;
}

struct Band {
  int index;
  int firstRow;
  int rows;
};

// Everything one band needs on its way, reused by the bands that follow it.
struct Slot {
  Band band{};
  SampleBuffer input;
  SampleBuffer output;
  BandScratch scratch;
  EncodedBand encoded;
};

// One file's bands from the reader through the converter to the writer.
class BandFlow {
 public:
  BandFlow(ImageReader& reader, const BandConverter& converter, ImageWriter& writer, int bandRows,
           RunResources& resources, std::size_t fileIndex, const PagePlace& place)
      : reader_(reader),
        converter_(converter),
        writer_(writer),
        header_(reader.header()),
        bandRows_(bandRows),
        bands_((reader.header().height + bandRows - 1) / bandRows),
        resources_(resources),
        fileIndex_(fileIndex),
        place_(place),
        key_(nextFileKey()) {
    if (place_.totalRows == 0) place_.totalRows = header_.height;
  }

  void run() {
    if (!resources_.pool || bands_ == 1) {
      runHere();
    } else {
      runOnPool();
    }
    if (!place_.last) return;
    try {
      writer_.finish();
    } catch (const std::exception& e) {
      throw OutputError(e.what());
    }
  }

 private:
  Band band(int index) const {
    const int firstRow = index * bandRows_;
    return {index, firstRow, std::min(bandRows_, header_.height - firstRow)};
  }

  void read(Slot& slot) {
    slot.input.resize(header_.rowsBytes(slot.band.rows));
    reader_.readRows(slot.band.firstRow, slot.band.rows, slot.input.data());
  }

  void convert(Slot& slot) {
    slot.output.resize(checkedMultiply(converter_.outputRowBytes(), static_cast<std::size_t>(slot.band.rows)));
    converter_.convert(slot.input.data(), static_cast<std::size_t>(header_.width) * slot.band.rows, slot.band.firstRow,
                       slot.band.rows, slot.output.data(), slot.scratch);
  }

  void diffuse(Slot& slot, std::vector<std::int32_t>& carry) {
    converter_.diffuse(slot.band.firstRow, slot.band.rows, slot.scratch, carry, slot.output.data());
  }

  const std::uint8_t* lastRow(const Slot& slot) const {
    return slot.output.data() + (slot.band.rows - 1) * converter_.outputRowBytes();
  }

  void runHere() {
    Slot slot;
    std::vector<std::uint8_t> above;
    std::vector<std::int32_t> carry;
    for (int index = 0; index < bands_; ++index) {
      slot.band = band(index);
      read(slot);
      convert(slot);
      if (converter_.diffuses()) diffuse(slot, carry);
      writer_.encode(slot.band.firstRow, slot.band.rows, slot.output.data(),
                     writer_.needsRowAbove() && index > 0 ? above.data() : nullptr, slot.encoded);
      writeBand(slot.encoded, slot.band);
      if (writer_.needsRowAbove()) above.assign(lastRow(slot), lastRow(slot) + converter_.outputRowBytes());
    }
  }

  void runOnPool() {
    for (int index = 0; index < bands_; ++index) {
      Slot* slot = takeSlot();
      slot->band = band(index);
      if (!reader_.randomAccess()) {
        try {
          if (!failed()) read(*slot);
        } catch (const std::exception& e) {
          fail(e.what());
        }
      }
      if (failed()) {
        giveBack(slot);
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++outstanding_;
      }
      resources_.pool->submit(key_ + static_cast<std::uint64_t>(index), [this, slot] { process(slot); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return outstanding_ == 0; });
    if (failed_ && outputFailed_) throw OutputError(error_);
    if (failed_) throw HostError(error_);
  }

  void writeBand(const EncodedBand& band, const Band& rows) {
    try {
      writer_.write(band);
    } catch (const std::exception& e) {
      throw OutputError(e.what());
    }
    if (resources_.progress)
      resources_.progress(fileIndex_, place_.rowsBefore + rows.firstRow + rows.rows, place_.totalRows);
  }

  // On a worker: everything a band needs but the write, which follows in band order.
  void process(Slot* slot) {
    const int index = slot->band.index;
    try {
      if (!failed()) {
        if (reader_.randomAccess()) read(*slot);
        convert(*slot);
        // Diffusion runs band after band; the bands around it still convert and encode at once.
        if (converter_.diffuses()) {
          std::vector<std::int32_t> carry;
          if (index > 0) carry = take(carries_, index - 1);
          if (!failed()) {
            diffuse(*slot, carry);
            if (index + 1 < bands_) publish(carries_, index, std::move(carry));
          }
        }
        std::vector<std::uint8_t> above;
        if (writer_.needsRowAbove() && !failed()) {
          if (index + 1 < bands_)
            publish(lastRows_, index,
                    std::vector<std::uint8_t>(lastRow(*slot), lastRow(*slot) + converter_.outputRowBytes()));
          if (index > 0) above = take(lastRows_, index - 1);
        }
        if (!failed())
          writer_.encode(slot->band.firstRow, slot->band.rows, slot->output.data(),
                         above.empty() ? nullptr : above.data(), slot->encoded);
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
    finished(slot);
  }

  // What a band hands its successor (the row above it, converted; the error it diffuses into it),
  // instead of the successor computing it again.
  template <typename T>
  void publish(std::map<int, std::vector<T>>& store, int index, std::vector<T> value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      store[index] = std::move(value);
    }
    changed_.notify_all();
  }

  // Its predecessor was queued first, so it is running or done: this wait always ends.
  template <typename T>
  std::vector<T> take(std::map<int, std::vector<T>>& store, int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || store.count(index) > 0; });
    if (failed_) return {};
    std::vector<T> value = std::move(store[index]);
    store.erase(index);
    return value;
  }

  // Bands are written in order by whichever worker finds the next one ready.
  void finished(Slot* slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_[slot->band.index] = slot;
    if (writing_) return;
    writing_ = true;
    for (auto next = done_.find(nextWrite_); next != done_.end(); next = done_.find(nextWrite_)) {
      Slot* ready = next->second;
      done_.erase(next);
      const bool skip = failed_;
      lock.unlock();
      if (!skip) {
        try {
          writeBand(ready->encoded, ready->band);
        } catch (const std::exception& e) {
          fail(e.what(), true);
        }
      }
      giveBack(ready);
      lock.lock();
      ++nextWrite_;
      --outstanding_;
    }
    writing_ = false;
    // Under the lock: once the driver sees nothing outstanding it may destroy this flow.
    changed_.notify_all();
  }

  Slot* takeSlot() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return inUse_ < resources_.bandsPerFile; });
      ++inUse_;
    }
    if (resources_.credits) resources_.credits->acquire();
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
      slots_.push_back(std::make_unique<Slot>());
      return slots_.back().get();
    }
    Slot* slot = free_.back();
    free_.pop_back();
    return slot;
  }

  void giveBack(Slot* slot) {
    if (resources_.credits) resources_.credits->release();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(slot);
      --inUse_;
    }
    changed_.notify_all();
  }

  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  void fail(const std::string& error, bool output = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failed_) {
        error_ = error;
        outputFailed_ = output;
      }
      failed_ = true;
    }
    changed_.notify_all();
  }

  ImageReader& reader_;
  const BandConverter& converter_;
  ImageWriter& writer_;
  const ImageHeader& header_;
  const int bandRows_;
  const int bands_;
  RunResources& resources_;
  const std::size_t fileIndex_;
  PagePlace place_;
  const std::uint64_t key_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  int inUse_ = 0;
  int outstanding_ = 0;
  std::map<int, Slot*> done_;
  int nextWrite_ = 0;
  bool writing_ = false;
  std::map<int, std::vector<std::uint8_t>> lastRows_;
  std::map<int, std::vector<std::int32_t>> carries_;
  bool failed_ = false;
  bool outputFailed_ = false;
  std::string error_;
};

// A reading pass for what the plan needs of every float sample; bands in parallel where the
// reader allows. Stops early when only "all within 0..1" matters and a sample is outside.
SampleStatistics gatherStatistics(ImageReader& reader, int bandRows, bool untilOutsideUnit, RunResources& resources) {
  const ImageHeader& header = reader.header();
  const int bands = (header.height + bandRows - 1) / bandRows;
  std::mutex mutex;
  std::condition_variable finished;
  SampleStatistics total;
  std::string error;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    SampleStatistics mine;
    SampleBuffer buffer;
    try {
      for (int index = next++; index < bands && !stop; index = next++) {
        const int firstRow = index * bandRows;
        const int rows = std::min(bandRows, header.height - firstRow);
        buffer.resize(header.rowsBytes(rows));
        reader.readRows(firstRow, rows, buffer.data());
        mine.addRows(header, buffer.data(), static_cast<std::size_t>(header.width) * rows, rows);
        if (untilOutsideUnit && !mine.normalised) stop = true;
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex);
      if (error.empty()) error = e.what();
      stop = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    total.merge(mine);
  };
  if (!resources.pool || !reader.randomAccess() || resources.pool->threads() < 2) {
    work();
  } else {
    const int tasks = std::min(bands, resources.pool->threads());
    int running = tasks;
    const std::uint64_t key = nextFileKey();
    for (int t = 0; t < tasks; ++t)
      resources.pool->submit(key, [&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) finished.notify_all();
      });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return running == 0; });
  }
  if (!error.empty()) throw HostError(error);
  return total;
}

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

struct OpenInput {
  std::shared_ptr<ByteSource> source;
  const FileFormatInfo* format = nullptr;
  CmykInversion inversion = CmykInversion::Auto;  // given to every page's reader
  std::vector<std::uint64_t> locations;           // where each page starts, as the format finds it
  int pages = 1;
  int page = 0;  // the page `reader` reads, counted from 0
  std::unique_ptr<ImageReader> reader;
  std::vector<std::string> warnings;  // of the file, and of readers already closed
};

// "page 2: " in a file of several pages; nothing in a file of one.
std::string pagePrefix(const OpenInput& input, int page) {
  return input.pages > 1 ? "page " + std::to_string(page + 1) + ": " : "";
}

void keepWarnings(OpenInput& input) {
  if (!input.reader) return;
  for (std::string& w : input.reader->takeWarnings()) input.warnings.push_back(pagePrefix(input, input.page) + w);
}

OpenInput openInput(const std::string& path, const ConversionRequest& request) {
  OpenInput input;
  input.inversion = request.cmykInversion;
  input.source = ByteSource::openFile(path);
  input.format = &detectFormat(*input.source);
  try {
    input.locations = pagesOf(*input.format, *input.source, input.warnings);
    input.pages = static_cast<int>(input.locations.size());
  } catch (const HostError&) {
    // A file that cannot be counted cannot be opened either: the reader's reason, with its
    // warnings, says more.
    openAsShown(*input.format, input.source, input.inversion);
    throw;
  }
  return input;
}

void openPage(OpenInput& input, int page) {
  keepWarnings(input);
  input.reader.reset();
  input.page = page;
  input.reader =
      openAsShown(*input.format, input.source, input.inversion, input.locations[static_cast<std::size_t>(page)]);
}

// The pages a conversion into `output` takes, in order; a warning for those it leaves out.
std::vector<int> selectPages(OpenInput& input, const ConversionRequest& request, const FileFormatInfo& output) {
  if (request.page) {
    const int page = *request.page;
    if (page < 0 || page >= input.pages)
      throw HostError("no page " + std::to_string(page + 1) + ": the file has " + std::to_string(input.pages) +
                      (input.pages == 1 ? " page" : " pages"));
    return {page};
  }
  if (input.pages == 1) return {0};
  if (!output.holdsPages) {
    const int left = input.pages - 1;
    input.warnings.push_back(std::to_string(left) + (left == 1 ? " more page" : " more pages") + " not converted (" +
                             output.name + " holds one; use --page)");
    return {0};
  }
  std::vector<int> pages(static_cast<std::size_t>(input.pages));
  std::iota(pages.begin(), pages.end(), 0);
  return pages;
}

// Plans the conversion of the open page, with a reading pass first when the plan needs one. A
// reader that cannot go back is opened again after it.
ConversionPlan plan(OpenInput& input, const ConversionRequest& request, int bandRows, RunResources& resources) {
  const ImageHeader& header = input.reader->header();
  bool untilOutsideUnit = false;
  if (!needsStatistics(header, request, &untilOutsideUnit)) return planConversion(header, request, nullptr);
  const SampleStatistics statistics = gatherStatistics(*input.reader, bandRows, untilOutsideUnit, resources);
  if (!input.reader->randomAccess()) openPage(input, input.page);
  return planConversion(input.reader->header(), request, &statistics);
}

ConversionPlan planPage(OpenInput& input, const ConversionRequest& request, RunResources& resources) {
  const int passRows = rowsPerBand(input.reader->header(), 0, input.reader->rowsPerBlock(), 1);
  return plan(input, request, passRows, resources);
}

// What a page will take in the output, for the writer's choices before its first page. The
// output's layout never depends on what a reading pass finds (only the scale does), so none is made.
PageSize outputSize(const OpenInput& input, int page, const ConversionRequest& request, const FileFormatInfo& output) {
  const std::unique_ptr<ImageReader> reader =
      openAsShown(*input.format, input.source, input.inversion, input.locations[static_cast<std::size_t>(page)]);
  const ImageHeader& header = reader->header();
  const SampleStatistics unread;
  const ConversionPlan conversion = planConversion(header, request, &unread);
  const BandConverter converter(header, conversion, request.palette);
  return {converter.output().width, converter.output().height, converter.output().samples,
          settleWriteOptions(request, output, *reader).compression.value_or(Compression::Deflate)};
}

// A window given for a conversion that uses no source range changes nothing: say so.
std::string windowIgnored(const ConversionPlan& plan, const ConversionRequest& request) {
  if (!(request.windowWidth || request.windowCenter) || !plan.steps.front().readsEightBitScale) return "";
  return "the window changes nothing: this conversion uses no source range";
}

std::string alphaDropped(const ConversionPlan& plan, const ImageHeader& input, const FileFormatInfo& output) {
  const bool hasAlpha = input.alpha || (input.model == ColorModel::Palette && !input.paletteAlpha.empty()) ||
                        (input.model != ColorModel::Palette && !input.colorKey.empty());
  if (plan.alpha || plan.indexedOutput || output.holdsAlpha || !hasAlpha) return "";
  return "alpha dropped: the output format holds none";
}

// A note about the file, not one page: given once, whichever pages it applies to.
void noteOnce(std::vector<std::string>& warnings, const std::string& note) {
  if (!note.empty() && std::find(warnings.begin(), warnings.end(), note) == warnings.end()) warnings.push_back(note);
}

FileResult failure(std::string failing, std::string message, OpenInput& input) {
  keepWarnings(input);
  FileResult result;
  result.failing = std::move(failing);
  result.message = std::move(message);
  result.warnings = std::move(input.warnings);
  return result;
}

FileResult success(OpenInput& input) {
  keepWarnings(input);
  FileResult result;
  result.ok = true;
  result.warnings = std::move(input.warnings);
  return result;
}

}  // namespace

void convertBands(ImageReader& reader, const BandConverter& converter, ImageWriter& writer, int bandRows,
                  RunResources& resources, std::size_t fileIndex, const PagePlace& place) {
  BandFlow(reader, converter, writer, bandRows, resources, fileIndex, place).run();
}

int rowsPerBand(const ImageHeader& input, std::size_t outputRowBytes, int rowsPerBlock, int rowsPerPiece) {
  const std::size_t height = static_cast<std::size_t>(input.height);
  const std::size_t rowBytes = std::max<std::size_t>({input.rowsBytes(1), outputRowBytes, 1});
  const std::size_t piece = static_cast<std::size_t>(std::max(1, rowsPerPiece));
  const std::size_t block = static_cast<std::size_t>(std::max(1, rowsPerBlock));
  const std::size_t nominal = std::clamp<std::size_t>(kBandBytes / rowBytes, 1, height);
  std::size_t rows;
  // Never above the nominal height but for blocks taller than it, so memory stays flat with size.
  const std::size_t both = std::lcm(block, piece);
  if (block >= nominal) {
    rows = roundUp(block, piece);  // a band per block: each is decoded once
  } else if (both <= nominal) {
    rows = nominal / both * both;  // whole blocks and whole pieces
  } else {
    rows = std::max(piece, nominal / piece * piece);
  }
  rows = std::min(rows, height);
  if (checkedMultiply(rows, rowBytes) > kMaxBandBytes && rows > nominal)
    throw HostError("the file's strips or tiles are too tall to convert in bands");
  return static_cast<int>(rows);
}

WriteOptions settleWriteOptions(const ConversionRequest& request, const FileFormatInfo& output,
                                const ImageReader& reader) {
  WriteOptions options = request.write;
  if (output.format == FileFormat::TIFF && !options.compression)
    options.compression = reader.compression().value_or(Compression::Deflate);
  return options;
}

FileResult convertFile(const std::string& inputPath, const std::string& outputPath, const ConversionRequest& given,
                       RunResources& resources, std::size_t fileIndex) {
  OpenInput input;
  std::string failing = outputPath;
  int page = -1;  // the page a failure is about
  try {
    if (sameFile(inputPath, outputPath)) {
      failing = inputPath;
      throw HostError("the output is the input (" + outputPath + ")");
    }
    // The output's format is known before the input is read, so a bad name fails early.
    const FileFormatInfo& outputFormat = formatFromName(outputPath);
    failing = inputPath;
    ConversionRequest request = given;
    request.outputFormat = outputFormat.format;
    input = openInput(inputPath, given);
    const std::vector<int> pages = selectPages(input, request, outputFormat);
    // The writer chooses for the whole file (BigTIFF) before its first page, so every page is
    // opened and planned first; this also refuses most bad pages before anything is written.
    std::vector<PageSize> sizes;
    for (std::size_t i = 1; i < pages.size(); ++i) {
      page = pages[i];
      sizes.push_back(outputSize(input, page, request, outputFormat));
    }

    std::optional<OutputFile> file;
    std::unique_ptr<ImageWriter> writer;
    PagePlace place;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      page = pages[i];
      openPage(input, page);
      const ConversionPlan conversion = planPage(input, request, resources);
      noteOnce(input.warnings, windowIgnored(conversion, request));
      noteOnce(input.warnings, iccProfileDropped(input.reader->header(), conversion));
      noteOnce(input.warnings, alphaDropped(conversion, input.reader->header(), outputFormat));
      ImageReader& reader = *input.reader;
      const BandConverter converter(reader.header(), conversion, request.palette);
      WriteOptions options = settleWriteOptions(request, outputFormat, reader);
      // What the output cannot hold of a page is told of the output, and of the page.
      failing = outputPath;
      if (!writer) {
        place.totalRows = reader.header().height;
        for (const PageSize& size : sizes) place.totalRows += size.height;
        options.laterPages = sizes;
        try {
          file.emplace(outputPath);
        } catch (const std::exception& e) {
          throw OutputError(e.what());
        }
        writer = outputFormat.create(file->fd(), converter.output(), options);
      } else {
        writer->startPage(converter.output(), options);
      }
      failing = inputPath;
      const int bandRows =
          rowsPerBand(reader.header(), converter.outputRowBytes(), reader.rowsPerBlock(), writer->rowsPerPiece());
      place.last = i + 1 == pages.size();
      convertBands(reader, converter, *writer, bandRows, resources, fileIndex, place);
      place.rowsBefore += reader.header().height;
    }
    page = -1;
    writer.reset();
    failing = outputPath;
    file->commit();
    return success(input);
  } catch (const OutputError& e) {
    return failure(outputPath, e.what(), input);
  } catch (const std::exception& e) {
    return failure(failing, (page >= 0 ? pagePrefix(input, page) : "") + e.what(), input);
  }
}

namespace {

// One page's lines for --info, planned when it would be converted. Answers the reason it cannot
// be converted, or nothing.
std::string describePage(OpenInput& input, bool converted, const ConversionRequest& request,
                         const FileFormatInfo& outputFormat, RunResources& resources, const std::string& indent,
                         std::string& lines) {
  std::string routeError;
  ConversionPlan conversion;
  bool planned = false;
  if (converted) {
    try {
      conversion = planPage(input, request, resources);
      planned = true;
    } catch (const HostError& e) {
      routeError = e.what();
    }
  }
  OutputDescription output;
  if (planned) {
    output.format = &outputFormat;
    const BandConverter converter(input.reader->header(), conversion, request.palette);
    output.compression =
        outputFormat.describe(converter.output(), settleWriteOptions(request, outputFormat, *input.reader));
    noteOnce(input.warnings, windowIgnored(conversion, request));
    noteOnce(input.warnings, alphaDropped(conversion, input.reader->header(), outputFormat));
  }
  lines += describeImage(input.reader->header(), planned ? &conversion : nullptr, planned ? &output : nullptr, indent);
  if (!converted) lines += indent + "not converted\n";
  if (converted && !planned) lines += indent + "route: none\n";
  return routeError;
}

}  // namespace

FileResult describeFile(const std::string& inputPath, const ConversionRequest& given, const FileFormatInfo* format,
                        RunResources& resources, std::string& description) {
  OpenInput input;
  int page = -1;
  std::string lines = inputPath + ":\n";
  try {
    input = openInput(inputPath, given);
    ConversionRequest request = given;
    const FileFormatInfo& outputFormat = format ? *format : *input.format;
    request.outputFormat = outputFormat.format;
    const std::vector<int> pages = selectPages(input, request, outputFormat);
    lines += std::string("  format: ") + input.format->name + "\n";
    if (input.pages > 1) lines += "  pages: " + std::to_string(input.pages) + "\n";
    // Every page is described; the first that cannot be converted fails the file.
    std::string error;
    int failed = -1;
    for (page = 0; page < input.pages; ++page) {
      const bool converted = std::find(pages.begin(), pages.end(), page) != pages.end();
      const std::string indent = input.pages > 1 ? "    " : "  ";
      if (input.pages > 1) lines += "  page " + std::to_string(page + 1) + ":\n";
      if (converted) {
        openPage(input, page);
      } else {
        // A page left out is only listed: one that cannot be opened says so, and fails nothing.
        try {
          openPage(input, page);
        } catch (const HostError& e) {
          lines += indent + "cannot be read: " + e.what() + "\n";
          continue;
        }
      }
      const std::string why = describePage(input, converted, request, outputFormat, resources, indent, lines);
      if (!why.empty() && failed < 0) {
        failed = page;
        error = why;
      }
    }
    description = lines;
    page = failed;
    if (failed >= 0) throw HostError(error);
    return success(input);
  } catch (const std::exception& e) {
    // The pages before one that cannot be opened are still listed.
    if (input.pages > 1) description = lines;
    return failure(inputPath, (page >= 0 ? pagePrefix(input, page) : "") + e.what(), input);
  }
}

void convertFiles(const std::vector<std::pair<std::string, std::string>>& files, const ConversionRequest& request,
                  int threads, const std::function<void(std::size_t, const FileResult&)>& report,
                  std::function<void(std::size_t file, std::int64_t rows, std::int64_t total)> progress) {
  threads = std::max(1, threads);
  // Files in flight: each is read and written by its own driver, its bands shared out on the pool.
  const int drivers = static_cast<int>(std::min<std::size_t>(files.size(), static_cast<std::size_t>(threads)));
  std::unique_ptr<WorkerPool> pool;
  if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
  Credits credits(threads + 2 * drivers);
  RunResources resources;
  resources.pool = pool.get();
  resources.credits = pool ? &credits : nullptr;
  resources.bandsPerFile = pool ? threads + 2 : 1;
  resources.progress = std::move(progress);

  std::vector<FileResult> results(files.size());
  std::vector<bool> known(files.size(), false);
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next{0};
  auto drive = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      FileResult result = convertFile(files[i].first, files[i].second, request, resources, i);
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(result);
      known[i] = true;
      done.notify_all();
    }
  };
  std::vector<std::thread> running;
  for (int d = 1; d < drivers; ++d) {
    try {
      running.emplace_back(drive);
    } catch (const std::system_error&) {
      break;
    }
  }
  // This thread drives too, and reports in input order whenever the next result is in.
  std::size_t reported = 0;
  auto reportReady = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < files.size() && known[reported]) {
      FileResult result = std::move(results[reported]);
      const std::size_t index = reported++;
      lock.unlock();
      report(index, result);
      lock.lock();
    }
  };
  for (std::size_t i = next++; i < files.size(); i = next++) {
    FileResult result = convertFile(files[i].first, files[i].second, request, resources, i);
    {
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(result);
      known[i] = true;
    }
    reportReady();
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < files.size()) {
      done.wait(lock, [&] { return known[reported]; });
      lock.unlock();
      reportReady();
      lock.lock();
    }
  }
  for (std::thread& t : running) t.join();
}

}  // namespace Host
}  // namespace Vornax
