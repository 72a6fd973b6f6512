/*
 * Decodes JPEG files in row order with libjpeg, behind the ImageReader interface. openJpeg tests
 * the first bytes and builds a JpegReader, whose open() parses the markers and fills the header;
 * decompression starts with the first readRows. libjpeg pulls its input through fillInput and
 * skipInput, and its fatal errors leave a text in JpegStream and longjmp to the helper that called
 * setjmp. That helper returns false, and fail() turns the text into a HostError, so C++ exceptions
 * and C jumps never cross each other's frames.
 */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// After <cstdio>, which jpeglib.h needs.
#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include "host/JpegCodec.h"

namespace Vornax {
namespace Host {
namespace {

constexpr std::size_t kReadBufferBytes = 64 << 10;
// A damaged file can make libjpeg warn once per block or per scan: each kind is kept once.
constexpr int kWarningKinds = 256;

class JpegReader;
// Declared ahead of the class because onMessage calls it while JpegReader is still incomplete; the
// definition follows the class.
void warnOf(JpegReader& reader, const char* message) noexcept;

// What libjpeg's callbacks reach: plain data inside the reader, outside the functions that call
// setjmp, so that the longjmp out of a libjpeg error skips no destructor.
struct JpegStream {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr input{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  // Set once jpeg_create_decompress has returned; Destroy calls libjpeg's own cleanup only then.
  bool created = false;
  // Makes jpeg_start_decompress run once, on the first band, however many bands follow.
  bool started = false;
  const ByteSource* source = nullptr;
  JpegReader* reader = nullptr;
  std::uint64_t next = 0;  // file offset of the byte after the buffer
  JOCTET buffer[kReadBufferBytes];
  char error[JMSG_LENGTH_MAX + 64] = {0};
  // Indexed by libjpeg's message code; true once a warning of that kind was passed on.
  bool warned[kWarningKinds] = {};
};

JpegStream& streamOf(j_common_ptr cinfo) { return *static_cast<JpegStream*>(cinfo->client_data); }

// May run only while one of the helpers that called setjmp is still active, since the jump goes
// back into its frame. Text longer than the buffer is cut.
[[noreturn]] void failWith(JpegStream& stream, const char* text) {
  std::snprintf(stream.error, sizeof stream.error, "%s", text);
  std::longjmp(stream.jump, 1);
}

void onErrorExit(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  // With max_memory_to_use set, libjpeg reports a file that needs more as one of these two codes.
  // Its own wording would not name the limit, so the text is replaced: 1 << 30 bytes shifted by 20
  // prints as 1024 MiB.
  if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
    JpegStream& stream = streamOf(cinfo);
    std::snprintf(stream.error, sizeof stream.error, "decoding needs more than %zu MiB of memory",
                  kMaxJpegMemory >> 20);
    std::longjmp(stream.jump, 1);
  }
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  failWith(streamOf(cinfo), text);
}

// libjpeg only warns when the data ends early and fills the rest with grey: here that is the
// failure it is, and other warnings go to the reader.
void onMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages.
  if (level >= 0) return;  // trace output
  JpegStream& stream = streamOf(cinfo);
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) failWith(stream, "file is truncated");
  if (code == JWRN_HIT_MARKER) failWith(stream, "image data ends early (truncated or corrupt)");
  ++cinfo->err->num_warnings;
  // The range check guards the index into `warned`; a code outside it is counted but not reported.
  if (code < 0 || code >= kWarningKinds || stream.warned[code]) return;
  stream.warned[code] = true;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  warnOf(*stream.reader, text);
}

void onProgress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  // The scan number starts at 1, so scan 1000 still passes and scan 1001 stops the decode.
  if (decompress->input_scan_number <= kMaxJpegScans) return;
  JpegStream& stream = streamOf(cinfo);
  std::snprintf(stream.error, sizeof stream.error, "more than %d scans", kMaxJpegScans);
  std::longjmp(stream.jump, 1);
}

// False when the source failed, with its reason in the stream.
bool readMore(JpegStream& stream, std::size_t& got) noexcept {
  // A source may throw, but an exception must not unwind through libjpeg's C frames. It is caught
  // here and kept as text, and the caller jumps only after this handler has ended, so the
  // exception object is destroyed properly.
  try {
    got = stream.source->read(stream.next, stream.buffer, kReadBufferBytes);
    return true;
  } catch (const std::exception& e) {
    std::snprintf(stream.error, sizeof stream.error, "%s", e.what());
    return false;
  }
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  JpegStream& stream = streamOf(reinterpret_cast<j_common_ptr>(cinfo));
  std::size_t got = 0;
  if (!readMore(stream, got)) std::longjmp(stream.jump, 1);
  // A read of nothing is the end of the file. libjpeg asks only when it needs more bytes, so this
  // is a failure; returning without data would leave it nothing to decode.
  if (got == 0) failWith(stream, "file is truncated");
  stream.next += got;
  stream.input.next_input_byte = stream.buffer;
  stream.input.bytes_in_buffer = got;
  return TRUE;
}

