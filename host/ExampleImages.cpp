/*
 * Draws small synthetic pictures by integer or float arithmetic, so the same sizes give the same
 * pixels each time, and writes them out as example inputs. blankImage() sets up the zeroed 8-bit
 * images that most of the drawing functions fill through pixelAt(). writeExamples() stores the
 * pictures as TIFF, PNG and JPEG and returns, for each example run, the input name, the arguments
 * and the output name. The two compose functions instead arrange finished images on a white sheet
 * for side-by-side viewing.
 */
#include "host/ExampleImages.h"

#include <cstring>

#include "host/FileIO.h"
#include "host/JpegCodec.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace Vornax {
namespace Host {
namespace {

// Valid only for interleaved images with one byte per sample, and for x and y inside the image.
// The cast to size_t comes first so that the row offset is not computed in int.
std::uint8_t* pixelAt(Image& image, int x, int y) {
  return image.data.data() + (static_cast<std::size_t>(y) * image.width + x) * image.samples;
}

}  // namespace

// Zero means no ink in CMYK, black in RGB and entry 0 in a palette image, whose table is left
// empty for the caller to fill.
Image blankImage(int width, int height, ColorModel model, bool alpha) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = model;
  image.alpha = alpha;
  // The channel count depends on the model, and the buffer size on the dimensions and samples, so
  // these are set before data is sized.
  image.samples = image.colorChannels() + (alpha ? 1 : 0);
  image.data.assign(image.elementCount(), 0);
  return image;
}

Image makeCmykChart(int width, int height) {
  Image image = blankImage(width, height, ColorModel::CMYK);
  for (int y = 0; y < height; ++y) {
    // Integer division yields bands 0 to 5 of nearly equal height: with 96 rows, y = 15 is still
    // band 0 and y = 16 starts band 1.
    const int band = y * 6 / height;  // C, M, Y, C+M, M+Y, K
    for (int x = 0; x < width; ++x) {
      // The last column reaches exactly 255. A width of 1 divides by 1 instead of 0 and gives
      // level 0.
      const auto level = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      std::uint8_t* p = pixelAt(image, x, y);
      // Only the inked channels are written; the others keep the zero from blankImage().
      switch (band) {
        case 0:
          p[0] = level;
          break;
        case 1:
          p[1] = level;
          break;
        case 2:
          p[2] = level;
          break;
        case 3:
          p[0] = level;
          p[1] = level;
          break;
        case 4:
          p[1] = level;
          p[2] = level;
          break;
        default:
          p[3] = level;
          break;
      }
    }
  }
  return image;
}

// Draws six rows of eleven square patches with rising ink. The gap also runs around the outside:
// patch 24 and gap 3 give 11 * 27 + 3 = 300 by 6 * 27 + 3 = 165 pixels.
Image makeCmykRamps(int patch, int gap) {
  constexpr int steps = 11, rows = 6;
  // Which of C, M, Y, K each row inks.
  constexpr bool inks[rows][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
  Image image = blankImage(steps * (patch + gap) + gap, rows * (patch + gap) + gap, ColorModel::CMYK);
  for (int row = 0; row < rows; ++row)
    for (int step = 0; step < steps; ++step) {
      // Steps of a tenth, rounded down: step 5 gives 127, step 10 gives 255. Step 0 has no ink and
      // so looks like the gaps.
      const auto level = static_cast<std::uint8_t>(step * 255 / (steps - 1));
      for (int y = 0; y < patch; ++y)
        for (int x = 0; x < patch; ++x) {
          std::uint8_t* p = pixelAt(image, gap + step * (patch + gap) + x, gap + row * (patch + gap) + y);
          for (int k = 0; k < 4; ++k) p[k] = inks[row][k] ? level : 0;
        }
    }
  return image;
}

Image makeFloatGradient(int width, int height, float low, float high) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = ColorModel::Gray;
  image.samples = 1;
  image.format = SampleFormat::Float32;
  image.bits = 32;
  // data holds bytes, so each float element takes four of them; pixelAt() does not fit here and
  // the offset is worked out by hand.
  image.data.resize(image.elementCount() * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Computed in double and narrowed once. From -200 to 600 over 256 columns, x = 0 gives -200,
      // x = 51 gives -40 and x = 255 gives 600.
      const float v = static_cast<float>(low + (static_cast<double>(high) - low) * x / (width > 1 ? width - 1 : 1));
      std::memcpy(image.data.data() + (static_cast<std::size_t>(y) * width + x) * 4, &v, 4);
    }
  return image;
}

