// The PNG reader a band at a time, and the writer's bands: filtered, deflated on any thread in any
// order, joined into one stream that libpng decodes to the rows given.

#include <fcntl.h>
#include <sys/mman.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/ByteSource.h"
#include "host/ImageReader.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gradients on the left, noise on the right, so that every filter wins somewhere.
Image sampleImage(ColorModel model, bool alpha, int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = model;
  image.alpha = alpha;
  // colorChannels() goes by the model, and elementCount() needs the samples, so the fields are
  // filled in this order before the data is sized.
  image.samples = image.colorChannels() + (alpha ? 1 : 0);
  image.data.resize(image.elementCount());
  const int entries = 5;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < image.samples; ++k) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * image.samples + k;
        // A fixed scramble of the element's index, so the noise is the same in every run. Index 1
        // gives 2654435761, whose top byte is 158.
        const std::uint32_t noise = static_cast<std::uint32_t>(i * 2654435761u) >> 24;
        const std::uint32_t v = x < width / 2 ? static_cast<std::uint32_t>(x * 3 + y * 5 + k * 40) : noise;
        // Palette images need indices from 0 to 4: at x = 2, y = 1 the gradient gives 6 + 5 = 11,
        // stored as 1. Other models take the low byte, so the gradient wraps at 256.
        image.data[i] = static_cast<std::uint8_t>(model == ColorModel::Palette ? v % entries : v);
      }
  if (model == ColorModel::Palette) {
    image.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 200, 200};
    // Shorter than the palette on purpose. PNG allows this, and the entries without a value are
    // opaque.
    image.paletteAlpha = {0, 128, 255};
  }
  return image;
}

enum class Order { InOrder, Reverse, Threads };

// The writer's output for bands of `bandRows` rows, encoded in `order`, written in row order.
Bytes writeInBands(const Image& image, const WriteOptions& options, int bandRows, Order order = Order::InOrder) {
  // Closes the descriptor on each way out, including the exception that encode() or write() throws
  // for a bad palette index.
  struct File {
    int fd = memfd_create("png", MFD_CLOEXEC);
    ~File() { close(fd); }
  } file;
  const int fd = file.fd;
  EXPECT_GE(fd, 0);
  // Declared after `file`, so the writer is destroyed before the descriptor is closed.
  const std::unique_ptr<ImageWriter> writer = createPngWriter(fd, image, options);
  // Rounded up: 23 rows in bands of 5 make 27 / 5 = 5 bands, the last with 3 rows.
  const int bands = (image.height + bandRows - 1) / bandRows;
  // Sized before encoding starts, so each band has its own slot. The threads then need no lock,
  // and the vector never moves under them.
  std::vector<EncodedBand> encoded(static_cast<std::size_t>(bands));
  auto encode = [&](int band) {
    const int first = band * bandRows;
    const std::uint8_t* rows = image.data.data() + image.rowsBytes(first);
    // The row above comes from the source image and not from an earlier encode() call, which is
    // what lets bands be encoded in any order. The first band has none and passes null, as does a
    // writer that does not ask for it.
    writer->encode(first, std::min(bandRows, image.height - first), rows,
                   first > 0 && writer->needsRowAbove() ? rows - image.rowsBytes(1) : nullptr, encoded[band]);
  };
  if (order == Order::InOrder) {
    for (int band = 0; band < bands; ++band) encode(band);
  } else if (order == Order::Reverse) {
    for (int band = bands - 1; band >= 0; --band) encode(band);
  } else {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        // fetch_add hands each band number to exactly one thread. A thread stops once the number
        // it draws is past the last band.
        for (int band; (band = next.fetch_add(1)) < bands;) encode(band);
      });
    // After the joins the encoded bands can be read here without further synchronisation.
    for (std::thread& t : threads) t.join();
  }
  // Encoding may run in any order, but the bands go into the file from top to bottom, because they
  // are pieces of one stream.
  for (const EncodedBand& band : encoded) writer->write(band);
  writer->finish();
  // The end position gives the size. pread then takes its own offset, so the position that lseek
  // leaves behind does not matter.
  Bytes bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

struct Chunk {
  std::string type;
  std::size_t offset;  // of its data
  std::size_t length;
};

