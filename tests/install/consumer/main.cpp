// Loads the installed plug-in, registers its factories and converts a 2x2 CMYK image through the
// registry's CMYK-to-RGB factory. The same image also goes through the installed templates
// instantiated here, which must give the same bytes as the plug-in.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "raster/ColorSpaceTransformer.h"

namespace {

constexpr int width = 2;
constexpr int height = 2;
// Counted in bytes: 2 pixels of 4 one-byte samples make 8, so source rows follow each other
// without padding.
constexpr int sourceStride = width * 4;
constexpr int destinationStride = width * 3 + 2;  // two canary bytes after each row
constexpr unsigned char canary = 0xA5;

// The second pixel, full cyan alone, gives red 255 - 0.75 * 255 = 63.75, expected as 64. The
// fourth has both C and K at 128.
const unsigned char cmyk[height][sourceStride] = {{0, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 255, 128, 0, 0, 128}};
const unsigned char rgb[height][width * 3] = {{255, 255, 255, 64, 255, 255}, {64, 64, 64, 95, 159, 159}};

// Offsets run 0, 1, 2 and so on, one for each channel, so samples are interleaved in channel order
// and no pixel carries a spare sample.
Vornax::ImageBufferInfo describe(int code, int channels) {
  Vornax::ImageBufferInfo info;
  info.colorSpace = {code, channels};
  info.bitsPerSample = 8;
  info.samplesPerPixel = channels;
  std::vector<int> offsets;
  for (int c = 0; c < channels; ++c) offsets.push_back(c);
  info.setSampleOffsets(offsets);
  info.sampleType = Vornax::SampleType::UInt8;
  return info;
}

// Returns the number of wrong bytes, canaries included.
int convert(const char* route, Vornax::ImageTransformer& transformer) {
  // Prefilled with 165, a value no expected pixel byte has, so a byte the transformer leaves
  // unwritten counts as wrong too.
  std::vector<unsigned char> destination(destinationStride * height, canary);
  transformer.setSource(cmyk, {width, height}, sourceStride, describe(Vornax::ColorSpaceCode::CMYK, 4));
  transformer.setDestination(destination.data(), {width, height}, destinationStride,
                             describe(Vornax::ColorSpaceCode::RGB, 3));
  transformer.transform();
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < destinationStride; ++x) {
      // In each 8-byte row, bytes 0 to 5 are pixels and bytes 6 and 7 must still hold the canary.
      // A transformer that ignored the stride would put the second row's first pixel there.
      const int expected = x < width * 3 ? rgb[y][x] : canary;
      const int got = destination[y * destinationStride + x];
      if (got != expected) {
        std::fprintf(stderr, "vx_consumer: %s: row %d byte %d is %d, expected %d\n", route, y, x, got, expected);
        ++wrong;
      }
    }
  }
  return wrong;
}

}  // namespace

// Every failure prints its reason to stderr and ends with status 1; only a full match of both
// routes returns 0.
int main() {
  // Never closed: the registry keeps the plug-in's factories for the life of the process.
  void* plugin = dlopen(VX_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    std::fprintf(stderr, "vx_consumer: %s\n", dlerror());
    return 1;
  }
  // dlsym looks names up exactly as the linker stores them, so a C++ function has to be given by
  // its mangled name.
  void* entry = dlsym(plugin, "_ZN6Vornax5Trans10InitializeEv");  // Vornax::Trans::Initialize()
  if (!entry) {
    std::fprintf(stderr, "vx_consumer: %s: no Vornax::Trans::Initialize()\n", VX_PLUGIN);
    return 1;
  }
  // Has to run before the lookup, because loading the library registers nothing by itself.
  reinterpret_cast<void (*)()>(entry)();

  // The destination code comes first, then the source. The same order holds for createTransformer
  // below.
  Vornax::ColorSpaceTransformerFactory* factory =
      Vornax::DefaultTransformerRegistry::find(Vornax::ColorSpaceCode::RGB, Vornax::ColorSpaceCode::CMYK);
  if (!factory) {
    std::fprintf(stderr, "vx_consumer: no CMYK-to-RGB factory registered\n");
    return 1;
  }
  // The caller owns the transformer, while the factory stays with the registry and must not be
  // deleted.
  std::unique_ptr<Vornax::ImageTransformer> fromPlugin(
      factory->createTransformer(describe(Vornax::ColorSpaceCode::RGB, 3), describe(Vornax::ColorSpaceCode::CMYK, 4)));
  if (!fromPlugin) {
    std::fprintf(stderr, "vx_consumer: the factory declined 8-bit CMYK to 8-bit RGB\n");
    return 1;
  }

  int wrong = 0;
  try {
    // Wrong bytes are added up instead of ending the run, so a mismatch in the plug-in still lets
    // the template route report its own.
    wrong += convert("plug-in", *fromPlugin);
    Vornax::ColorSpaceTransformer<Vornax::CMYKtoRGBPixelTransformer<unsigned char, unsigned char>> local;
    wrong += convert("templates", local);
  } catch (const Vornax::Exception& e) {
    std::fprintf(stderr, "vx_consumer: %s\n", e.what());
    return 1;
  }
  if (wrong != 0) return 1;
  std::puts("vx_consumer: ok");
  return 0;
}