// A sun over a graded sky and a checkered ground, which offers smooth ramps, flat colour and hard
// edges in one picture.
Image makeRgbPattern(int width, int height) {
  Image image = blankImage(width, height, ColorModel::RGB);
  const int horizon = height * 3 / 5;
  const int sunX = width * 2 / 3, sunY = height / 4, sunR = height / 6 + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixelAt(image, x, y);
      const int dx = x - sunX, dy = y - sunY;
      // Tested before the sky, so the disc lies on top of it. For 160 by 120 its centre is (106,
      // 30) and its radius 21.
      if (dx * dx + dy * dy <= sunR * sunR) {
        p[0] = 255, p[1] = 214, p[2] = 80;
      } else if (y < horizon) {
        // This branch needs y < horizon, so horizon is at least 1 and the division is defined.
        const int t = y * 255 / horizon;
        p[0] = static_cast<std::uint8_t>(40 + t * 150 / 255);
        p[1] = static_cast<std::uint8_t>(90 + t * 120 / 255);
        p[2] = static_cast<std::uint8_t>(200 + t * 40 / 255);
      } else {
        const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
        // Stays below 60, so the darkest squares remain above zero in each channel and the casts
        // do not wrap.
        const int shade = (y - horizon) * 60 / (height - horizon + 1);
        p[0] = static_cast<std::uint8_t>((dark ? 60 : 110) - shade / 2);
        p[1] = static_cast<std::uint8_t>((dark ? 120 : 170) - shade);
        p[2] = static_cast<std::uint8_t>((dark ? 40 : 70) - shade / 3);
      }
    }
  return image;
}

Image makePaletteStripes(int width, int height) {
  Image image = blankImage(width, height, ColorModel::Palette);
  image.bits = 4;
  // Blue drops by 15 per entry from 255 to 30, so no two entries are equal even where red and
  // green wrap. Entry 3 is 35, 199, 210.
  for (int i = 0; i < 16; ++i) {
    image.palette.push_back(static_cast<std::uint8_t>((i * 97) % 256));
    image.palette.push_back(static_cast<std::uint8_t>((i * 53 + 40) % 256));
    image.palette.push_back(static_cast<std::uint8_t>(255 - i * 15));
  }
  // Diagonal stripes six pixels wide that repeat after 96. Indices take a whole byte each here,
  // although bits says 4.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *pixelAt(image, x, y) = static_cast<std::uint8_t>(((x + y) / 6) % 16);
  return image;
}

// The samples are meant as YIQ but the image is labelled RGB, so a conversion must be told with
// --from yiq. The first channel rises from left to right, the second from top to bottom up to 80,
// and the third falls from 80.
Image makeYiqSignal(int width, int height) {
  Image image = blankImage(width, height, ColorModel::RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixelAt(image, x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 80 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<std::uint8_t>((height - 1 - y) * 80 / (height > 1 ? height - 1 : 1));
    }
  return image;
}

Image makeRgbGradient(int width, int height) {
  Image image = blankImage(width, height, ColorModel::RGB);
  const int last = width > 1 ? width - 1 : 1;
  // The upper half is a neutral grey ramp, the lower half runs between these two colours. Blue
  // falls, so its difference is negative: at x = 100 of 256 it is 120 - 31 = 89.
  constexpr int from[3] = {20, 40, 120}, to[3] = {250, 170, 40};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixelAt(image, x, y);
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<std::uint8_t>(y < height / 2 ? x * 255 / last : from[k] + (to[k] - from[k]) * x / last);
    }
  return image;
}

// Shows the four ink plates at original size in a 2 by 2 block on the left and the RGB result at
// double size on the right. Both images must be 8-bit, interleaved and of the same size, since rgb
// is indexed with the dimensions of cmyk.
Image composeBeforeAfter(const Image& cmyk, const Image& rgb) {
  const int w = cmyk.width, h = cmyk.height, gap = 4;
  Image out = blankImage(4 * w + gap, 2 * h, ColorModel::RGB);
  std::memset(out.data.data(), 255, out.data.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* ink = cmyk.data.data() + (static_cast<std::size_t>(y) * w + x) * cmyk.samples;
      for (int k = 0; k < 4; ++k) {
        // Plates 0 and 1 go on top, 2 and 3 below. Ink is subtracted from 255 so that full ink
        // shows as black.
        std::uint8_t* p = pixelAt(out, x + (k % 2) * w, y + (k / 2) * h);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - ink[k]);
      }
      const std::uint8_t* colour = rgb.data.data() + (static_cast<std::size_t>(y) * w + x) * rgb.samples;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) std::memcpy(pixelAt(out, 2 * w + gap + 2 * x + dx, 2 * y + dy), colour, 3);
    }
  return out;
}