// Walks the file from chunk to chunk behind the 8-byte signature. A chunk is a 4-byte length, a
// 4-byte type, the data and a 4-byte CRC. IHDR has 13 bytes of data, so its data starts at 16 and
// the next chunk at 8 + 12 + 13 = 33. The lengths are believed as they stand, so this is for
// well-formed files.
std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    // PNG numbers are big-endian. Widening the first byte keeps its shift by 24 out of signed int.
    const std::size_t length = std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    chunks.push_back({std::string(file.data() + at + 4, file.data() + at + 8), at + 8, length});
    at += 12 + length;
  }
  return chunks;
}

// Makes a chunk valid again after its data was changed, so that a test reaches the check behind
// the CRC. The CRC covers the type and the data but not the length, hence the start 4 bytes before
// the data.
void mendCrc(Bytes& file, const Chunk& chunk) {
  const uLong crc = crc32(crc32(0, nullptr, 0), file.data() + chunk.offset - 4, static_cast<uInt>(chunk.length + 4));
  for (int b = 0; b < 4; ++b) file[chunk.offset + chunk.length + b] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
}

// An empty level or filter leaves that choice to the writer.
WriteOptions optionsOf(std::optional<int> level, std::optional<PngFilter> filter) {
  WriteOptions options;
  options.level = level;
  options.pngFilter = filter;
  return options;
}

struct Model {
  const char* name;
  ColorModel model;
  bool alpha;
};

const Model kModels[] = {{"gray", ColorModel::Gray, false},
                         {"gray+alpha", ColorModel::Gray, true},
                         {"rgb", ColorModel::RGB, false},
                         {"rgba", ColorModel::RGB, true},
                         {"palette", ColorModel::Palette, false}};

TEST(PngWriterTest, LibpngDecodesTheRowsWritten) {
  const std::optional<PngFilter> filters[] = {std::nullopt, PngFilter::None, PngFilter::Up, PngFilter::Adaptive};
  for (const Model& m : kModels) {
    // 23 rows do not divide by 5, so a short last band is covered beside single rows and the whole
    // image in one band.
    const Image image = sampleImage(m.model, m.alpha, 37, 23);
    for (const std::optional<PngFilter>& filter : filters)
      for (const std::optional<int> level : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1),
                                             std::optional<int>(6), std::optional<int>(9)})
        for (const int bandRows : {1, 5, image.height}) {
          SCOPED_TRACE(::testing::Message() << m.name << ", filter " << (filter ? static_cast<int>(*filter) : -1)
                                            << ", level " << level.value_or(-1) << ", bands of " << bandRows);
          const Bytes file = writeInBands(image, optionsOf(level, filter), bandRows);
          // libpng's warnings are collected and must be none: a stream that decodes but draws a
          // complaint fails as well.
          std::vector<std::string> warnings;
          const Image read = readPng(file, &warnings);
          EXPECT_EQ(warnings, std::vector<std::string>{});
          EXPECT_EQ(read.model, image.model);
          EXPECT_EQ(read.samples, image.samples);
          EXPECT_EQ(read.alpha, image.alpha);
          EXPECT_EQ(read.bits, 8);
          EXPECT_EQ(read.palette, image.palette);
          EXPECT_EQ(read.paletteAlpha, image.paletteAlpha);
          EXPECT_EQ(read.data, image.data);
          // One IDAT per band, none empty, after the header chunks.
          std::vector<std::string> types;
          for (const Chunk& c : chunksOf(file)) {
            types.push_back(c.type);
            if (c.type == "IDAT") {
              // Holds for single-row bands too, so each band must put out some bytes of its own
              // instead of leaving them to a later one.
              EXPECT_GT(c.length, 0u);
            }
          }
          std::vector<std::string> expected = {"IHDR"};
          // The other alpha models carry alpha as a channel, so a tRNS chunk is expected just
          // beside a palette.
          if (m.model == ColorModel::Palette) expected.insert(expected.end(), {"PLTE", "tRNS"});
          // One name for each band, by the same rounding as in writeInBands: 23 rows give 23, 5 or
          // 1 of them.
          expected.insert(expected.end(), static_cast<std::size_t>((image.height + bandRows - 1) / bandRows), "IDAT");
          expected.push_back("IEND");
          EXPECT_EQ(types, expected);
        }
  }
}

