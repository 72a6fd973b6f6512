// Writes a target's seed corpus into a directory: vx_fuzz_seeds TARGET DIRECTORY.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/ConversionCase.h"
#ifdef VX_FUZZ_HOST
#include "fuzz/HostSeeds.h"
#endif

// Picks the seed list by target name, then writes one file per seed. Returns 2 for a wrong
// argument count or an unknown target, and 1 at the first file that cannot be written, leaving the
// earlier ones in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vx_fuzz_seeds conversion|tiff_reader|png_reader|jpeg_reader|end_to_end DIRECTORY\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> seeds;
  if (std::strcmp(argv[1], "conversion") == 0) {
    seeds = Vornax::Fuzz::conversionSeeds();
#ifdef VX_FUZZ_HOST
  } else if (std::strcmp(argv[1], "tiff_reader") == 0) {
    seeds = Vornax::Fuzz::tiffSeeds();
  } else if (std::strcmp(argv[1], "png_reader") == 0) {
    seeds = Vornax::Fuzz::pngSeeds();
  } else if (std::strcmp(argv[1], "jpeg_reader") == 0) {
    seeds = Vornax::Fuzz::jpegSeeds();
  } else if (std::strcmp(argv[1], "end_to_end") == 0) {
    seeds = Vornax::Fuzz::tiffSeeds();
    for (auto& png : Vornax::Fuzz::pngSeeds()) seeds.push_back(png);
    for (auto& jpeg : Vornax::Fuzz::jpegSeeds()) seeds.push_back(jpeg);
#endif
  } else {
    // Without VX_FUZZ_HOST the four host targets end here too, since their branches are compiled
    // out.
    std::fprintf(stderr, "vx_fuzz_seeds: unknown target %s\n", argv[1]);
    return 2;
  }
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    // Numbering starts at 0 in each run, so a second run into the same directory replaces files of
    // the same number.
    const std::string path = std::string(argv[2]) + "/seed-" + std::to_string(k);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(seeds[k].data()), static_cast<std::streamsize>(seeds[k].size()));
    // The directory must exist already: opening a file does not create it, and the failure shows
    // here.
    if (!file) {
      std::fprintf(stderr, "vx_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
