// The TIFF reader and writer a band at a time: every band split, order and thread count gives the
// same samples and the same bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <thread>

#include "host/ExampleImages.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file in memory with a descriptor, as the writer takes.
struct MemoryFd {
  // Without MFD_ALLOW_SEALING the file would start with further seals forbidden, and the
  // F_SEAL_GROW that WriteFailuresSayWhy adds would be refused.
  int fd = memfd_create("tiff-stream-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  MemoryFd() = default;
  // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
  // the number had been given to another file.
  MemoryFd(const MemoryFd&) = delete;
  MemoryFd& operator=(const MemoryFd&) = delete;
  ~MemoryFd() { close(fd); }
  // Takes the size from fstat and reads with pread from offset 0, so the result does not depend on
  // where a writer left the file position, and reading does not move it.
  Bytes bytes() const {
    struct stat info {};
    fstat(fd, &info);
    Bytes contents(static_cast<std::size_t>(info.st_size));
    EXPECT_EQ(pread(fd, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
    return contents;
  }
};

// Runs body(i) for i in [0, count) on `threads` threads, each taking the next index; rethrows the
// first failure.
template <typename Body>
void onThreads(int threads, std::size_t count, Body body) {
  // Each next++ hands out an index once. Every worker steps past count by one before it stops, so
  // the counter ends at count plus the number of threads. With one thread the indices come in
  // ascending order, which the reversed writes rely on.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      // A body that throws does not end the loop: the worker takes the next index, and only the
      // first exception is kept. An exception that left the thread function would terminate the
      // process.
      for (std::size_t i; (i = next++) < count;) {
        try {
          body(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(failureMutex);
          if (!failure) failure = std::current_exception();
        }
      }
    });
  // The joins must come before the rethrow, as the workers hold references to the locals here.
  // After them failure can be read without the mutex.
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

// Smooth ramps with a little noise, as the writer takes them: 8-bit, interleaved. Wide enough for
// several strips of 64 KiB whatever the samples per pixel.
Image outputImage(ColorModel model, bool alpha, int width = 1000, int height = 150) {
  Image image = blankImage(width, height, model, alpha);
  // The seed is fixed, so each call with the same arguments gives the same image, which comparing
  // files byte by byte needs.
  std::uint32_t noise = 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < image.samples; ++k) {
        // Unsigned arithmetic wraps, as this generator needs. Only the top two bits are used
        // below, so the noise adds 0 to 3. The factor k + 1 gives each channel its own slope down
        // the image, so swapped channels would not compare equal.
        noise = noise * 1664525u + 1013904223u;
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * image.samples + k;
        image.data[at] = model == ColorModel::Palette ? static_cast<std::uint8_t>((x / 7 + y / 5) % 200)
                                                      : static_cast<std::uint8_t>(x / 5 + y * (k + 1) + (noise >> 30));
      }
  // The indices above stay below 200, so 200 entries cover them. That leaves the palette short of
  // the 256 entries a file stores, which the read-back test allows for.
  if (model == ColorModel::Palette)
    for (int e = 0; e < 200; ++e)
      image.palette.insert(image.palette.end(), {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e),
                                                 static_cast<std::uint8_t>(e * 7)});
  return image;
}

// Writes `image` in bands of `stripsPerBand` strips (0: one band), encoded in the order given
// (reversed, or on several threads), written in row order.
Bytes writeStreamed(const Image& image, const WriteOptions& options, int stripsPerBand = 0, bool reverse = false,
                    int threads = 1) {
  MemoryFd file;
  std::unique_ptr<ImageWriter> writer = createTiffWriter(file.fd, image, options);
  // A band has to start and end on a strip boundary, or encode refuses it, so its height is a
  // multiple of rowsPerPiece(). For gray at 1000x150 a strip has 65 rows: two strips a band give
  // bands at rows 0 and 130, the second cut to 20 rows by the min below.
  const int bandRows = stripsPerBand ? stripsPerBand * writer->rowsPerPiece() : image.height;
  std::vector<int> firsts;
  for (int row = 0; row < image.height; row += bandRows) firsts.push_back(row);
  // This may run on several threads at once against the one writer, each call with its own output
  // band. Calls to write stay on the calling thread.
  auto encode = [&](std::size_t band, EncodedBand& out) {
    const int first = firsts[band];
    writer->encode(first, std::min(bandRows, image.height - first), image.data.data() + image.rowsBytes(first), nullptr,
                   out);
  };
  if (!reverse && threads == 1) {
    // Each encode has to replace what the band held before. Bytes left over from the previous band
    // would end up in the file and make it differ from the one written as a single band.
    EncodedBand reused;  // as a pipeline keeps its buffers
    for (std::size_t band = 0; band < firsts.size(); ++band) {
      encode(band, reused);
      writer->write(reused);
    }
  } else {
    // One slot for each band, sized before the threads start: workers fill different elements and
    // nothing reallocates, so no lock is needed.
    std::vector<EncodedBand> bands(firsts.size());
    onThreads(threads, bands.size(), [&](std::size_t i) {
      // With 4 bands, i = 0 encodes band 3 and i = 3 encodes band 0. The result still goes to the
      // band's own slot, so the loop below writes in row order whatever order the encoding took.
      const std::size_t band = reverse ? bands.size() - 1 - i : i;
      encode(band, bands[band]);
    });
    for (const EncodedBand& band : bands) writer->write(band);
  }
  // The file is complete only after finish(), so its bytes are fetched after it.
  writer->finish();
  return file.bytes();
}

// Asks libtiff itself, not the reader under test, which predictor the file names. A file that
// libtiff cannot open gives 0, which is neither PREDICTOR_NONE nor PREDICTOR_HORIZONTAL, so the
// callers' comparisons fail.
std::uint16_t predictorTag(const Bytes& file) {
  MemoryFd copy;
  EXPECT_EQ(pwrite(copy.fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
  // TIFFClose closes the descriptor it was given, so it gets a duplicate and MemoryFd still closes
  // its own. pwrite left the file offset at 0.
  TIFF* tif = TIFFFdOpen(dup(copy.fd), "predictor", "r");
  if (!tif) return 0;
  // Only the codecs that difference know the tag.
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFClose(tif);
  return predictor;
}

// The words are the ones the reader puts at the end of its layout text, so they are part of the
// expected values and not just trace output.
const char* compressionWord(Compression c) {
  switch (c) {
    case Compression::None:
      return "uncompressed";
    case Compression::Deflate:
      return "deflate";
    case Compression::LZW:
      return "lzw";
    case Compression::Zstd:
      return "zstd";
  }
  return "";
}

TEST(TiffWriterTest, EveryModelCompressionAndPredictorReadsBack) {
  struct Model {
    ColorModel model;
    bool alpha;
  };
  for (const Model m :
       {Model{ColorModel::Gray, false}, Model{ColorModel::Gray, true}, Model{ColorModel::RGB, false},
        Model{ColorModel::RGB, true}, Model{ColorModel::CMYK, false}, Model{ColorModel::Palette, false}}) {
    const Image image = outputImage(m.model, m.alpha);
    // An unset predictor leaves the choice to the writer, false turns it off. Over six models and
    // four compressions that makes 48 files.
    for (const Compression compression : {Compression::None, Compression::Deflate, Compression::LZW, Compression::Zstd})
      for (const std::optional<bool> predictor : {std::optional<bool>{}, std::optional<bool>{false}}) {
        SCOPED_TRACE(::testing::Message()
                     << modelName(m.model) << (m.alpha ? "+alpha " : " ") << compressionWord(compression)
                     << " predictor " << (predictor ? "off" : "default"));
        WriteOptions options;
        options.compression = compression;
        options.predictor = predictor;
        const Bytes file = writeStreamed(image, options, 2);
        const Image read = readTiff(file);
        EXPECT_EQ(read.width, image.width);
        EXPECT_EQ(read.height, image.height);
        EXPECT_EQ(read.model, image.model);
        EXPECT_EQ(read.samples, image.samples);
        EXPECT_EQ(read.alpha, image.alpha);
        EXPECT_EQ(read.bits, 8);
        EXPECT_FALSE(read.planar);
        EXPECT_EQ(read.data, image.data);
        if (m.model == ColorModel::Palette) {
          Bytes padded = image.palette;
          // 768 is 256 entries of 3 bytes. The image supplies 600 of them, and the other 168 must
          // read back as zero.
          padded.resize(768, 0);  // a colour map has 2^bits entries
          EXPECT_EQ(read.palette, padded);
        }
        // Left to choose, the writer differences compressed samples but not palette indices, and
        // an uncompressed file has no predictor at all.
        const bool differenced = !predictor && compression != Compression::None && m.model != ColorModel::Palette;
        EXPECT_EQ(predictorTag(file), differenced ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);

        std::unique_ptr<ImageReader> reader = openTiff(ByteSource::fromMemory(file.data(), file.size()));
        EXPECT_EQ(reader->compression(), compression);
        // As many whole rows as fit in 64 KiB: at width 1000 that is 65 for one sample, 32 for
        // two, 21 for three and 16 for four. The clamp keeps at least one row when a single row is
        // larger, and no more rows than the image has.
        const int rowsPerStrip = std::clamp(65536 / (image.width * image.samples), 1, image.height);
        EXPECT_EQ(reader->rowsPerBlock(), rowsPerStrip);
        EXPECT_EQ(reader->header().layout,
                  "contiguous, strips of " + std::to_string(rowsPerStrip) + " rows, " + compressionWord(compression));
      }
  }
}

TEST(TiffWriterTest, DefaultsToDeflateWithThePredictor) {
  // Empty options leave compression and predictor unset, so both come from the writer's defaults.
  const Bytes file = writeStreamed(outputImage(ColorModel::RGB, false), {});
  EXPECT_EQ(openTiff(ByteSource::fromMemory(file.data(), file.size()))->compression(), Compression::Deflate);
  EXPECT_EQ(predictorTag(file), PREDICTOR_HORIZONTAL);
}

TEST(TiffWriterTest, SameBytesForEveryBandSplitOrderAndThreadCount) {
  struct Case {
    // Set from __LINE__, so that a failure names the table row it came from.
    int line;
    ColorModel model;
    bool alpha;
    Compression compression;
    bool predictor;
  };
  for (const Case& c : {Case{__LINE__, ColorModel::RGB, true, Compression::Deflate, true},
                        Case{__LINE__, ColorModel::Gray, false, Compression::Deflate, false},
                        Case{__LINE__, ColorModel::CMYK, false, Compression::Zstd, true},
                        Case{__LINE__, ColorModel::RGB, false, Compression::LZW, true},
                        Case{__LINE__, ColorModel::Palette, false, Compression::None, false}}) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const Image image = outputImage(c.model, c.alpha);
    WriteOptions options;
    options.compression = c.compression;
    options.predictor = c.predictor;
    // One band holding the whole image is the reference for the comparisons below. It is read back
    // first, since files that are all wrong in the same way would still be equal.
    const Bytes whole = writeStreamed(image, options);
    EXPECT_EQ(readTiff(whole).data, image.data);
    // RGB with alpha has 16 rows a strip, so 150 rows make 10 strips, the last of 6 rows. Three
    // strips a band then give 4 bands, the last holding just that short strip, so uneven splits
    // are covered too.
    for (const int strips : {1, 2, 3}) {
      EXPECT_EQ(writeStreamed(image, options, strips), whole) << strips << " strips a band";
      EXPECT_EQ(writeStreamed(image, options, strips, true), whole) << strips << " strips a band, last first";
      EXPECT_EQ(writeStreamed(image, options, strips, false, 4), whole) << strips << " strips a band, 4 threads";
    }
  }
}

TEST(TiffWriterTest, BigTiffWhenAskedOrWhenTheFileCouldPassFourGigabytes) {
  const Image image = outputImage(ColorModel::RGB, true);
  WriteOptions options;
  options.bigTiff = true;
  const Bytes file = writeStreamed(image, options, 3, false, 3);
  ASSERT_GE(file.size(), 4u);
  // Byte 2 is the low byte of the version because the file is little-endian. A classic TIFF has 42
  // there.
  EXPECT_EQ(file[2], 43);  // BigTIFF's version
  EXPECT_EQ(readTiff(file).data, image.data);
  EXPECT_EQ(writeStreamed(image, {})[2], 42);

  // Chosen at open from the header alone: 4 GiB of samples that might not compress.
  struct Case {
    int line;
    int height;
    std::optional<Compression> compression;
    int version;
  };
  // 65536 x 16384 pixels of 4 samples are exactly 2^32 bytes, so the limit itself already selects
  // BigTIFF, also with the default compression. Half the height gives 2 GiB and stays classic.
  for (const Case& c : {Case{__LINE__, 16384, Compression::None, 43}, Case{__LINE__, 16384, std::nullopt, 43},
                        Case{__LINE__, 8192, Compression::Deflate, 42}, Case{__LINE__, 8192, Compression::LZW, 42}}) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // Only a header is passed, so no memory for the samples is needed.
    ImageHeader huge;
    huge.width = 65536;
    huge.height = c.height;
    huge.samples = 4;
    huge.alpha = true;
    MemoryFd fd;
    WriteOptions chosen;
    chosen.compression = c.compression;
    { createTiffWriter(fd.fd, huge, chosen); }  // given up unfinished
    // The writer is destroyed by now without a single band, yet the file header is there to check:
    // the version is settled when the writer is created.
    const Bytes head = fd.bytes();
    ASSERT_GE(head.size(), 4u);
    EXPECT_EQ(head[2], c.version);
  }
}

TEST(TiffWriterTest, WriteFailuresSayWhy) {
  const Image image = outputImage(ColorModel::RGB, false);
  // Runs a complete write and returns the error text. Creation is inside the try as well, since
  // the failure may show at any step. The fixed text for success makes a missing failure readable
  // in the test output.
  auto failure = [&](int fd) -> std::string {
    try {
      std::unique_ptr<ImageWriter> writer = createTiffWriter(fd, image, {});
      EncodedBand band;
      writer->encode(0, image.height, image.data.data(), nullptr, band);
      writer->write(band);
      writer->finish();
    } catch (const HostError& e) {
      return e.what();
    }
    return "no failure";
  };
  // Each write to /dev/full fails with ENOSPC, whose system text the message must carry.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(failure(full), "cannot write: No space left on device");
  close(full);
  // Room for the header, not for the strips.
  MemoryFd sealed;
  // The size has to be set before the seal, which forbids growth from then on. Writes within these
  // 16 bytes succeed, and one that reaches beyond them fails with EPERM.
  ASSERT_EQ(ftruncate(sealed.fd, 16), 0);
  ASSERT_EQ(fcntl(sealed.fd, F_ADD_SEALS, F_SEAL_GROW), 0);
  EXPECT_EQ(failure(sealed.fd), "cannot write: Operation not permitted");
}

TEST(TiffWriterTest, RefusesWhatItCannotWrite) {
  WriteOptions level;
  // One above zlib's highest level.
  level.level = 10;
  Image palette = outputImage(ColorModel::Palette, false, 8, 8);
  // 257 entries, one more than an 8-bit index can reach.
  palette.palette.resize(std::size_t{257} * 3);
  Image sixteen = outputImage(ColorModel::Gray, false, 8, 8);
  // Only the description changes and the data stays 8-bit: the refusal has to come from the header
  // when the writer is created, before any samples are seen.
  sixteen.format = SampleFormat::UInt16;
  sixteen.bits = 16;
  MemoryFd fd;
  EXPECT_THROW(createTiffWriter(fd.fd, outputImage(ColorModel::Gray, false, 8, 8), level), HostError);
  EXPECT_THROW(createTiffWriter(fd.fd, palette, {}), HostError);
  EXPECT_THROW(createTiffWriter(fd.fd, sixteen, {}), HostError);
  const Image image = outputImage(ColorModel::Gray, false);  // strips of 65 rows
  std::unique_ptr<ImageWriter> writer = createTiffWriter(fd.fd, image, {});
  EncodedBand band;
  // Rows 1 to 65 are as many as a strip holds but start inside one. The next call starts correctly
  // but stops one row short of the strip's end, which only the last band of an image may do.
  EXPECT_THROW(writer->encode(1, 65, image.data.data(), nullptr, band), HostError);
  EXPECT_THROW(writer->encode(0, 64, image.data.data(), nullptr, band), HostError);
  // The two refused calls leave the writer usable. This band covers 65 of the 150 rows, so
  // finish() has to refuse the file.
  writer->encode(0, 65, image.data.data(), nullptr, band);
  writer->write(band);
  EXPECT_THROW(writer->finish(), HostError);  // rows missing
}

// Samples of every depth, different in every position, as CodecTest makes them.
Image inputImage(ColorModel model, int samples, SampleFormat format, int bits, bool planar, bool alpha) {
  Image image;
  image.width = 37;  // not a multiple of the 16-pixel tiles, nor of 8
  image.height = 45;
  image.model = model;
  image.samples = samples;
  image.alpha = alpha;
  image.format = format;
  image.bits = bits;
  image.planar = planar;
  // Elements are samples, not file bytes: a sample of fewer than 8 bits takes a whole byte in
  // memory and is packed only in the file.
  const std::size_t count = image.elementCount();
  image.data.resize(count * image.elementSize());
  for (std::size_t i = 0; i < count; ++i) {
    // The product is cut to its low 32 bits. The multiplier is odd, so different positions give
    // different values of v, though the narrower samples made from it repeat. For i = 1, v is
    // 0x9E3779B1: the 8-bit sample is 0x9E and the 16-bit one 0x9E37.
    const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u);
    if (format == SampleFormat::UInt8) {
      // Below 8 bits the sample has to stay within its depth: 4 bits give 0 to 15.
      image.data[i] = static_cast<std::uint8_t>(bits < 8 ? v % (1u << bits) : v >> 24);
    } else if (format == SampleFormat::UInt16) {
      const auto s = static_cast<std::uint16_t>(v >> 16);
      std::memcpy(image.data.data() + 2 * i, &s, 2);
    } else {
      // Read as signed, the values run from about -2147 to 2147 with fractions, so sign and
      // exponent are exercised. All are finite.
      const float f = static_cast<float>(static_cast<std::int32_t>(v)) / 1e6f;
      std::memcpy(image.data.data() + 4 * i, &f, 4);
    }
  }
  // Exactly 2^bits entries, 4 for the 2-bit case, so every index has a colour.
  if (model == ColorModel::Palette)
    for (int e = 0; e < (1 << bits); ++e)
      image.palette.insert(image.palette.end(), {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e),
                                                 static_cast<std::uint8_t>(e * 3)});
  return image;
}

