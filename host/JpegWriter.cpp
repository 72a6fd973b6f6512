/*
 * Compresses 8-bit rows into one JPEG stream with libjpeg, sent to a file descriptor through
 * JpegWriter or to a byte vector through writeJpeg. Both paths check the layout, turn the header
 * and options into Settings, and feed a JpegEncoder, which takes bands strictly from top to bottom
 * and then needs finish(). libjpeg's state, the output buffer and the error text live together in
 * a JpegSink. An error inside libjpeg or in the output jumps back to the small function that
 * called setjmp; that returns false, and JpegEncoder throws the stored text as a HostError.
 */
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>

#include "host/JpegCodec.h"

namespace Vornax {
namespace Host {
namespace {

constexpr std::size_t kWriteBufferBytes = 64 << 10;
// The defaults and the reasons for them are in JpegCodec.h.
constexpr int kDefaultQuality = 90;
constexpr Subsampling kDefaultSubsampling = Subsampling::S420;

// What libjpeg's callbacks reach, outside the functions that call setjmp (as in the reader).
// Output goes to a file descriptor or, for writeJpeg, to a byte vector.
struct JpegSink {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr output{};
  // Valid only while the function that last called setjmp on it is running, so each function that
  // enters libjpeg sets it again first.
  std::jmp_buf jump;
  // Tells Destroy whether there is a libjpeg object to release; it stays false when
  // jpeg_create_compress itself fails.
  bool created = false;
  int fd = -1;
  std::vector<std::uint8_t>* bytes = nullptr;
  JOCTET buffer[kWriteBufferBytes];
  char error[JMSG_LENGTH_MAX + 64] = {0};
};

JpegSink& sinkOf(j_common_ptr cinfo) { return *static_cast<JpegSink*>(cinfo->client_data); }

// libjpeg requires that error_exit not return. The message is copied into the sink before the
// jump, because this frame and its text are gone afterwards.
void onErrorExit(j_common_ptr cinfo) {
  JpegSink& sink = sinkOf(cinfo);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(sink.error, sizeof sink.error, "JPEG: %s", text);
  std::longjmp(sink.jump, 1);
}

void onMessage(j_common_ptr, int) {}  // the encoder warns of nothing a user can act on

// False with the reason in the sink.
bool put(JpegSink& sink, const JOCTET* data, std::size_t size) noexcept {
  // An exception must not unwind through libjpeg's C frames, so a failed insert becomes an error
  // text and false, and the callbacks leave by longjmp instead.
  if (sink.bytes) {
    try {
      sink.bytes->insert(sink.bytes->end(), data, data + size);
      return true;
    } catch (...) {
      std::snprintf(sink.error, sizeof sink.error, "out of memory");
      return false;
    }
  }
  while (size > 0) {
    // write may take only part of the data, so the loop moves on by what was taken. An interrupted
    // call is repeated, and a result of 0 is reported as EIO rather than retried for ever.
    const ssize_t n = ::write(sink.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::snprintf(sink.error, sizeof sink.error, "cannot write: %s", std::strerror(n < 0 ? errno : EIO));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void initDestination(j_compress_ptr cinfo) {
  JpegSink& sink = sinkOf(reinterpret_cast<j_common_ptr>(cinfo));
  sink.output.next_output_byte = sink.buffer;
  sink.output.free_in_buffer = kWriteBufferBytes;
}

boolean emptyOutput(j_compress_ptr cinfo) {
  JpegSink& sink = sinkOf(reinterpret_cast<j_common_ptr>(cinfo));
  // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
  // free_in_buffer says. Then the pointers go back to the start.
  if (!put(sink, sink.buffer, kWriteBufferBytes)) std::longjmp(sink.jump, 1);
  initDestination(cinfo);
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  JpegSink& sink = sinkOf(reinterpret_cast<j_common_ptr>(cinfo));
  // Writes just the filled part: with 65000 of the 65536 bytes still free, the last 536 go out.
  if (!put(sink, sink.buffer, kWriteBufferBytes - sink.output.free_in_buffer)) std::longjmp(sink.jump, 1);
}

struct Settings {
  J_COLOR_SPACE input = JCS_RGB;
  int components = 3;
  J_COLOR_SPACE stored = JCS_YCbCr;
  int quality = kDefaultQuality;
  Subsampling subsampling = kDefaultSubsampling;
  bool progressive = false;
  bool adobeMarker = true;
  int restartRows = 0;
  int densityUnit = 0;  // JFIF: 0 none (an aspect ratio of 1:1), 1 inch, 2 centimetre
  unsigned int xDensity = 1, yDensity = 1;
  const std::uint8_t* exif = nullptr;
  std::size_t exifSize = 0;
  const std::uint8_t* icc = nullptr;
  std::size_t iccSize = 0;
};

// The functions below call setjmp: nothing in their frames has a destructor.
bool createCompress(JpegSink& sink) {
  // The error handler and client_data are set before jpeg_create_compress, which can already fail
  // and keeps both. It clears the rest of the struct, so the destination is attached only
  // afterwards.
  if (setjmp(sink.jump)) return false;
  sink.cinfo.err = jpeg_std_error(&sink.errors);
  sink.errors.error_exit = onErrorExit;
  sink.errors.emit_message = onMessage;
  sink.cinfo.client_data = &sink;
  jpeg_create_compress(&sink.cinfo);
  sink.created = true;
  sink.output.init_destination = initDestination;
  sink.output.empty_output_buffer = emptyOutput;
  sink.output.term_destination = termDestination;
  sink.cinfo.dest = &sink.output;
  return true;
}

bool startCompress(JpegSink& sink, int width, int height, const Settings& s) {
  if (setjmp(sink.jump)) return false;
  jpeg_compress_struct& c = sink.cinfo;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = s.components;
  c.in_color_space = s.input;
  // The order matters: the defaults depend on in_color_space and overwrite the other parameters,
  // and jpeg_set_colorspace resets the sampling factors, so every choice of our own follows them.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.stored);
  if (s.stored == JCS_YCbCr) {
    // Chroma keeps factors of 1x1, so luma's decide the subsampling: 2x2 gives 4:2:0, 2x1 gives
    // 4:2:2 and 1x1 gives 4:4:4.
    c.comp_info[0].h_samp_factor = s.subsampling == Subsampling::S444 ? 1 : 2;
    c.comp_info[0].v_samp_factor = s.subsampling == Subsampling::S420 ? 2 : 1;
  }
  // Can only suppress the marker; when the setting is true, libjpeg's choice for the stored colour
  // space stands.
  if (!s.adobeMarker) c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, s.quality, TRUE);
  // The scan script is built from the components and colour space, so these must be final by now.
  if (s.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = s.restartRows;
  c.density_unit = static_cast<UINT8>(s.densityUnit);
  c.X_density = static_cast<UINT16>(s.xDensity);
  c.Y_density = static_cast<UINT16>(s.yDensity);
  jpeg_start_compress(&c, TRUE);
  // Extra markers are accepted only between jpeg_start_compress and the first scanline.
  if (s.exif) jpeg_write_marker(&c, JPEG_APP0 + 1, s.exif, static_cast<unsigned int>(s.exifSize));
  if (s.icc) jpeg_write_icc_profile(&c, s.icc, static_cast<unsigned int>(s.iccSize));
  return true;
}

bool writeScanlines(JpegSink& sink, JSAMPARRAY rows, int count) {
  if (setjmp(sink.jump)) return false;
  for (int done = 0; done < count;)
    done += static_cast<int>(jpeg_write_scanlines(&sink.cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
  return true;
}

bool finishCompress(JpegSink& sink) {
  if (setjmp(sink.jump)) return false;
  jpeg_finish_compress(&sink.cinfo);
  return true;
}

// One JPEG stream being written: the rows must come in order, every one of them.
class JpegEncoder {
 public:
  JpegEncoder(const ImageHeader& header, const Settings& settings, int fd, std::vector<std::uint8_t>* bytes)
      : header_(header), settings_(settings), sink_(new JpegSink) {
    sink_->fd = fd;
    sink_->bytes = bytes;
    // If this throws, sink_ is already a complete member and its deleter frees the sink.
    if (!createCompress(*sink_)) fail();
  }

  void write(const std::uint8_t* samples, int rows) {
    // With 96 of 100 rows written, a band of 8 is refused and one of 4 is accepted.
    if (rows <= 0 || rows > header_.height - rowsWritten_)
      throw HostError("JPEG band does not follow the rows written");
    // The stream starts with the first band, so constructing an encoder writes nothing.
    if (rowsWritten_ == 0 && !startCompress(*sink_, header_.width, header_.height, settings_)) fail();
    const std::size_t rowBytes = header_.rowsBytes(1);
    pointers_.resize(static_cast<std::size_t>(rows));
    // libjpeg's row type is not const, though the compressor only reads the rows. The pointers are
    // a member so that no vector lives in a frame that longjmp may skip.
    for (int y = 0; y < rows; ++y)
      pointers_[y] = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(y) * rowBytes);
    if (!writeScanlines(*sink_, pointers_.data(), rows)) fail();
    rowsWritten_ += rows;
  }

  void finish() {
    if (rowsWritten_ != header_.height)
      throw HostError("JPEG output ended after " + std::to_string(rowsWritten_) + " of " +
                      std::to_string(header_.height) + " rows");
    if (!finishCompress(*sink_)) fail();
  }

 private:
  [[noreturn]] void fail() { throw HostError(sink_->error); }

  struct Destroy {
    void operator()(JpegSink* sink) const {
      if (sink->created) jpeg_destroy_compress(&sink->cinfo);
      delete sink;
    }
  };

  const ImageHeader header_;
  const Settings settings_;
  std::unique_ptr<JpegSink, Destroy> sink_;
  std::vector<JSAMPROW> pointers_;
  int rowsWritten_ = 0;
};

// What passes is interleaved 8-bit data with colour channels only, which is what the row pointers
// and component counts above rely on.
void checkLayout(const ImageHeader& header) {
  if (header.model == ColorModel::Palette) throw HostError("JPEG has no palette: write TIFF or PNG for --palette");
  if (header.alpha) throw HostError("JPEG cannot hold alpha");
  if (header.format != SampleFormat::UInt8 || header.planar || header.samples != header.colorChannels())
    throw HostError("JPEG cannot hold this layout");
  checkImageSize(header.width, header.height, header.samples, 1);
  if (header.width > JPEG_MAX_DIMENSION || header.height > JPEG_MAX_DIMENSION)
    throw HostError("JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels across and down");
}

// The result points into the header's ICC profile without copying it, so the header must outlive
// the settings or the pointer must be replaced, as JpegWriter does.
Settings settingsFor(const ImageHeader& header, const WriteOptions& options) {
  Settings s;
  s.quality = options.quality.value_or(kDefaultQuality);
  if (s.quality < 1 || s.quality > 100)
    throw HostError("JPEG quality " + std::to_string(s.quality) + " is not 1 to 100");
  s.subsampling = options.subsampling.value_or(kDefaultSubsampling);
  switch (header.model) {
    case ColorModel::Gray:
      s.input = s.stored = JCS_GRAYSCALE;
      s.components = 1;
      break;
    case ColorModel::CMYK:
      s.input = s.stored = JCS_CMYK;
      s.components = 4;
      break;
    default:
      s.input = JCS_RGB;
      s.stored = JCS_YCbCr;
      s.components = 3;
      break;
  }
  const ImageHeader::Resolution& r = header.resolution;
  // JFIF stores densities as 16-bit integers. The bounds keep the rounded values within 1 to
  // 65535: 0.5 becomes 1 and 72.4 becomes 72. Anything outside, NaN included, leaves the default
  // of no unit and 1:1.
  if (r.unit != ImageHeader::ResolutionUnit::None && r.x >= 0.5 && r.y >= 0.5 && r.x < 65535.5 && r.y < 65535.5) {
    s.densityUnit = r.unit == ImageHeader::ResolutionUnit::Inch ? 1 : 2;
    s.xDensity = static_cast<unsigned int>(r.x + 0.5);
    s.yDensity = static_cast<unsigned int>(r.y + 0.5);
  }
  if (!header.iccProfile.empty()) {
    s.icc = header.iccProfile.data();
    s.iccSize = header.iccProfile.size();
  }
  return s;
}

class JpegWriter : public ImageWriter {
 public:
  JpegWriter(int fd, const ImageHeader& header, const Settings& settings)
      : header_(header), encoder_(header_, withProfile(settings), fd, nullptr) {}

  // CMYK is written as Adobe's convention has it, inverted (0: full ink).
  void encode(int firstRow, int rows, const std::uint8_t* samples, const std::uint8_t*,
              EncodedBand& out) const override {
    // Comparing with height - firstRow avoids the overflow that firstRow + rows could have.
    if (firstRow < 0 || rows <= 0 || rows > header_.height - firstRow) throw HostError("rows outside the image");
    const std::size_t size = header_.rowsBytes(rows);
    out.bytes.resize(size);
    if (header_.model == ColorModel::CMYK) {
      for (std::size_t i = 0; i < size; ++i) out.bytes[i] = static_cast<std::uint8_t>(255 - samples[i]);
    } else {
      std::memcpy(out.bytes.data(), samples, size);
    }
    out.pieces.assign(1, size);
  }

  void write(const EncodedBand& band) override {
    const std::size_t rowBytes = header_.rowsBytes(1);
    // The row count is derived from the size: with rows of 300 bytes, 4800 bytes are 16 rows and
    // 4801 are refused.
    if (band.bytes.empty() || band.bytes.size() % rowBytes != 0) throw HostError("JPEG band is not whole rows");
    encoder_.write(band.bytes.data(), static_cast<int>(band.bytes.size() / rowBytes));
  }

  void finish() override { encoder_.finish(); }

 private:
  // Redirects the profile pointer from the caller's header to this object's copy; iccSize stays
  // right because the copy has the same length. header_ must be declared before encoder_, since
  // this reads it while encoder_ is being constructed.
  Settings withProfile(Settings s) const {
    s.icc = header_.iccProfile.empty() ? nullptr : header_.iccProfile.data();
    return s;
  }

  const ImageHeader header_;  // its profile outlives the encoder, which points into it
  JpegEncoder encoder_;
};

}  // namespace

// Uses the same fallbacks as settingsFor, so the two must change together for the text to match
// the file.
std::string describeJpegOutput(const ImageHeader& header, const WriteOptions& options) {
  std::string text = "quality " + std::to_string(options.quality.value_or(kDefaultQuality));
  if (header.model == ColorModel::CMYK) return text + ", inverted CMYK with an Adobe marker";
  if (header.model != ColorModel::RGB) return text;
  const Subsampling s = options.subsampling.value_or(kDefaultSubsampling);
  return text + (s == Subsampling::S444 ? ", 4:4:4" : s == Subsampling::S422 ? ", 4:2:2" : ", 4:2:0");
}

std::unique_ptr<ImageWriter> createJpegWriter(int fd, const ImageHeader& header, const WriteOptions& options) {
  checkLayout(header);
  return std::make_unique<JpegWriter>(fd, header, settingsFor(header, options));
}

std::vector<std::uint8_t> writeJpeg(const Image& image, const JpegWriteOptions& options) {
  checkLayout(image);
  // The encoder computes row addresses from the header alone, so a shorter buffer would be read
  // past its end.
  if (image.data.size() != image.rowsBytes(image.height)) throw HostError("JPEG image has the wrong number of samples");
  WriteOptions write;
  write.quality = options.quality;
  write.subsampling = options.subsampling;
  Settings s = settingsFor(image, write);
  // 0 keeps the space chosen from the colour model. With anything but YCbCr, startCompress ignores
  // the subsampling.
  if (options.storedSpace != 0) s.stored = static_cast<J_COLOR_SPACE>(options.storedSpace);
  s.progressive = options.progressive;
  s.adobeMarker = options.adobeMarker;
  s.restartRows = options.restartRows;
  // A little-endian TIFF structure with one IFD of one entry: Orientation, SHORT.
  std::uint8_t exif[] = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 0x01, 3,   0,   1, 0, 0,   0,   0,  0, 0, 0, 0, 0, 0, 0};
  // Byte 24 is the low byte of the value: 6 bytes of Exif prefix, 8 of TIFF header, 2 of entry
  // count, then 8 of tag, type and count.
  exif[24] = static_cast<std::uint8_t>(options.orientation);
  if (options.orientation != 0) {
    // The local array is only pointed to; it is read during encoder.write below, while it still
    // exists.
    s.exif = exif;
    s.exifSize = sizeof exif;
  }
  std::vector<std::uint8_t> bytes;
  JpegEncoder encoder(image, s, -1, &bytes);
  encoder.write(image.data.data(), image.height);
  encoder.finish();
  return bytes;
}

}  // namespace Host
}  // namespace Vornax