// Skips within the buffer when it can, else moves the file offset and empties the buffer. With 100
// bytes left and 250 to skip, `next` grows by 150 and the following fillInput reads from there. A
// skip past the end of the file shows up at that read.
void skipInput(j_decompress_ptr cinfo, long count) {
  JpegStream& stream = streamOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (count <= 0) return;
  const auto n = static_cast<std::size_t>(count);
  if (n <= stream.input.bytes_in_buffer) {
    stream.input.next_input_byte += n;
    stream.input.bytes_in_buffer -= n;
    return;
  }
  stream.next += n - stream.input.bytes_in_buffer;
  stream.input.bytes_in_buffer = 0;
}

// The functions below call setjmp: nothing in their frames has a destructor. Each answers false
// after a libjpeg error, whose text is then in the stream.
bool readHeader(JpegStream& stream) {
  if (setjmp(stream.jump)) return false;
  // The error handlers and client_data go in before jpeg_create_decompress, which can already fail
  // and call them. It clears the rest of the struct but keeps these two, so everything else is set
  // after it.
  stream.cinfo.err = jpeg_std_error(&stream.errors);
  stream.errors.error_exit = onErrorExit;
  stream.errors.emit_message = onMessage;
  stream.cinfo.client_data = &stream;
  jpeg_create_decompress(&stream.cinfo);
  stream.created = true;
  // The memory manager exists only once the decompressor was created.
  stream.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegMemory);
  stream.input.init_source = initSource;
  stream.input.fill_input_buffer = fillInput;
  stream.input.skip_input_data = skipInput;
  stream.input.resync_to_restart = jpeg_resync_to_restart;
  stream.input.term_source = termSource;
  stream.cinfo.src = &stream.input;
  stream.progress.progress_monitor = onProgress;
  stream.cinfo.progress = &stream.progress;
  // Markers are kept only if asked for before the header is read: APP1 for EXIF, APP2 for the ICC
  // profile. 0xFFFF is the longest length a marker can state, so none is cut.
  jpeg_save_markers(&stream.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&stream.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&stream.cinfo, TRUE);
  return true;
}

bool chooseOutput(JpegStream& stream, J_COLOR_SPACE space) {
  if (setjmp(stream.jump)) return false;
  stream.cinfo.out_color_space = space;
  // Works out the output size and component count without starting the decoder, so open() can
  // check them before image memory is needed.
  jpeg_calc_output_dimensions(&stream.cinfo);
  return true;
}

bool readIccProfile(JpegStream& stream, JOCTET** data, unsigned int* length) {
  if (setjmp(stream.jump)) return false;
  // False means there is no usable profile, which is no error: a null pointer tells open() to
  // leave the header's profile empty. Otherwise the buffer comes from malloc and the caller must
  // free it.
  if (!jpeg_read_icc_profile(&stream.cinfo, data, length)) *data = nullptr;
  return true;
}

bool readScanlines(JpegStream& stream, JSAMPARRAY rows, int count) {
  if (setjmp(stream.jump)) return false;
  if (!stream.started) {
    jpeg_start_decompress(&stream.cinfo);
    stream.started = true;
  }
  // libjpeg may return fewer rows than asked for, so the loop goes on until the band is full. A
  // call that returns none would repeat forever, hence the failure.
  for (int done = 0; done < count;) {
    const JDIMENSION n = jpeg_read_scanlines(&stream.cinfo, rows + done, static_cast<JDIMENSION>(count - done));
    if (n == 0) failWith(stream, "file is truncated");
    done += static_cast<int>(n);
  }
  return true;
}

// EXIF orientation from an APP1 payload ("Exif\0\0" and a TIFF structure); 1 when absent or
// outside 1-8. libexif is told not to add the entries the standard requires, so only what the
// file holds counts.
int exifOrientation(const unsigned char* data, unsigned int size) {
  ExifData* exif = exif_data_new();
  if (!exif) return 1;
  exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif, data, size);
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Type, count and size are checked before two bytes are read as a number; an entry of another
  // type counts as absent.
  if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2) {
    // The bytes 00 06 mean 6 in a big-endian file and 1536 in a little-endian one, so the file's
    // own byte order decides.
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    if (value >= 1 && value <= 8) orientation = value;
  }
  // Frees the entry too, so the value has to be copied out before this.
  exif_data_unref(exif);
  return orientation;
}

