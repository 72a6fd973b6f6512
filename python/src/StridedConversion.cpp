#include "python/src/StridedConversion.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "contract/Clut.h"
#include "contract/ColorSpace.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "host/ColorSpaces.h"
#include "host/WorkerPool.h"

namespace Vornax {
namespace Python {

using Host::ConversionPlan;
using Host::HostError;
using Host::SampleStatistics;
using Host::Space;

namespace {

// Fewest pixels worth a thread of their own: below this, starting the thread costs what it saves.
constexpr std::size_t kBandPixels = std::size_t{1} << 17;
constexpr int kMaxBands = 256;
constexpr std::size_t kBandsPerThread = 4;
// Pixels that go through a band's buffers at a time, so that the buffers stay in the core's cache.
constexpr int kChunkPixels = 1 << 16;

template <typename T>
using Buffer = std::vector<T, Host::UninitialisedAllocator<T>>;

// Bands for `threads` threads: a few per thread, so that a thread slowed by others' work does not
// hold up the call, and none of fewer pixels than are worth handing over.
struct Bands {
  int count;
  int threads;
};

Bands bandsFor(const StridedImage& image, int threads) {
  if (threads <= 1) return {1, 1};
  const std::size_t byPixels = std::max<std::size_t>(1, image.pixels() / kBandPixels);
  const std::size_t count =
      std::min({static_cast<std::size_t>(threads) * kBandsPerThread,
                static_cast<std::size_t>(std::max(image.height, 1)), byPixels, static_cast<std::size_t>(kMaxBands)});
  return {static_cast<int>(count), static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(threads)))};
}

// One pool of threads for the process, started by the first call that has bands to share: starting
// threads costs more than converting a few bands. A child forked while it exists starts its own.
std::mutex poolMutex;
Host::WorkerPool* pool = nullptr;
std::atomic<std::uint64_t> calls{0};

Host::WorkerPool& sharedPool() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (!pool) {
    static const bool forkHandled = pthread_atfork([] { poolMutex.lock(); }, [] { poolMutex.unlock(); },
                                                   [] {
                                                     pool = nullptr;  // its threads are the parent's
                                                     poolMutex.unlock();
                                                   }) == 0;
    (void)forkHandled;
    // The caller converts a band too. Never destroyed: its threads wait until the process ends.
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    pool = new Host::WorkerPool(std::min(cores, kMaxBands) - 1);
  }
  return *pool;
}

// The bands of one call, shared with the pool's runners: a runner that starts after the last band
// was taken finds nothing to do and touches nothing of the caller's.
struct BandJob {
  int count = 0;
  std::function<void(int)> run;  // called only for bands taken, all finished before the caller returns
  std::atomic<int> next{0};
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;

  void runBands() {
    for (int band = next++; band < count; band = next++) {
      run(band);
      std::lock_guard<std::mutex> lock(mutex);
      if (++finished == count) done.notify_all();
    }
  }
};

