#pragma once

// libjpeg used directly, apart from the host's reader and writer, to make the files a test reads and
// to decode the files vxconvert writes. Fixtures are valid files: a libjpeg error here aborts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
// After <cstdio>, which jpeglib.h needs.
#include <jpeglib.h>

#include "host/Image.h"
#include "host/JpegCodec.h"

namespace Vornax {
namespace Host {
namespace Testing {

inline void abortOnJpegError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::fprintf(stderr, "libjpeg in a test fixture: %s\n", text);
  std::abort();
}

// libjpeg's own default decode: YCbCr and RGB as RGB, CMYK and YCCK as CMYK, samples as stored
// (Adobe-inverted CMYK stays inverted).
struct LibjpegImage {
  Image image;
  bool adobe = false;
  J_COLOR_SPACE stored = JCS_UNKNOWN;
  bool progressive = false;
};

inline LibjpegImage decodeWithLibjpeg(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  errors.error_exit = abortOnJpegError;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  LibjpegImage out;
  out.adobe = cinfo.saw_Adobe_marker;
  out.stored = cinfo.jpeg_color_space;
  out.progressive = cinfo.progressive_mode;
  if (cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&cinfo);
  Image& image = out.image;
  image.width = static_cast<int>(cinfo.output_width);
  image.height = static_cast<int>(cinfo.output_height);
  image.samples = cinfo.output_components;
  image.model = image.samples == 1 ? ColorModel::Gray : image.samples == 3 ? ColorModel::RGB : ColorModel::CMYK;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.samples;
  image.data.resize(rowBytes * image.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.data.data() + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

struct LibjpegChoices {
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's default for the input
  int quality = 90;
  int lumaH = 1, lumaV = 1;  // sampling of the first component when stored as YCbCr
  bool adobeMarker = true;   // as jpeg_set_colorspace chooses; false drops it
  bool progressive = false;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> markers;  // written after the header
};

// Interleaved 8-bit grey, RGB or CMYK samples, given as the file stores them.
inline std::vector<std::uint8_t> encodeWithLibjpeg(const Image& image, const LibjpegChoices& choices) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  errors.error_exit = abortOnJpegError;
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = image.samples;
  cinfo.in_color_space = image.samples == 1 ? JCS_GRAYSCALE : image.samples == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  if (choices.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, choices.stored);
  if (cinfo.jpeg_color_space == JCS_YCbCr) {
    cinfo.comp_info[0].h_samp_factor = choices.lumaH;
    cinfo.comp_info[0].v_samp_factor = choices.lumaV;
  }
  if (!choices.adobeMarker) cinfo.write_Adobe_marker = FALSE;
  jpeg_set_quality(&cinfo, choices.quality, TRUE);
  if (choices.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  for (const auto& marker : choices.markers)
    jpeg_write_marker(&cinfo, marker.first, marker.second.data(), static_cast<unsigned int>(marker.second.size()));
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.samples;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.data.data() + rowBytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// An APP1 EXIF payload holding one Orientation entry, in either byte order.
inline std::vector<std::uint8_t> exifOrientation(int orientation, bool bigEndian) {
  const auto o = static_cast<std::uint8_t>(orientation);
  if (bigEndian)
    return {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
            0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, o,  0, 0, 0, 0, 0, 0};
  return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
          0x12, 0x01, 3,   0,   1, 0, 0,   0,   o,  0, 0, 0, 0, 0, 0, 0};
}

// Samples that look a little like a photograph: smooth ramps, an edge and some fine detail.
inline Image photoLike(ColorModel model, int width, int height) {
  Image image;
  image.model = model;
  image.samples = model == ColorModel::Gray ? 1 : model == ColorModel::RGB ? 3 : 4;
  image.width = width;
  image.height = height;
  image.data.resize(static_cast<std::size_t>(width) * height * image.samples);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < image.samples; ++c)
        image.data[i++] = static_cast<std::uint8_t>(
            (x * (3 + c) + y * (5 - c) + (x > width / 2 ? 90 : 0) + ((x * 7 + y * 13 + c * 3) % 11) * 4) & 0xFF);
  return image;
}

// The position of the last SOS marker: where the final scan starts.
inline std::size_t lastScan(const std::vector<std::uint8_t>& file) {
  std::size_t at = 0;
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) at = i;
  return at;
}

// The final scan repeated until the file has `scans` more: libjpeg warns of the bogus
// progression and reads on, which is what a hostile file relies on.
inline std::vector<std::uint8_t> withRepeatedScan(const std::vector<std::uint8_t>& file, int copies) {
  const std::size_t scan = lastScan(file);
  const std::size_t end = file.size() - 2;  // before EOI
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
  for (int k = 0; k < copies; ++k)
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(scan),
               file.begin() + static_cast<std::ptrdiff_t>(end));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// The frame header's size rewritten (SOF0, SOF1 or SOF2).
inline std::vector<std::uint8_t> withDeclaredSize(std::vector<std::uint8_t> file, int width, int height) {
  for (std::size_t i = 2; i + 8 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC1 || file[i + 1] == 0xC2)) {
      file[i + 5] = static_cast<std::uint8_t>(height >> 8);
      file[i + 6] = static_cast<std::uint8_t>(height);
      file[i + 7] = static_cast<std::uint8_t>(width >> 8);
      file[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return file;
}

// The reference conversion of the README's "How colours are converted", on 8-bit ink values.
inline std::uint8_t cmykChannelToRgb(int x, int k) {
  const double a = std::trunc(255.0 - (x * (1.0 - k / 255.0) + k));
  const double b = 255.0 - std::floor((x + k) / 2.0);
  return static_cast<std::uint8_t>(std::trunc((a + b) / 2.0));
}

inline Image cmykToRgbReference(const Image& cmyk) {
  Image rgb = cmyk;
  rgb.model = ColorModel::RGB;
  rgb.samples = 3;
  const std::size_t pixels = static_cast<std::size_t>(cmyk.width) * cmyk.height;
  rgb.data.resize(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) rgb.data[p * 3 + c] = cmykChannelToRgb(cmyk.data[p * 4 + c], cmyk.data[p * 4 + 3]);
  return rgb;
}

inline Image inverted(Image image) {
  for (auto& v : image.data) v = static_cast<std::uint8_t>(255 - v);
  return image;
}

}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