// What zlib itself would write first: the header's FLEVEL follows the level (and the strategy).
TEST(PngWriterTest, ZlibHeaderIsZlibsOwn) {
  const Image image = sampleImage(ColorModel::RGB, false, 16, 4);
  for (int level = 0; level <= 9; ++level)
    for (const PngFilter filter : {PngFilter::None, PngFilter::Up, PngFilter::Adaptive}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", filter " << static_cast<int>(filter));
      const Bytes file = writeInBands(image, optionsOf(level, filter), 2);
      // An RGB image has no PLTE chunk, so the first IDAT comes directly after IHDR. Its first two
      // bytes are the zlib header.
      const Chunk idat = chunksOf(file)[1];
      ASSERT_EQ(idat.type, "IDAT");
      const std::uint8_t cmf = file[idat.offset], flg = file[idat.offset + 1];
      // 0x78 stands for deflate with a 32 KB window, the same window as the 15 bits given to
      // deflateInit2 below.
      EXPECT_EQ(cmf, 0x78);
      // The zlib format asks for the two header bytes, read as one big-endian number, to be a
      // multiple of 31: 0x789C is 30876 = 31 * 996.
      EXPECT_EQ((cmf * 256 + flg) % 31, 0);
      EXPECT_EQ(flg & 0x20, 0) << "no preset dictionary";
      // zlib's own stream at this level, with each strategy the writer may pick.
      bool matched = false;
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
        // Zeroed, so zlib uses its default allocation functions.
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
        // One input byte is enough, since the header depends on the settings and not on the data.
        // 64 bytes of room let a single Z_FINISH call complete the stream.
        std::uint8_t in = 0, out[64];
        z.next_in = &in;
        z.avail_in = 1;
        z.next_out = out;
        z.avail_out = sizeof out;
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        deflateEnd(&z);
        // The strategy matters at the same level: at level 9 the default strategy gives 78 DA,
        // while Huffman-only and RLE give 78 01. The pair must match one of them exactly.
        matched = matched || (out[0] == cmf && out[1] == flg);
      }
      EXPECT_TRUE(matched) << std::hex << int{cmf} << " " << int{flg};
    }
}

TEST(PngWriterTest, SameBytesInAnyEncodingOrder) {
  // 97 rows in bands of 7 make 14 bands, the last with 6 rows. Bands of one row give 97, so six
  // threads have plenty to interleave.
  const Image image = sampleImage(ColorModel::RGB, true, 301, 97);
  for (const std::optional<PngFilter> filter : {std::optional<PngFilter>(), std::optional<PngFilter>(PngFilter::None),
                                                std::optional<PngFilter>(PngFilter::Adaptive)})
    for (const int bandRows : {1, 7}) {
      SCOPED_TRACE(::testing::Message() << "filter " << (filter ? static_cast<int>(*filter) : -1) << ", bands of "
                                        << bandRows);
      const WriteOptions options = optionsOf(std::nullopt, filter);
      const Bytes inOrder = writeInBands(image, options, bandRows, Order::InOrder);
      EXPECT_EQ(writeInBands(image, options, bandRows, Order::Reverse), inOrder);
      EXPECT_EQ(writeInBands(image, options, bandRows, Order::Threads), inOrder);
      // Equal bytes alone could be equally wrong, so the common result is decoded as well.
      EXPECT_EQ(readPng(inOrder).data, image.data);
    }
}

