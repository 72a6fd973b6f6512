// Writes the bundled example inputs and, for each, a line "INPUT<TAB>OUTPUT<TAB>OPTIONS..." on
// stdout for scripts/run-examples.sh. With --compose CHART CONVERTED OUT it writes the
// before/after picture of the chart instead; with --stack OUT IMAGE... the images one below the
// other.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/ExampleImages.h"
#include "host/FileIO.h"
#include "host/PngCodec.h"

using namespace Vornax::Host;

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--compose") {
      const Image chart = decodeImage(readFile(argv[2]));
      const Image converted = decodeImage(readFile(argv[3]));
      if (chart.model != ColorModel::CMYK || converted.model != ColorModel::RGB || chart.width != converted.width ||
          chart.height != converted.height || chart.format != SampleFormat::UInt8 || converted.bits != 8)
        throw HostError("expected an 8-bit CMYK chart and its RGB conversion");
      writeFileAtomically(argv[4], writePng(composeBeforeAfter(chart, converted)));
      return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "--stack") {
      std::vector<Image> images;
      for (int i = 3; i < argc; ++i) images.push_back(decodeImage(readFile(argv[i])));
      writeFileAtomically(argv[2], writePng(composeStack(images)));
      return 0;
    }
    if (argc != 2) {
      std::fprintf(stderr,
                   "usage: vx_make_examples DIR\n       vx_make_examples --compose CHART CONVERTED OUT\n"
                   "       vx_make_examples --stack OUT IMAGE...\n");
      return 2;
    }
    const std::string dir = argv[1];
    for (const ExampleFile& example : writeExamples(dir)) {
      std::printf("%s/%s\t%s/%s", dir.c_str(), example.name.c_str(), dir.c_str(), example.output.c_str());
      for (const std::string& argument : example.arguments) std::printf("\t%s", argument.c_str());
      std::printf("\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vx_make_examples: %s\n", e.what());
    return 1;
  }
}
