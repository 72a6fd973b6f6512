#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// CMYKtoRGBPixelTransformer's rows for one SIMD target, compiled from one source for every target
// (CMYKtoRGBRows.cc). Each gives the bytes of the kernel's scalar form it stands for; rows of any
// length, reading and writing only the samples the pixels name. A null entry is a form the target
// has no vectors for that pay: the kernel then keeps its scalar form.
struct CMYKtoRGBRows {
  // Where a 4-sample pixel's samples lie, relative to its lowest one (`from` points there): `at[p]`
  // is the ink written at destination position p (0 to 2), `at[3]` black; `span` the samples from
  // the lowest to the highest, 1 to 4, so a row's last pixel is read no further.
  struct Picks {
    int at[4];
    int span;
    // 256-bit rows, 4 pixels a 128-bit block: byte shuffles into 16-bit lanes of pixels 0-1 ([0])
    // and 2-3 ([1]), each pixel its inks in destination order and a zero, and of their blacks ([2],
    // [3]); [4] drops every fourth byte of the packed levels.
    std::int8_t shuffles[5][32];
  };
  static constexpr Picks picksOf(int at0, int at1, int at2, int black, int span) {
    Picks picks = {{at0, at1, at2, black}, span, {}};
    for (int half = 0; half < 2; ++half)
      for (int block = 0; block < 2; ++block)
        for (int j = 0; j < 8; ++j) {
          const int pixel = 2 * half + j / 4, sample = j % 4, lane = 16 * block + 2 * j;
          picks.shuffles[half][lane] = static_cast<std::int8_t>(sample < 3 ? 4 * pixel + picks.at[sample] : -1);
          picks.shuffles[2 + half][lane] = static_cast<std::int8_t>(4 * pixel + black);
          picks.shuffles[half][lane + 1] = picks.shuffles[2 + half][lane + 1] = -1;
        }
    for (int block = 0; block < 2; ++block)
      for (int j = 0; j < 16; ++j)
        picks.shuffles[4][16 * block + j] = static_cast<std::int8_t>(j < 12 ? j / 3 * 4 + j % 3 : -1);
    return picks;
  }

  std::int64_t target;  // the target these functions were compiled for

  // 8-bit samples at destination maximum 255 and minimum 0, the kernel's integer `level`: pixels of
  // 4 samples with cyan, magenta, yellow and black at 0 to 3 into packed RGB ([0]) or BGR ([1]).
  void (*levelsInOrder[2])(unsigned char* d, const unsigned char* s, std::ptrdiff_t count);
  // The same from pixels of 4 samples in any order, into any order of packed 3-sample pixels.
  void (*levelsPicked)(unsigned char* d, const unsigned char* from, std::ptrdiff_t count, const Picks& picks);
  // 8-bit samples at other depths: `table[black * 256 + ink]` (3 readable bytes past the last entry),
  // pixels as for levelsPicked.
  void (*tablePicked)(unsigned char* d, const unsigned char* from, std::ptrdiff_t count, const Picks& picks,
                      const unsigned char* table);

  // Float samples: the operator's double steps at destination `maximum` and `minimum`. Pixels of 4
  // samples in CMYK order into RGB ([0]) or BGR ([1]); pixels of 4 samples in any order (as above);
  // and any steps, with the positions of cyan, magenta, yellow and black, and of red, green and blue.
  void (*floatsInOrder[2])(unsigned char* d, const float* s, std::ptrdiff_t count, float maximum, float minimum);
  void (*floatsPicked)(unsigned char* d, const float* from, std::ptrdiff_t count, const Picks& picks, float maximum,
                       float minimum);
  struct Strides {
    int source[4];
    int sourceStep;
    int destination[3];
    int destinationStep;
  };
  void (*floatsStrided)(unsigned char* d, const float* s, std::ptrdiff_t count, const Strides& strides, float maximum,
                        float minimum);

  // The functions compiled for `target`; a target not compiled in gives the fallback's.
  static const CMYKtoRGBRows& of(SimdTarget target);
};

}  // namespace Vornax