TEST(PngWriterTest, RefusesWhatPngCannotHold) {
  struct Case {
    int line;
    // Each case changes a header that the writer would otherwise accept, so the message can come
    // from that one change.
    std::function<void(ImageHeader&, WriteOptions&)> change;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.model = ColorModel::CMYK, h.samples = 4; },
            "CMYK output needs TIFF"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.format = SampleFormat::UInt16, h.bits = 16; },
            "PNG cannot hold this layout"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.samples = 2; }, "PNG cannot hold this layout"},
           {__LINE__, [](ImageHeader&h, WriteOptions&) { h.model = ColorModel::Palette, h.samples = 1; },
            "PNG palettes hold 1 to 256 RGB entries"},
           {__LINE__, [](ImageHeader&, WriteOptions&o) { o.level = 10; }, "PNG deflate level 10 is not 0 to 9"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // Just the header part of the sample image is kept. An RGB sample has no palette, so the
    // palette case below fails on its missing entries.
    ImageHeader header = sampleImage(ColorModel::RGB, false, 4, 4);
    WriteOptions options;
    c.change(header, options);
    try {
      // The descriptor is -1, so the refusal has to come from the header and the options before
      // anything is written.
      createPngWriter(-1, header, options);
      ADD_FAILURE() << "no refusal";
    } catch (const HostError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An index the palette does not have is refused before it reaches the file.
  Image image = sampleImage(ColorModel::Palette, false, 4, 4);
  // The sample palette has the entries 0 to 4, so 5 is the first index outside it.
  image.data[5] = 5;
  EXPECT_THROW(writeInBands(image, {}, 4), HostError);
}

TEST(PngWriterTest, WriteFailureIsReported) {
  // Writes to this Linux device fail with ENOSPC, like a full disk.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const Image image = sampleImage(ColorModel::Gray, false, 8, 8);
  const std::unique_ptr<ImageWriter> writer = createPngWriter(fd, image, {});
  EncodedBand band;
  // Stands outside the try, like the creation of the writer, so an exception from either fails the
  // test instead of passing for the write error. The image's first band has no row above it, hence
  // the null.
  writer->encode(0, 8, image.data.data(), nullptr, band);
  try {
    writer->write(band);
    ADD_FAILURE() << "no failure";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("cannot write: ") + std::strerror(ENOSPC));
  }
  close(fd);
}

struct ReadCase {
  int line;
  ColorModel model;
  int samples;
  int bits;
  bool alpha;
  bool interlaced;
};

TEST(PngReaderTest, BandsInSequenceMakeTheImage) {
  using M = ColorModel;
  // Covers the bit depths for each model, with interlacing mixed in. 16-bit grey runs both ways,
  // as one model at the deepest setting.
  for (const ReadCase& c : std::vector<ReadCase>{
           {__LINE__, M::Gray, 1, 1, false, false},
           {__LINE__, M::Gray, 1, 2, false, true},
           {__LINE__, M::Gray, 1, 4, false, false},
           {__LINE__, M::Gray, 1, 8, false, true},
           {__LINE__, M::Gray, 1, 16, false, false},
           {__LINE__, M::Gray, 1, 16, false, true},
           {__LINE__, M::Gray, 2, 8, true, false},
           {__LINE__, M::Gray, 2, 16, true, true},
           {__LINE__, M::RGB, 3, 8, false, false},
           {__LINE__, M::RGB, 3, 16, false, true},
           {__LINE__, M::RGB, 4, 8, true, true},
           {__LINE__, M::RGB, 4, 16, true, false},
           {__LINE__, M::Palette, 1, 1, false, true},
           {__LINE__, M::Palette, 1, 2, false, false},
           {__LINE__, M::Palette, 1, 4, false, true},
           {__LINE__, M::Palette, 1, 8, false, false},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    Image image;
    image.width = 21;
    image.height = 13;
    image.model = c.model;
    image.samples = c.samples;
    image.alpha = c.alpha;
    image.bits = c.bits;
    image.format = c.bits == 16 ? SampleFormat::UInt16 : SampleFormat::UInt8;
    image.data.resize(image.rowsBytes(image.height));
    const std::size_t elements = image.elementCount();
    for (std::size_t i = 0; i < elements; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u);
      if (c.bits == 16) {
        // The image holds 16-bit samples in the host's byte order. memcpy avoids an unaligned or
        // mistyped access to the byte buffer.
        const auto s = static_cast<std::uint16_t>(v >> 16);
        std::memcpy(image.data.data() + 2 * i, &s, 2);
      } else {
        // Below 8 bits a sample still takes a whole byte, and the remainder keeps it in range: 2
        // bits give 0 to 3.
        image.data[i] = static_cast<std::uint8_t>(c.bits < 8 ? (v >> 24) % (1u << c.bits) : v >> 24);
      }
    }
    if (c.model == M::Palette) {
      // 1 << bits entries, so each index that the samples can hold is on the palette: 2 entries
      // for 1 bit, 256 for 8. The entries all differ, so a misplaced one is noticed.
      for (int e = 0; e < (1 << c.bits); ++e)
        image.palette.insert(image.palette.end(), {static_cast<std::uint8_t>(e), 7, static_cast<std::uint8_t>(~e)});
      // Two values fit even the smallest palette here, the 1-bit one with its two entries.
      image.paletteAlpha = {10, 20};
    }
    const Bytes file = writePng(image, c.interlaced);
    for (const int bandRows : {1, 4, image.height}) {
      SCOPED_TRACE(::testing::Message() << "bands of " << bandRows);
      const std::unique_ptr<ImageReader> reader = openPng(ByteSource::fromMemory(file.data(), file.size()));
      const ImageHeader& h = reader->header();
      // Without random access the bands have to be asked for from the top down, as the loop below
      // does.
      EXPECT_FALSE(reader->randomAccess());
      EXPECT_EQ(h.width, image.width);
      EXPECT_EQ(h.height, image.height);
      EXPECT_EQ(h.model, image.model);
      EXPECT_EQ(h.samples, image.samples);
      EXPECT_EQ(h.alpha, image.alpha);
      EXPECT_EQ(h.bits, image.bits);
      EXPECT_EQ(h.format, image.format);
      EXPECT_EQ(h.palette, image.palette);
      EXPECT_EQ(h.paletteAlpha, image.paletteAlpha);
      EXPECT_EQ(h.layout, c.interlaced ? "interlaced" : "not interlaced");
      // A canary after each band's rows.
      Bytes band(h.rowsBytes(bandRows) + 1);
      SampleBuffer rows;
      for (int first = 0; first < h.height; first += bandRows) {
        // 13 rows in bands of 4 come as 4, 4, 4 and 1.
        const int n = std::min(bandRows, h.height - first);
        band.back() = 0xA5;
        reader->readRows(first, n, band.data());
        EXPECT_EQ(band.back(), 0xA5);
        // Appends the rows just read and no more. After a short last band the rest of the buffer
        // still holds the band before.
        rows.insert(rows.end(), band.begin(), band.begin() + static_cast<std::ptrdiff_t>(h.rowsBytes(n)));
      }
      EXPECT_EQ(rows, image.data);
      EXPECT_EQ(reader->takeWarnings(), std::vector<std::string>{});
    }
  }
}