// Reads bands of `bandRows` rows in a shuffled order on `threads` threads, and puts them together
// in the whole image's layout.
SampleBuffer readInBands(ImageReader& reader, int bandRows, int threads) {
  // The reader is shared by all the workers, so with more than one thread it must allow random
  // access and concurrent readRows calls. A sequential reader needs one thread and a single band.
  const ImageHeader& h = reader.header();
  std::vector<int> firsts;
  for (int row = 0; row < h.height; row += bandRows) firsts.push_back(row);
  // The seed is the band height, so a failing order comes back on the next run.
  std::shuffle(firsts.begin(), firsts.end(), std::mt19937(static_cast<unsigned>(bandRows)));
  SampleBuffer whole(h.rowsBytes(h.height));
  // Planar data holds one plane after another, in the whole image and within each band. Contiguous
  // data is treated as a single plane.
  const int planes = h.planar ? h.samples : 1;
  const std::size_t planeBytes = h.rowsBytes(h.height) / planes;
  onThreads(threads, firsts.size(), [&](std::size_t i) {
    const int first = firsts[i], rows = std::min(bandRows, h.height - first);
    SampleBuffer band(h.rowsBytes(rows));
    reader.readRows(first, rows, band.data());
    // Each plane of the band goes to its own place in the image. With two 8-bit planes of 37x45, a
    // band of 7 rows from row 7 has 259 bytes a plane, and its second plane goes to 1665 + 259 =
    // 1924. Bands do not overlap, so the threads need no lock.
    const std::size_t bandPlane = band.size() / planes;
    for (int p = 0; p < planes; ++p)
      std::memcpy(whole.data() + p * planeBytes + h.rowsBytes(first) / planes, band.data() + p * bandPlane, bandPlane);
  });
  return whole;
}