Image composeStack(const std::vector<Image>& images) {
  const int gap = 4;
  const int width = images.empty() ? 0 : images.front().width;
  // Starting at -gap cancels the gap added after the last image: two images of height 32 give -4 +
  // 68 + 68 = 132. An empty list gives an empty image.
  int height = images.empty() ? 0 : -gap;
  for (const Image& image : images) height += 2 * image.height + gap;
  Image out = blankImage(2 * width, height, ColorModel::RGB);
  std::memset(out.data.data(), 255, out.data.size());
  int top = 0;
  for (const Image& image : images) {
    // The depth test also refuses palette images of fewer bits, such as the 4-bit one from
    // makePaletteStripes().
    if (image.width != width || image.bits != 8 ||
        (image.model != ColorModel::RGB && image.model != ColorModel::Palette))
      throw HostError("a stack takes 8-bit RGB or palette images of one width");
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * width + x;
        // Palette pixels are resolved to their RGB entry here, and at() throws for an index past
        // the table. Only three bytes are copied below, so an alpha sample is dropped.
        const std::uint8_t* colour = image.model == ColorModel::Palette ? &image.palette.at(3u * image.data[at])
                                                                        : &image.data[at * image.samples];
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) std::memcpy(pixelAt(out, 2 * x + dx, top + 2 * y + dy), colour, 3);
      }
    top += 2 * image.height + gap;
  }
  return out;
}

std::vector<ExampleFile> writeExamples(const std::string& directory) {
  // An empty directory stays empty, so the names are then relative to the working directory rather
  // than to the root.
  const std::string dir = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  TiffWriteOptions deflate;
  deflate.deflate = true;
  writeFileAtomically(dir + "chart-cmyk.tif", writeTiff(makeCmykChart(192, 96), deflate));
  writeFileAtomically(dir + "ramps-cmyk.tif", writeTiff(makeCmykRamps(24, 3), deflate));
  writeFileAtomically(dir + "gradient-float.tif", writeTiff(makeFloatGradient(256, 32, -200.0f, 600.0f), deflate));
  writeFileAtomically(dir + "photo-rgb.png", writePng(makeRgbPattern(160, 120)));
  writeFileAtomically(dir + "stripes-palette.png", writePng(makePaletteStripes(96, 64)));
  writeFileAtomically(dir + "signal-yiq.tif", writeTiff(makeYiqSignal(128, 64), deflate));
  writeFileAtomically(dir + "gradient-rgb.png", writePng(makeRgbGradient(256, 32)));
  // As desktop publishing programs write CMYK JPEG: ink inverted, with an Adobe marker.
  Image chart = makeCmykChart(192, 96);
  // Full ink is now stored as 0 and bare paper as 255, the reverse of chart-cmyk.tif.
  for (auto& v : chart.data) v = static_cast<std::uint8_t>(255 - v);
  writeFileAtomically(dir + "chart-cmyk.jpg", writeJpeg(chart));
  // The first name of each entry must match a file written above; one input may serve several
  // runs. With no arguments the float gradient, which leaves 0..255, gets its window from the
  // data.
  return {
      {"chart-cmyk.tif", {}, "chart-cmyk-rgb.png"},
      {"ramps-cmyk.tif", {}, "ramps-cmyk-rgb.png"},
      {"gradient-float.tif", {}, "gradient-float-gray.png"},
      {"gradient-float.tif", {"--window-width", "400", "--window-center", "300"}, "gradient-float-window.png"},
      {"photo-rgb.png", {"--to", "gray"}, "photo-rgb-gray.png"},
      {"photo-rgb.png", {"--palette", "web"}, "photo-rgb-web.png"},
      {"stripes-palette.png", {}, "stripes-palette-rgb.png"},
      {"signal-yiq.tif", {"--from", "yiq"}, "signal-yiq-rgb.png"},
      {"gradient-rgb.png", {"--palette", "web"}, "gradient-rgb-web.png"},
      {"gradient-rgb.png", {"--palette", "web", "--dither", "ordered"}, "gradient-rgb-ordered.png"},
      {"gradient-rgb.png", {"--palette", "web", "--dither", "diffusion"}, "gradient-rgb-diffusion.png"},
      {"chart-cmyk.jpg", {}, "chart-cmyk-jpeg-rgb.png"},
      {"photo-rgb.png", {"--quality", "80"}, "photo-rgb.jpg"},
  };
}

}  // namespace Host
}  // namespace Vornax
