// The file side of the relocated-host test: writes a 2x2 CMYK TIFF, or checks that a TIFF holds its
// 8-bit RGB conversion.
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Writing and checking are separate runs of this program with the conversion between them, so
// these constants and the two tables are all that ties them together.
constexpr int width = 2;
constexpr int height = 2;
// White and full cyan, then full black and half cyan with half black.
const unsigned char cmyk[height][width * 4] = {{0, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 255, 128, 0, 0, 128}};
// The same pixels in the same order. Full cyan leaves red at 64, not 0, so a plain inversion of
// the inks would not pass.
const unsigned char rgb[height][width * 3] = {{255, 255, 255, 64, 255, 255}, {64, 64, 64, 95, 159, 159}};

bool writeCmyk(const char* path) {
  TIFF* tiff = TIFFOpen(path, "w");
  if (!tiff) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Both rows go into one strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  bool ok = true;
  // Stops at the first row that fails. The cast is needed because libtiff takes a non-const
  // buffer.
  for (int y = 0; y < height && ok; ++y) ok = TIFFWriteScanline(tiff, const_cast<unsigned char*>(cmyk[y]), y, 0) == 1;
  TIFFClose(tiff);
  return ok;
}

// Any layout or compression the writer chose is fine, but it must be 8-bit RGB.
bool checkRgb(const char* path) {
  TIFF* tiff = TIFFOpen(path, "r");
  if (!tiff) return false;
  uint32_t w = 0, h = 0;
  // libtiff stores through these pointers unchecked, so the widths must match the tags: 32 bits
  // for the dimensions, 16 for the rest.
  uint16_t samples = 0, bits = 0, photometric = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  // Has to come before the pixels are read: the RGBA reader converts other kinds of image to RGB
  // and would hide them, and the buffer below fits only a 2x2 image.
  if (w != width || h != height || samples != 3 || bits != 8 || photometric != PHOTOMETRIC_RGB) {
    std::fprintf(stderr, "vx_tiff_fixture: %s: %ux%u, %u samples of %u bits, photometric %u; expected 2x2 8-bit RGB\n",
                 path, w, h, samples, bits, photometric);
    TIFFClose(tiff);
    return false;
  }
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height);
  // Top-left orientation puts the top row first, as in the table. libtiff's default starts at the
  // bottom.
  const bool read = TIFFReadRGBAImageOriented(tiff, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tiff);
  if (!read) return false;
  bool ok = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      const int got[3] = {static_cast<int>(TIFFGetR(p)), static_cast<int>(TIFFGetG(p)), static_cast<int>(TIFFGetB(p))};
      const unsigned char* expected = rgb[y] + static_cast<std::ptrdiff_t>(x) * 3;
      if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2]) {
        std::fprintf(stderr, "vx_tiff_fixture: %s: pixel (%d, %d) is (%d, %d, %d), expected (%d, %d, %d)\n", path, x, y,
                     got[0], got[1], got[2], expected[0], expected[1], expected[2]);
        // The loop goes on, so one run reports every wrong pixel. The match must be exact.
        ok = false;
      }
    }
  }
  return ok;
}

}  // namespace

// Exits with 0 for success, 1 for a failed write or check and 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write-cmyk") == 0) return writeCmyk(argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "check-rgb") == 0) return checkRgb(argv[2]) ? 0 : 1;
  std::fprintf(stderr, "usage: vx_tiff_fixture write-cmyk FILE | check-rgb FILE\n");
  return 2;
}
