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
           RunResources& resources, std::size_t fileIndex)
      : reader_(reader),
        converter_(converter),
        writer_(writer),
        header_(reader.header()),
        bandRows_(bandRows),
        bands_((reader.header().height + bandRows - 1) / bandRows),
        resources_(resources),
        fileIndex_(fileIndex),
        key_(nextFileKey()) {}

  void run() {
    if (!resources_.pool || bands_ == 1) {
      runHere();
    } else {
      runOnPool();
    }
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
    if (resources_.progress) resources_.progress(fileIndex_, rows.firstRow + rows.rows, header_.height);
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

std::vector<std::string> takeWarnings(ImageReader* reader) {
  return reader ? reader->takeWarnings() : std::vector<std::string>{};
}

struct OpenInput {
  std::shared_ptr<ByteSource> source;
  const FileFormatInfo* format = nullptr;
  std::unique_ptr<ImageReader> reader;
  std::vector<std::string> warnings;  // of readers already closed
};

std::unique_ptr<ImageReader> openReader(const OpenInput& input, const ConversionRequest& request) {
  return openAsShown(*input.format, input.source, request.cmykInversion);
}

OpenInput openInput(const std::string& path, const ConversionRequest& request) {
  OpenInput input;
  input.source = ByteSource::openFile(path);
  input.format = &detectFormat(*input.source);
  input.reader = openReader(input, request);
  return input;
}

// Plans the conversion, with a reading pass first when the plan needs one. A reader that cannot
// go back is opened again after it.
ConversionPlan plan(OpenInput& input, const ConversionRequest& request, int bandRows, RunResources& resources) {
  const ImageHeader& header = input.reader->header();
  bool untilOutsideUnit = false;
  if (!needsStatistics(header, request, &untilOutsideUnit)) return planConversion(header, request, nullptr);
  const SampleStatistics statistics = gatherStatistics(*input.reader, bandRows, untilOutsideUnit, resources);
  if (!input.reader->randomAccess()) {
    for (std::string& w : input.reader->takeWarnings()) input.warnings.push_back(std::move(w));
    input.reader = openReader(input, request);
  }
  return planConversion(input.reader->header(), request, &statistics);
}

// A window given for a conversion that uses no source range changes nothing: say so.
const char* windowIgnored(const ConversionPlan& plan, const ConversionRequest& request) {
  if (!(request.windowWidth || request.windowCenter) || !plan.steps.front().readsEightBitScale) return nullptr;
  return "the window changes nothing: this conversion uses no source range";
}

const char* alphaDropped(const ConversionPlan& plan, const ImageHeader& input, const FileFormatInfo& output) {
  const bool hasAlpha = input.alpha || (input.model == ColorModel::Palette && !input.paletteAlpha.empty()) ||
                        (input.model != ColorModel::Palette && !input.colorKey.empty());
  if (plan.alpha || plan.indexedOutput || output.holdsAlpha || !hasAlpha) return nullptr;
  return "alpha dropped: the output format holds none";
}

FileResult failure(std::string failing, std::string message, OpenInput& input) {
  FileResult result;
  result.failing = std::move(failing);
  result.message = std::move(message);
  result.warnings = std::move(input.warnings);
  for (std::string& w : takeWarnings(input.reader.get())) result.warnings.push_back(std::move(w));
  return result;
}

}  // namespace

void convertBands(ImageReader& reader, const BandConverter& converter, ImageWriter& writer, int bandRows,
                  RunResources& resources, std::size_t fileIndex) {
  BandFlow(reader, converter, writer, bandRows, resources, fileIndex).run();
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
    const ImageHeader& first = input.reader->header();
    // Rows per band need the output's row; the plan knows it, and the plan may need a pass in
    // bands first: that pass takes the input's own band height.
    const int passRows = rowsPerBand(first, 0, input.reader->rowsPerBlock(), 1);
    const ConversionPlan conversion = plan(input, request, passRows, resources);
    if (const char* note = windowIgnored(conversion, request)) input.warnings.push_back(note);
    if (std::string dropped = iccProfileDropped(input.reader->header(), conversion); !dropped.empty())
      input.warnings.push_back(std::move(dropped));
    if (const char* note = alphaDropped(conversion, input.reader->header(), outputFormat))
      input.warnings.push_back(note);
    ImageReader& reader = *input.reader;
    const BandConverter converter(reader.header(), conversion, request.palette);
    const WriteOptions options = settleWriteOptions(request, outputFormat, reader);

    failing = outputPath;
    OutputFile file(outputPath);
    std::unique_ptr<ImageWriter> writer = outputFormat.create(file.fd(), converter.output(), options);
    failing = inputPath;
    const int bandRows =
        rowsPerBand(reader.header(), converter.outputRowBytes(), reader.rowsPerBlock(), writer->rowsPerPiece());
    convertBands(reader, converter, *writer, bandRows, resources, fileIndex);
    writer.reset();
    failing = outputPath;
    file.commit();
    FileResult result;
    result.ok = true;
    result.warnings = std::move(input.warnings);
    for (std::string& w : takeWarnings(input.reader.get())) result.warnings.push_back(std::move(w));
    return result;
  } catch (const OutputError& e) {
    return failure(outputPath, e.what(), input);
  } catch (const std::exception& e) {
    return failure(failing, e.what(), input);
  }
}

FileResult describeFile(const std::string& inputPath, const ConversionRequest& given, const FileFormatInfo* format,
                        RunResources& resources, std::string& description) {
  OpenInput input;
  try {
    input = openInput(inputPath, given);
    ConversionRequest request = given;
    const FileFormatInfo& outputFormat = format ? *format : *input.format;
    request.outputFormat = outputFormat.format;
    std::string routeError;
    ConversionPlan conversion;
    bool planned = false;
    try {
      const int passRows = rowsPerBand(input.reader->header(), 0, input.reader->rowsPerBlock(), 1);
      conversion = plan(input, request, passRows, resources);
      planned = true;
    } catch (const HostError& e) {
      routeError = e.what();
    }
    OutputDescription output;
    if (planned) {
      output.format = &outputFormat;
      const BandConverter converter(input.reader->header(), conversion, request.palette);
      output.compression =
          outputFormat.describe(converter.output(), settleWriteOptions(request, outputFormat, *input.reader));
    }
    description = inputPath + ":\n" +
                  describeInput(input.reader->header(), planned ? &conversion : nullptr, *input.format,
                                planned ? &output : nullptr);
    if (!planned) {
      description += "  route: none\n";
      return failure(inputPath, routeError, input);
    }
    if (const char* note = windowIgnored(conversion, request)) input.warnings.push_back(note);
    if (const char* note = alphaDropped(conversion, input.reader->header(), outputFormat))
      input.warnings.push_back(note);
    FileResult result;
    result.ok = true;
    result.warnings = std::move(input.warnings);
    for (std::string& w : takeWarnings(input.reader.get())) result.warnings.push_back(std::move(w));
    return result;
  } catch (const std::exception& e) {
    return failure(inputPath, e.what(), input);
  }
}

void convertFiles(const std::vector<std::pair<std::string, std::string>>& files, const ConversionRequest& request,
                  int threads, const std::function<void(std::size_t, const FileResult&)>& report,
                  std::function<void(std::size_t file, int rows, int height)> progress) {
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
