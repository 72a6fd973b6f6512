// A host of the vx_trans plug-in: loads it, asks the registry for its CMYK-to-RGB factory and
// converts a row of six pixels. Build it against an installed vx with CMakeLists.txt beside it,
// or with pkg-config (see the README).
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "contract/ColorSpace.h"
#include "contract/DefaultTransformerRegistry.h"
#include "contract/Exception.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"

#ifndef VX_PLUGIN
#error "define VX_PLUGIN as the path of libvx_trans.so"
#endif

using namespace Vornax;

// An interleaved 8-bit buffer. The transformers read a pixel's samples at the positions listed
// here, not in channel order, and refuse a description that lists fewer than they need.
ImageBufferInfo interleaved(int colorSpace, int channels) {
  ImageBufferInfo info;
  info.colorSpace = {colorSpace, channels};
  info.sampleType = SampleType::UInt8;
  info.bitsPerSample = 8;
  info.samplesPerPixel = channels;
  std::vector<int> positions;
  for (int k = 0; k < channels; ++k) positions.push_back(k);
  info.setSampleOffsets(positions);
  return info;
}

int fail(const char* why) {
  std::fprintf(stderr, "host: %s\n", why);
  return 1;
}

int main() {
  // Never closed: the registry keeps the plug-in's factories for the life of the process.
  void* plugin = dlopen(VX_PLUGIN, RTLD_NOW);
  if (!plugin) return fail(dlerror());
  void* initialize = dlsym(plugin, "_ZN6Vornax5Trans10InitializeEv");  // Vornax::Trans::Initialize()
  if (!initialize) return fail(dlerror());
  reinterpret_cast<void (*)()>(initialize)();

  const ImageBufferInfo rgbInfo = interleaved(ColorSpaceCode::RGB, 3);
  const ImageBufferInfo cmykInfo = interleaved(ColorSpaceCode::CMYK, 4);
  // Destination first, as everywhere in the interfaces.
  ColorSpaceTransformerFactory* factory = DefaultTransformerRegistry::find(ColorSpaceCode::RGB, ColorSpaceCode::CMYK);
  if (!factory) return fail("no CMYK-to-RGB factory registered");

  constexpr int width = 6, height = 1;
  const unsigned char cmyk[height][width * 4] = {{
      0,   0,   0,   0,    // no ink
      255, 0,   0,   0,    // cyan
      0,   0,   0,   255,  // black
      255, 255, 255, 0,    // cyan, magenta and yellow
      255, 255, 255, 255,  // all four
      0,   0,   0,   127,  // half black
  }};
  unsigned char rgb[height][width * 3];
  try {
    // Owned by the caller; null when the factory cannot serve the two descriptions.
    std::unique_ptr<ImageTransformer> transformer(factory->createTransformer(rgbInfo, cmykInfo));
    if (!transformer) return fail("no transformer from 8-bit CMYK to 8-bit RGB");
    // Row strides count bytes.
    transformer->setSource(cmyk, {width, height}, width * 4, cmykInfo);
    transformer->setDestination(rgb, {width, height}, width * 3, rgbInfo);
    transformer->transform();
  } catch (const Exception& e) {
    return fail(e.what());
  }

  for (int x = 0; x < width; ++x) {
    const unsigned char* in = &cmyk[0][x * 4];
    const unsigned char* out = &rgb[0][x * 3];
    std::printf("CMYK %3d %3d %3d %3d -> RGB %3d %3d %3d\n", in[0], in[1], in[2], in[3], out[0], out[1], out[2]);
  }
  return 0;
}