// Runs work(band, firstRow, rows) for every band, on the caller's thread and bands.threads - 1 of
// the pool's, each taking the next band left; rethrows the first band's failure.
template <typename Work>
void forEachBand(int height, Bands bands, Work&& work) {
  if (bands.count <= 1) return work(0, 0, height);
  const int rowsPerBand = (height + bands.count - 1) / bands.count;
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(bands.count));
  const auto job = std::make_shared<BandJob>();
  job->count = bands.count;
  job->run = [&](int band) {
    const int first = band * rowsPerBand;
    const int rows = std::min(rowsPerBand, height - first);
    if (rows <= 0) return;
    try {
      work(band, first, rows);
    } catch (...) {
      failures[static_cast<std::size_t>(band)] = std::current_exception();
    }
  };
  Host::WorkerPool& workers = sharedPool();
  const std::uint64_t call = calls.fetch_add(1) << 16;  // earlier calls' bands first
  for (int runner = 1; runner < bands.threads; ++runner)
    workers.submit(call | static_cast<std::uint64_t>(runner), [job] { job->runBands(); });
  job->runBands();
  {
    std::unique_lock<std::mutex> lock(job->mutex);
    job->done.wait(lock, [&] { return job->finished == job->count; });
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Strides of axes that hold one element say nothing; the plug-in sees a stride of 0 as an empty
// raster, so they get one it can walk.
StridedImage walkable(StridedImage image) {
  if (image.width == 1) image.pixelStride = image.elementSize();
  if (image.height == 1) image.rowStride = image.elementSize();
  if (image.channels == 1) image.channelStride = 0;
  return image;
}

const unsigned char* sampleAt(const StridedImage& image, int y, int x, int k) {
  return image.data + y * image.rowStride + x * image.pixelStride + k * image.channelStride;
}

// How the plug-in reads or writes a grid where it lies: the pixel step and channel positions in
// elements, the row stride in bytes. The contract takes them as ints, needs floats aligned, and
// walks no raster whose pixel step or row stride is 0; palette indices need a pixel step of 1.
struct InPlace {
  bool possible = false;
  int step = 0;
  int stride = 0;
  std::vector<int> offsets;
};

InPlace inPlace(const StridedImage& image, bool unitStep) {
  InPlace place;
  const std::ptrdiff_t size = image.elementSize();
  const auto fits = [](std::ptrdiff_t v) { return v >= -INT_MAX && v <= INT_MAX; };  // negated too
  if (reinterpret_cast<std::uintptr_t>(image.data) % static_cast<std::uintptr_t>(size) != 0) return place;
  if (image.pixelStride % size != 0 || image.channelStride % size != 0 || image.rowStride % size != 0) return place;
  if (image.pixelStride == 0 || image.rowStride == 0 || !fits(image.rowStride)) return place;
  const std::ptrdiff_t step = image.pixelStride / size;
  if (!fits(step) || (unitStep && step != 1)) return place;
  for (int k = 0; k < image.channels; ++k) {
    const std::ptrdiff_t offset = k * (image.channelStride / size);
    if (!fits(offset)) return place;
    place.offsets.push_back(static_cast<int>(offset));
  }
  place.possible = true;
  place.step = static_cast<int>(step);
  place.stride = static_cast<int>(image.rowStride);
  return place;
}

std::vector<int> firstOffsets(int n) {
  std::vector<int> offsets(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) offsets[static_cast<std::size_t>(k)] = k;
  return offsets;
}

ImageBufferInfo describe(Space space, int bits, int sampleType, int step, const std::vector<int>& offsets) {
  ImageBufferInfo info;
  info.colorSpace = {Host::codeOf(space), Host::channelsOf(space)};
  info.bitsPerSample = bits;
  info.samplesPerPixel = step;
  info.sampleType = sampleType;
  info.setSampleOffsets(offsets);
  return info;
}

// Buffers of one band, kept from chunk to chunk of its rows.
struct Scratch {
  Buffer<float> floats;                // source samples as the plug-in reads them
  Buffer<unsigned char> bytes;         // 8-bit source samples or indices gathered into rows
  Buffer<unsigned char> intermediate;  // 8-bit RGB between two chained steps
  Buffer<unsigned char> output;        // results for a destination the plug-in cannot write where it lies
};

// One call's conversion: what is decided once, then bands of rows converted on any threads.
class Conversion {
 public:
  Conversion(const ConversionPlan& plan, const StridedImage& source, const StridedImage& destination,
             const std::vector<std::uint8_t>& sourcePalette, const std::vector<std::uint8_t>& outputPalette)
      : plan_(plan), source_(source), destination_(destination) {
    const int width = source.width;
    const bool floats = plan.floatSamples;
    // Float samples are read where they lie unless they must be scaled first, as 16-bit ones must.
    const bool readable = source.samples == Samples::UInt8 || (source.samples == Samples::Float32 && !plan.normalised);
    sourcePlace_ = readable ? inPlace(source, plan.indexedSource) : InPlace();
    if (plan.indexedSource) {
      sourceInfo_ = describe(plan.source, 8, SampleType::UInt8, 1, {0});
      sourceClut_ = Clut(describe(plan.source, 8, SampleType::UInt8, 3, {0, 1, 2}), sourcePalette);
      sourceStride_ = sourcePlace_.possible ? sourcePlace_.stride : width;
    } else {
      const int type = floats ? SampleType::Float32 : SampleType::UInt8;
      const bool here = sourcePlace_.possible;
      sourceInfo_ = describe(plan.source, plan.describedBits, type, here ? sourcePlace_.step : source.channels,
                             here ? sourcePlace_.offsets : firstOffsets(source.channels));
      sourceStride_ = here ? sourcePlace_.stride : width * source.channels * (floats ? 4 : 1);
    }

    destinationPlace_ = inPlace(destination, plan.indexedOutput);
    if (plan.indexedOutput) {
      destinationInfo_ = describe(Space::RGB, 8, SampleType::UInt8, 1, {0});
      destinationClut_ = Clut(describe(Space::RGB, 8, SampleType::UInt8, 3, {0, 1, 2}), outputPalette);
      destinationStride_ = destinationPlace_.possible ? destinationPlace_.stride : width;
    } else {
      const bool here = destinationPlace_.possible;
      destinationInfo_ =
          describe(plan.destination, 8, SampleType::UInt8, here ? destinationPlace_.step : destination.channels,
                   here ? destinationPlace_.offsets : firstOffsets(destination.channels));
      destinationStride_ = here ? destinationPlace_.stride : width * destination.channels;
    }
    intermediateInfo_ = describe(Space::RGB, 8, SampleType::UInt8, 3, {0, 1, 2});

    const bool buffered = !sourcePlace_.possible || !destinationPlace_.possible || plan.steps.size() > 1;
    chunkRows_ = buffered ? std::max(1, kChunkPixels / width) : INT_MAX;
  }

  void convertRows(int first, int rows, Scratch& scratch) const {
    const int end = first + rows;
    for (int y = first, n = 0; y < end; y += n) {
      n = std::min(chunkRows_, end - y);
      // Rows that lie upside down in memory are read from the lowest up, the order the processor
      // fetches ahead in; the destination's rows follow in reverse.
      const bool reversed = sourcePlace_.possible && source_.rowStride < 0;
      const void* from =
          sourcePlace_.possible ? sampleAt(source_, reversed ? y + n - 1 : y, 0, 0) : gather(y, n, scratch);
      const int fromStride = reversed ? -sourceStride_ : sourceStride_;
      unsigned char* to = const_cast<unsigned char*>(sampleAt(destination_, y, 0, 0));
      if (!destinationPlace_.possible) {
        scratch.output.resize(static_cast<std::size_t>(n) * destination_.width * destination_.channels);
        to = scratch.output.data();
      }
      runSteps(from, fromStride, to, n, reversed, scratch);
      if (!destinationPlace_.possible) scatter(y, n, scratch.output.data());
    }
  }

 private:
  const ConversionPlan& plan_;
  const StridedImage source_;
  const StridedImage destination_;
  InPlace sourcePlace_;
  InPlace destinationPlace_;
  ImageBufferInfo sourceInfo_;
  ImageBufferInfo destinationInfo_;
  ImageBufferInfo intermediateInfo_;
  int sourceStride_ = 0;
  int destinationStride_ = 0;
  Clut sourceClut_;
  Clut destinationClut_;
  int chunkRows_ = 1;

  // Rows y .. y + n - 1 of the source, interleaved, as the plug-in reads them.
  const void* gather(int y, int n, Scratch& scratch) const {
    const StridedImage& s = source_;
    const std::size_t count = static_cast<std::size_t>(n) * s.width * s.channels;
    if (!plan_.floatSamples) {
      scratch.bytes.resize(count);
      unsigned char* to = scratch.bytes.data();
      for (int r = 0; r < n; ++r)
        for (int x = 0; x < s.width; ++x)
          for (int k = 0; k < s.channels; ++k) *to++ = *sampleAt(s, y + r, x, k);
      return scratch.bytes.data();
    }
    scratch.floats.resize(count);
    float* to = scratch.floats.data();
    for (int r = 0; r < n; ++r) {
      for (int x = 0; x < s.width; ++x) {
        for (int k = 0; k < s.channels; ++k) {
          const unsigned char* at = sampleAt(s, y + r, x, k);
          if (s.samples == Samples::UInt16) {
            std::uint16_t v;
            std::memcpy(&v, at, sizeof v);
            *to++ = plan_.divideBy257 ? static_cast<float>(v / 257.0) : static_cast<float>(v);
          } else {
            float v;  // bit for bit, NaN payloads included, unless normalised
            std::memcpy(&v, at, sizeof v);
            *to++ = plan_.normalised ? static_cast<float>(v * 255.0) : v;
          }
        }
      }
    }
    return scratch.floats.data();
  }

  void scatter(int y, int n, const unsigned char* from) const {
    const StridedImage& d = destination_;
    for (int r = 0; r < n; ++r)
      for (int x = 0; x < d.width; ++x)
        for (int k = 0; k < d.channels; ++k) *const_cast<unsigned char*>(sampleAt(d, y + r, x, k)) = *from++;
  }

  // `to` and the destination stride are for rows in order; `reversed` says the source's rows come
  // last first, so the first step writes its rows from the last up.
  void runSteps(const void* from, int fromStride, unsigned char* to, int rows, bool reversed, Scratch& scratch) const {
    const int width = source_.width;
    const int between = width * 3;
    if (plan_.steps.size() > 1) scratch.intermediate.resize(static_cast<std::size_t>(rows) * between);
    unsigned char* intermediate = scratch.intermediate.data();
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
      const Host::ConversionStep& step = plan_.steps[i];
      const bool first = i == 0;
      const bool last = i + 1 == plan_.steps.size();
      const bool backwards = first && reversed;
      unsigned char* target = last ? to : intermediate;
      int targetStride = last ? destinationStride_ : between;
      if (backwards) {
        target += static_cast<std::ptrdiff_t>(rows - 1) * targetStride;
        targetStride = -targetStride;
      }
      const ImageBufferInfo& fromInfo = first ? sourceInfo_ : intermediateInfo_;
      const ImageBufferInfo& toInfo = last ? destinationInfo_ : intermediateInfo_;
      std::unique_ptr<ImageTransformer> transformer(step.factory->createTransformer(toInfo, fromInfo));
      if (!transformer) throw HostError("the plug-in refused the conversion " + step.name);
      try {
        if (first)
          transformer->setSource(from, {width, rows}, fromStride, fromInfo);
        else
          transformer->setSource(intermediate, {width, rows}, between, fromInfo);
        if (first && plan_.indexedSource) transformer->setSourceClut(sourceClut_);
        transformer->setDestination(target, {width, rows}, targetStride, toInfo);
        if (last && plan_.indexedOutput) transformer->setDestinationClut(destinationClut_);
        if (first && plan_.width) transformer->setSourceRangeWidth(*plan_.width);
        if (first && plan_.center) transformer->setSourceRangeCenter(*plan_.center);
        transformer->transform();
      } catch (const Vornax::Exception& e) {
        throw HostError(std::string("conversion failed: ") + (e.what() ? e.what() : "null pointer"));
      }
    }
  }
};

}  // namespace