TEST(TiffReaderTest, BandsInAnyOrderOnManyThreadsMakeTheWholeImage) {
  using F = SampleFormat;
  using M = ColorModel;
  struct Case {
    int line;
    M model;
    int samples;
    F format;
    int bits;
    bool planar;
    bool alpha;
    bool tiled;
    bool deflate;
    bool bigEndian;
    std::optional<Compression> compression;
    const char* layout;
  };
  const auto none = Compression::None, deflate = Compression::Deflate;
  for (const Case& c : {
           Case{__LINE__, M::RGB, 3, F::UInt8, 8, false, false, false, true, false, deflate,
                "contiguous, strips of 5 rows, deflate"},
           Case{__LINE__, M::RGB, 4, F::UInt8, 8, false, true, true, false, false, none,
                "contiguous, tiles of 16x16, uncompressed"},
           Case{__LINE__, M::Gray, 2, F::UInt8, 8, true, true, false, true, false, deflate,
                "planar, strips of 5 rows, deflate"},
           Case{__LINE__, M::CMYK, 5, F::UInt16, 16, true, true, true, true, true, deflate,
                "planar, tiles of 16x16, deflate"},
           Case{__LINE__, M::Gray, 1, F::UInt8, 1, false, false, false, false, false, none,
                "contiguous, strips of 5 rows, uncompressed"},
           Case{__LINE__, M::RGB, 3, F::UInt8, 4, true, false, true, false, false, none,
                "planar, tiles of 16x16, uncompressed"},
           Case{__LINE__, M::Palette, 1, F::UInt8, 2, false, false, true, true, true, deflate,
                "contiguous, tiles of 16x16, deflate"},
           Case{__LINE__, M::Gray, 1, F::UInt16, 16, false, false, false, false, true, none,
                "contiguous, strips of 5 rows, uncompressed"},
           Case{__LINE__, M::RGB, 3, F::Float32, 32, false, false, false, true, false, deflate,
                "contiguous, strips of 5 rows, deflate"},
           Case{__LINE__, M::Gray, 1, F::Float32, 32, false, false, true, false, true, none,
                "contiguous, tiles of 16x16, uncompressed"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const Image image = inputImage(c.model, c.samples, c.format, c.bits, c.planar, c.alpha);
    TiffWriteOptions options;
    options.tiled = c.tiled;
    options.deflate = c.deflate;
    options.bigEndian = c.bigEndian;
    // Bands of 16 rows match the tiles but not these strips: rows 0 to 15 take three whole strips
    // and one row of the fourth, which the band from row 16 needs as well, perhaps on another
    // thread at the same time.
    options.rowsPerStrip = 5;
    const Bytes file = writeTiff(image, options);
    // One reader serves all four band heights, so each later pass starts with whatever state the
    // earlier ones left in it.
    std::unique_ptr<ImageReader> reader = openTiff(ByteSource::fromMemory(file.data(), file.size()));
    EXPECT_TRUE(reader->randomAccess());
    EXPECT_EQ(reader->rowsPerBlock(), c.tiled ? 16 : 5);
    EXPECT_EQ(reader->compression(), c.compression);
    EXPECT_EQ(reader->header().layout, c.layout);
    EXPECT_EQ(reader->header().planar, c.planar);
    // Whole blocks, blocks cut in two, single rows, and the whole image.
    for (const int bandRows : {16, 7, 1, image.height})
      EXPECT_EQ(readInBands(*reader, bandRows, 4), image.data) << "bands of " << bandRows << " rows";
  }
}

TEST(TiffReaderTest, ReportsEachWarningOnceAndKeepsThoseOfAFailure) {
  // An unknown tag in place of SampleFormat (the directory's last entry): libtiff warns, every
  // handle that opens the file, and reads on.
  Bytes file = writeTiff(inputImage(ColorModel::Gray, 1, SampleFormat::UInt8, 8, false, false), {});
  // Bytes 4 to 7 of a little-endian TIFF hold the offset of its first directory. That starts with
  // a 16-bit entry count, followed by entries of 12 bytes that each begin with their tag.
  const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::size_t>(file[7]) << 24;
  const std::size_t entries = file[ifd] | file[ifd + 1] << 8;
  const std::size_t last = ifd + 2 + 12 * (entries - 1);
  // Stops the test if the last entry is another tag, since the patch would then damage something
  // the image needs. Without SampleFormat the samples count as unsigned integers, which these are.
  ASSERT_EQ(file[last] | file[last + 1] << 8, 339);
  // Low byte first: 0xFDE8 is 65000. Tags must ascend within a directory, and a larger number in
  // the last entry keeps that order.
  file[last] = 0xE8;
  file[last + 1] = 0xFD;  // 65000
  std::unique_ptr<ImageReader> reader = openTiff(ByteSource::fromMemory(file.data(), file.size()));
  EXPECT_EQ(readInBands(*reader, 1, 4).size(), 37u * 45u);
  // Taken after all the bands are read, so it would also show repeats from handles opened during
  // the reading.
  const std::vector<std::string> warnings = reader->takeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("65000"), std::string::npos) << warnings[0];

  // Strips of a 60000x60000 image that a small file cannot hold, whose strip tags libtiff refuses.
  Bytes absurd = writeTiff(blankImage(4, 4, ColorModel::Gray));
  // Tags 256 and 257 are the image's width and length. At one byte a pixel they now claim 3.6 GB,
  // while the file still holds 16 samples.
  patchTiffTag(absurd, 256, 60000);
  patchTiffTag(absurd, 257, 60000);
  // readTiff throws and so returns no image, but it must still have filled this list. Its first
  // entry is needed for the message check below.
  std::vector<std::string> kept;
  EXPECT_THROW(readTiff(absurd, &kept), HostError);
  ASSERT_FALSE(kept.empty());
  try {
    openTiff(ByteSource::fromMemory(absurd.data(), absurd.size()));
    ADD_FAILURE() << "opened";
  } catch (const HostError& e) {
    // Position 0 means that the message starts with this text, the first warning included. What
    // follows it is left open.
    EXPECT_EQ(std::string(e.what()).find("TIFF data is shorter than its image size (" + kept[0]), 0u) << e.what();
  }
}

// Strips that decode to more than 16 MiB are read row by row, in order, on a handle per plane.
TEST(TiffReaderTest, HugeStripsAreReadInOrder) {
  // One plane is 4100 x 4100 = 16,810,000 bytes, just above the 16,777,216 of 16 MiB. Gray with
  // alpha makes two planes.
  Image image = blankImage(4100, 4100, ColorModel::Gray, true);
  image.planar = true;
  // The remainder alone would repeat every 251 bytes and make rows 251 apart equal. The slowly
  // growing quotient shifts them, so a read from the wrong row shows.
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i % 251 + i / 9973);
  TiffWriteOptions options;
  options.deflate = true;
  options.rowsPerStrip = image.height;
  const Bytes file = writeTiff(image, options);
  std::unique_ptr<ImageReader> reader = openTiff(ByteSource::fromMemory(file.data(), file.size()));
  EXPECT_FALSE(reader->randomAccess());
  // With reading row by row, a band may have any number of rows, as long as it starts where the
  // last one ended.
  EXPECT_EQ(reader->rowsPerBlock(), 1);
  EXPECT_EQ(reader->header().layout, "planar, strips of 4100 rows, deflate");
  EXPECT_EQ(readInBands(*reader, image.height, 1), image.data);
  // The first reader has already gone through to the last row, so reading from row 0 takes a new
  // one.
  std::unique_ptr<ImageReader> again = openTiff(ByteSource::fromMemory(file.data(), file.size()));
  SampleBuffer band(again->header().rowsBytes(1000));
  again->readRows(0, 1000, band.data());
  // Row 1000 is next, so skipping to 2000 is refused. The refusal must not move the position, as
  // the following read goes on from row 1000.
  EXPECT_THROW(again->readRows(2000, 1000, band.data()), HostError);
  again->readRows(1000, 1000, band.data());
  const std::ptrdiff_t thousandRows = std::ptrdiff_t{4100} * 1000;  // of one plane
  // The band holds 1000 rows of each plane, 4,100,000 bytes apiece. Only the first plane is
  // compared, with rows 1000 to 1999 of the image.
  EXPECT_TRUE(std::equal(band.begin(), band.begin() + thousandRows, image.data.begin() + thousandRows));
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