const char* storedSpaceName(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "grey";
    case JCS_RGB:
      return "RGB";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return "unknown";
  }
}

class JpegReader : public ImageReader {
 public:
  // The stream gets `this` before open() runs, so warnings raised while parsing already reach the
  // reader. If open() fails, the caller has no reader to take them from, so they travel in the
  // error text instead.
  explicit JpegReader(std::shared_ptr<ByteSource> source) : source_(std::move(source)), stream_(new JpegStream) {
    stream_->source = source_.get();
    stream_->reader = this;
    try {
      open();
    } catch (const HostError& e) {
      throw HostError(withWarnings(e.what(), takeWarnings()));
    }
  }

  bool randomAccess() const override { return false; }

  void setCmykInversion(CmykInversion inversion) override {
    // For other models this leaves the layout and invert_ alone.
    if (header_.model != ColorModel::CMYK) return;
    const bool marker = stream_->cinfo.saw_Adobe_marker;
    invert_ = inversion == CmykInversion::Auto ? marker : inversion == CmykInversion::Inverted;
    const char* reading = invert_ ? "CMYK read inverted" : "CMYK read as stored";
    const char* why = inversion == CmykInversion::Auto ? (marker ? " (Adobe marker)" : " (no Adobe marker)")
                      : marker                         ? " as asked (the file has an Adobe marker)"
                                                       : " as asked (the file has no Adobe marker)";
    // Built from layoutBase_ each time, so a second call replaces the note of the first instead of
    // adding to it.
    header_.layout = layoutBase_ + "; " + reading + why;
  }

  void readRows(int firstRow, int rows, std::uint8_t* samples) override {
    // After a failure each later call repeats the same reason and never enters the broken decoder
    // again.
    if (!failure_.empty()) throw HostError(failure_);
    if (firstRow != nextRow_)
      throw HostError("JPEG rows are read in order: row " + std::to_string(firstRow) + " asked for, row " +
                      std::to_string(nextRow_) + " next");
    // Subtracting from the height avoids the overflow that firstRow + rows could have with a huge
    // count.
    if (rows <= 0 || rows > header_.height - firstRow) throw HostError("rows outside the image");
    const std::size_t rowBytes = header_.rowsBytes(1);
    rowPointers_.resize(static_cast<std::size_t>(rows));
    // libjpeg takes one pointer a row, so it writes straight into the caller's buffer.
    for (int y = 0; y < rows; ++y) rowPointers_[y] = samples + static_cast<std::size_t>(y) * rowBytes;
    if (!readScanlines(*stream_, rowPointers_.data(), rows)) fail();
    nextRow_ = firstRow + rows;
    // Works in place on the band just read: a stored 0 becomes 255, full ink, and 255 becomes 0.
    if (invert_) {
      const std::size_t n = header_.rowsBytes(rows);
      for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::uint8_t>(255 - samples[i]);
    }
  }

  // Called from inside a libjpeg callback, so no exception may leave it.
  void addWarning(const char* message) noexcept {
    try {
      warn(std::string("JPEG: ") + message);
    } catch (...) {  // out of memory for a warning: the conversion may still succeed
    }
  }

 private:
  void open() {
    if (!readHeader(*stream_)) fail();
    jpeg_decompress_struct& cinfo = stream_->cinfo;
    ImageHeader& h = header_;
    J_COLOR_SPACE output = JCS_UNKNOWN;
    // Each stored space maps to the output libjpeg can convert it to: YCbCr becomes RGB and YCCK
    // becomes CMYK, while grey, RGB and CMYK stay as they are.
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        output = JCS_GRAYSCALE;
        h.model = ColorModel::Gray;
        break;
      case JCS_RGB:
      case JCS_YCbCr:
        output = JCS_RGB;
        h.model = ColorModel::RGB;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        output = JCS_CMYK;
        h.model = ColorModel::CMYK;
        break;
      default:
        throw HostError("JPEG with " + std::to_string(cinfo.num_components) +
                        " components in an unknown colour space is not supported");
    }
    if (!chooseOutput(*stream_, output)) fail();
    h.samples = cinfo.output_components;
    h.format = SampleFormat::UInt8;
    h.bits = 8;
    // Comes before the casts below, while the sizes are still libjpeg's unsigned values.
    checkImageSize(cinfo.output_width, cinfo.output_height, h.samples, 1);
    h.width = static_cast<int>(cinfo.output_width);
    h.height = static_cast<int>(cinfo.output_height);