const unsigned char* StridedImage::low() const {
  std::ptrdiff_t offset = 0;
  for (const auto& [n, stride] :
       {std::pair<long, std::ptrdiff_t>{height, rowStride}, {width, pixelStride}, {channels, channelStride}})
    if (n > 0 && stride < 0) offset += (n - 1) * stride;
  return data + offset;
}

const unsigned char* StridedImage::high() const {
  std::ptrdiff_t offset = elementSize();
  for (const auto& [n, stride] :
       {std::pair<long, std::ptrdiff_t>{height, rowStride}, {width, pixelStride}, {channels, channelStride}})
    if (n > 0 && stride > 0) offset += (n - 1) * stride;
  return data + offset;
}

bool StridedImage::sameLayout(const StridedImage& other) const {
  const StridedImage a = walkable(*this), b = walkable(other);
  return a.data == b.data && a.samples == b.samples && a.height == b.height && a.width == b.width &&
         a.channels == b.channels && a.rowStride == b.rowStride && a.pixelStride == b.pixelStride &&
         a.channelStride == b.channelStride;
}

Host::ImageHeader headerOf(const StridedImage& image, Space source, const std::vector<std::uint8_t>* palette) {
  Host::ImageHeader header;
  header.width = image.width;
  header.height = image.height;
  if (palette) {
    header.model = Host::ColorModel::Palette;
    header.samples = 1;
    header.palette = *palette;
  } else {
    header.model = Host::modelOf(source);
    header.samples = image.channels;
  }
  switch (image.samples) {
    case Samples::UInt8:
      header.format = Host::SampleFormat::UInt8;
      header.bits = 8;
      break;
    case Samples::UInt16:
      header.format = Host::SampleFormat::UInt16;
      header.bits = 16;
      break;
    case Samples::Float32:
      header.format = Host::SampleFormat::Float32;
      header.bits = 32;
      break;
  }
  return header;
}