// The reader keeps a position: a call must start at the next unread row and stay within the image.
TEST(PngReaderTest, RowsComeInOrder) {
  const Bytes file = writePng(sampleImage(ColorModel::Gray, false, 4, 4));
  const std::unique_ptr<ImageReader> reader = openPng(ByteSource::fromMemory(file.data(), file.size()));
  Bytes rows(16);
  EXPECT_THROW(reader->readRows(1, 1, rows.data()), HostError);
  reader->readRows(0, 2, rows.data());
  EXPECT_THROW(reader->readRows(0, 1, rows.data()), HostError);
  // Starts at the right row, but 2 + 3 passes the image's 4 rows.
  EXPECT_THROW(reader->readRows(2, 3, rows.data()), HostError);
  // The three refused calls must leave the position alone, so the rest of the image can still be
  // read.
  reader->readRows(2, 2, rows.data());
}

// Damage past the header: the reader opens, and the band that reaches it fails with libpng's text.
TEST(PngReaderTest, DamageFailsInTheBandThatMeetsIt) {
  const Image image = sampleImage(ColorModel::RGB, false, 40, 30);
  const Bytes good = writeInBands(image, {}, 10);  // three IDATs
  const std::vector<Chunk> chunks = chunksOf(good);
  // The cases below pick chunks by number, with IHDR at 0 and the three IDATs at 1 to 3, so this
  // layout is checked first.
  ASSERT_EQ(chunks[2].type, "IDAT");
  struct Case {
    int line;
    std::function<Bytes()> file;
    int failingBand;  // of ten rows
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {__LINE__,
            [&] {
              // Cuts right after the first IDAT, its 4 CRC bytes included. Band 0 is then complete
              // and band 1 finds the end of the file.
              return Bytes(good.begin(),
                           good.begin() + static_cast<std::ptrdiff_t>(chunks[1].offset + chunks[1].length + 4));
            },
            1, "PNG: file is truncated"},
           {__LINE__,
            [&] {
              Bytes file = good;
              // Damages the compressed data itself. What the decoder trips over first is left
              // open, so the expected text is just the prefix.
              file[chunks[2].offset + 3] ^= 0x40;
              return file;
            },
            1, "PNG: "},
           // The checksum is read once the band after has taken the chunk's last byte.
           {__LINE__,
            [&] {
              Bytes file = good;
              file[chunks[2].offset + chunks[2].length] ^= 1;
              return file;
            },
            2, "PNG: IDAT: CRC error"},
           {__LINE__,
            [&] {
              Bytes file = good;
              // The zlib stream ends with its checksum in the last four bytes of the last IDAT.
              // The chunk's CRC is mended afterwards, or it could be reported in place of the
              // checksum.
              file[chunks[3].offset + chunks[3].length - 1] ^= 1;  // the Adler-32
              mendCrc(file, chunks[3]);
              return file;
            },
            2, "PNG: IDAT: incorrect data check"},
           // A header of 60000 x 60000 over the samples of a 2 x 1 image: the rows run out.
           {__LINE__,
            [] {
              Bytes file = writePng(bytesImage(ColorModel::Gray, 2, 1, {1, 2}));
              // In IHDR the width is at bytes 16 to 19 and the height at 20 to 23, both
              // big-endian: 60000 is 0xEA60, so the bytes are 0, 0, 0xEA, 0x60.
              for (int b = 0; b < 4; ++b)
                file[16 + b] = file[20 + b] = static_cast<std::uint8_t>(60000 >> (24 - 8 * b));
              mendCrc(file, chunksOf(file)[0]);
              return file;
            },
            0, "PNG: Not enough image data"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const Bytes file = c.file();
    // Outside the try: none of these files may fail on opening, since their headers are intact or
    // mended.
    const std::unique_ptr<ImageReader> reader = openPng(ByteSource::fromMemory(file.data(), file.size()));
    const ImageHeader& h = reader->header();
    // Room for ten rows of the width that the header claims: 120 bytes a row for the sample image,
    // 60000 for the false header.
    Bytes rows(h.rowsBytes(10));
    for (int band = 0; band < c.failingBand; ++band) {
      // The bands ahead of the damage must arrive complete and correct, not merely without an
      // error.
      reader->readRows(band * 10, 10, rows.data());
      EXPECT_TRUE(std::equal(rows.begin(), rows.end(),
                             image.data.begin() + static_cast<std::ptrdiff_t>(h.rowsBytes(band * 10))));
    }
    try {
      reader->readRows(c.failingBand * 10, 10, rows.data());
      ADD_FAILURE() << "no failure";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      // The decoder is done for: asking again gives the same reason.
      try {
        reader->readRows(c.failingBand * 10 + 10, 1, rows.data());
      } catch (const HostError& again) {
        EXPECT_STREQ(again.what(), e.what());
      }
    }
  }
}

// A warning before the failure is part of the reason, since no reader is left to take it.
TEST(PngReaderTest, WarningsBeforeAFailedOpenJoinTheReason) {
  Bytes file = writePng(sampleImage(ColorModel::Gray, false, 4, 4));
  const Bytes text = {0, 0, 0, 1, 't', 'E', 'X', 't', 'x', 0, 0, 0, 0};  // wrong CRC
  // 33 is the first byte behind IHDR: 8 of signature and 25 of chunk.
  file.insert(file.begin() + 33, text.begin(), text.end());
  std::vector<std::string> warnings;
  // tEXt is an ancillary chunk, so its bad CRC costs a warning while the image still reads in
  // full.
  EXPECT_EQ(readPng(file, &warnings).data, sampleImage(ColorModel::Gray, false, 4, 4).data);
  EXPECT_EQ(warnings, std::vector<std::string>{"PNG: tEXt: CRC error"});
  // The file now ends straight after the bad chunk, so opening meets the warning first and then
  // the missing data.
  file.resize(33 + text.size());  // ends before the samples
  try {
    openPng(ByteSource::fromMemory(file.data(), file.size()));
    ADD_FAILURE() << "no failure";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), "PNG: file is truncated (PNG: tEXt: CRC error)");
  }
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