    // A typical result is "baseline, YCbCr, sampling 2x2,1x1,1x1": the first component has twice
    // the samples of the others in both directions, which is 4:2:0.
    layoutBase_ = std::string(cinfo.progressive_mode ? "progressive" : "baseline") +
                  (cinfo.arith_code ? ", arithmetic-coded" : "") + ", " + storedSpaceName(cinfo.jpeg_color_space);
    if (cinfo.num_components > 1) {
      layoutBase_ += ", sampling";
      for (int c = 0; c < cinfo.num_components; ++c)
        layoutBase_ += (c ? "," : " ") + std::to_string(cinfo.comp_info[c].h_samp_factor) + "x" +
                       std::to_string(cinfo.comp_info[c].v_samp_factor);
    }
    h.layout = layoutBase_;
    // Sets the default reading for CMYK; it needs the model and layoutBase_ from above.
    setCmykInversion(CmykInversion::Auto);

    // Unit 1 is dots per inch and 2 dots per centimetre. Unit 0 gives only an aspect ratio and is
    // left out, as is a density of zero.
    if (cinfo.saw_JFIF_marker && cinfo.density_unit >= 1 && cinfo.density_unit <= 2 && cinfo.X_density > 0 &&
        cinfo.Y_density > 0) {
      h.resolution.x = cinfo.X_density;
      h.resolution.y = cinfo.Y_density;
      h.resolution.unit =
          cinfo.density_unit == 1 ? ImageHeader::ResolutionUnit::Inch : ImageHeader::ResolutionUnit::Centimetre;
    }
    // APP1 carries other data too, such as XMP, so the six-byte prefix is compared, after the
    // length check that makes this possible. The first EXIF marker decides.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        h.orientation = exifOrientation(m->data, m->data_length);
        break;
      }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (!readIccProfile(*stream_, &icc, &iccLength)) fail();
    if (icc) {
      // Frees libjpeg's buffer also when assign() throws for lack of memory.
      struct Free {
        JOCTET* p;
        ~Free() { std::free(p); }
      } freeIcc{icc};
      h.iccProfile.assign(icc, icc + iccLength);
    }
  }

  // Call this only after a helper returned false, when the stream holds the reason. The text is
  // kept so that readRows can repeat it.
  [[noreturn]] void fail() {
    failure_ = std::string("JPEG: ") + stream_->error;
    throw HostError(failure_);
  }

  // Declared before stream_ and so destroyed after it: the stream holds only a raw pointer to the
  // source.
  std::shared_ptr<ByteSource> source_;
  // Destroys libjpeg's state however the reader ends, also while it opens.
  struct Destroy {
    void operator()(JpegStream* stream) const {
      if (stream->created) jpeg_destroy_decompress(&stream->cinfo);
      delete stream;
    }
  };
  std::unique_ptr<JpegStream, Destroy> stream_;
  std::string layoutBase_;
  bool invert_ = false;
  int nextRow_ = 0;
  std::vector<JSAMPROW> rowPointers_;
  std::string failure_;  // after a libjpeg error the decoder cannot go on
};

void warnOf(JpegReader& reader, const char* message) noexcept { reader.addWarning(message); }

}  // namespace

bool looksLikeJpeg(const std::uint8_t* head, std::size_t size) {
  // The size test comes first, so a short buffer is never read past its end. FF D8 is the
  // start-of-image marker, and the third byte begins the next marker.
  return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::unique_ptr<ImageReader> openJpeg(std::shared_ptr<ByteSource> source) {
  std::uint8_t head[3];
  // A file shorter than three bytes fails the first test. The decoder reads from offset 0 again,
  // so these bytes are not lost to it.
  if (source->read(0, head, sizeof head) < sizeof head || !looksLikeJpeg(head, sizeof head))
    throw HostError("not a JPEG file");
  return std::make_unique<JpegReader>(std::move(source));
}

Image readJpeg(const std::vector<std::uint8_t>& file, CmykInversion inversion, std::vector<std::string>* warnings) {
  std::unique_ptr<ImageReader> reader = openJpeg(ByteSource::fromMemory(file.data(), file.size()));
  // Has to come before readWholeImage, because the inversion is applied as each band is read.
  reader->setCmykInversion(inversion);
  return readWholeImage(*reader, warnings);
}

}  // namespace Host
}  // namespace Vornax