SampleStatistics gatherStatistics(const StridedImage& image, bool untilOutsideUnit, int threads) {
  SampleStatistics statistics;
  if (image.samples != Samples::Float32 || image.pixels() == 0) return statistics;
  const Bands bands = bandsFor(image, threads);
  std::vector<SampleStatistics> parts(static_cast<std::size_t>(bands.count));
  forEachBand(image.height, bands, [&](int band, int first, int rows) {
    SampleStatistics& part = parts[static_cast<std::size_t>(band)];
    for (int y = first; y < first + rows; ++y) {
      for (int x = 0; x < image.width; ++x) {
        for (int k = 0; k < image.channels; ++k) {
          float v;
          std::memcpy(&v, sampleAt(image, y, x, k), sizeof v);
          part.add(v);
        }
      }
      if (untilOutsideUnit && !part.normalised) return;
    }
  });
  for (const SampleStatistics& part : parts) statistics.merge(part);
  return statistics;
}

void checkIndices(const StridedImage& indices, std::size_t entries, int threads) {
  if (indices.pixels() == 0) return;
  Host::ImageHeader header;
  header.model = Host::ColorModel::Palette;
  header.samples = 1;
  header.palette.assign(entries * 3, 0);
  const bool rowsInPlace = indices.pixelStride == 1 || indices.width == 1;
  forEachBand(indices.height, bandsFor(indices, threads), [&](int, int first, int rows) {
    std::vector<std::uint8_t> row(rowsInPlace ? 0 : static_cast<std::size_t>(indices.width));
    for (int y = first; y < first + rows; ++y) {
      const std::uint8_t* samples = sampleAt(indices, y, 0, 0);
      if (!rowsInPlace) {
        for (int x = 0; x < indices.width; ++x) row[static_cast<std::size_t>(x)] = *sampleAt(indices, y, x, 0);
        samples = row.data();
      }
      Host::checkPaletteIndices(header, samples, static_cast<std::size_t>(indices.width));
    }
  });
}

void convertImage(const ConversionPlan& plan, const StridedImage& source, const StridedImage& destination,
                  const std::vector<std::uint8_t>& sourcePalette, const std::vector<std::uint8_t>& outputPalette,
                  int threads) {
  if (source.pixels() == 0) return;
  if (plan.indexedSource) checkIndices(source, sourcePalette.size() / 3, threads);
  const Conversion conversion(plan, walkable(source), walkable(destination), sourcePalette, outputPalette);
  forEachBand(source.height, bandsFor(source, threads), [&](int, int first, int rows) {
    Scratch scratch;
    conversion.convertRows(first, rows, scratch);
  });
}

}  // namespace Python
}  // namespace Vornax
