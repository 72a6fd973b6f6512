#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vornax {
namespace Host {

// How converted RGB colours become palette indices. Both dithers work on the 8-bit RGB values the
// conversion gives, in integers only, so the bytes are the same on every machine.
enum class Dither {
  None,       // each pixel its exact nearest entry
  Ordered,    // an 8x8 threshold matrix added to the colour before the exact nearest match
  Diffusion,  // each pixel's matching error spread over its unmatched neighbours
};

// The ordered dither's amplitude: the lower median, over the entries, of the distance from an
// entry to the nearest entry of another colour, measured as the largest of the three channels'
// differences (the dither moves all three channels together, so a grey ramp's step is its
// spacing, not that step times the square root of 3). It is the cube's step (51) for the web
// palette and the step of any evenly spaced grey ramp, and follows an arbitrary palette's typical
// gap without letting one outlying entry or a repeated colour decide. 0, so no dithering, for a
// palette of one colour.
int paletteSpacing(const std::vector<std::uint8_t>& rgbPalette);

// Ordered dither: the 8x8 Bayer matrix, threshold t = M[y % 8][x % 8] in 0..63 at the pixel's
// place (x, y) in the whole image, adds the same offset o = ((2t - 63) * s) / 128 (truncated
// toward zero; s the palette's spacing) to R, G and B, clamped to 0..255. The offsets are
// symmetric about 0, so a flat colour keeps its mean, and |o| < s / 2, so a colour on an evenly
// spaced palette's entry stays on it. A flat colour between two entries s apart takes the upper
// one at about (v - low) / s of the pixels, in steps of 1/64.
class OrderedDither {
 public:
  explicit OrderedDither(int spacing);
  // Adds the offsets to `rows` interleaved RGB rows of `width` pixels, the first being image row `firstRow`.
  void apply(std::uint8_t* rgb, int width, int firstRow, int rows) const;

 private:
  int offsets_[8][8];
};

// The entry nearest to an 8-bit RGB colour by the plug-in's rule (Clut::getIndex: smallest sum
// of squared differences, lowest index on a tie), found among a few candidates. Colour space is
// cut into 16^3 cells; with D the least, over the entries, of an entry's largest distance to the
// cell, a cell lists in index order every entry whose least distance to it is at most D. The
// nearest entry of any colour in the cell is within D of it, so it is listed, and so is every
// entry as near; the lowest index of those wins as in the table. Shared by threads once built.
class NearestEntries {
 public:
  explicit NearestEntries(const std::vector<std::uint8_t>& rgbPalette);
  int index(const std::uint8_t* rgb) const;

 private:
  std::vector<std::int32_t> entries_;  // R, G, B of each entry
  std::vector<std::uint32_t> start_;   // of each cell's list in lists_, and the end of the last
  std::vector<std::uint16_t> lists_;
};

// Error diffusion, serpentine: image row y runs left to right when y is even, right to left when
// odd. Errors are kept exactly, in sixteenths of a level per channel. A pixel's wanted value is
// w = 16 v + the errors spread into it, clamped to 0..4080; it is matched as the level
// (w + 8) / 16 and leaves the error e = w - 16 p (p its entry's level). The next pixel in the row
// takes floor((7e + 8) / 16), the pixels below behind, below and below ahead take
// floor((3e + 8) / 16), floor((5e + 8) / 16) and the rest, so the four shares add up to e. Shares
// that would leave the image are dropped. The error below the last row of a band is carried into
// the next band, so bands diffused in order give the bytes of one pass over the whole image.
class ErrorDiffusion {
 public:
  explicit ErrorDiffusion(const std::vector<std::uint8_t>& rgbPalette);
  // Indices for `rows` interleaved RGB rows of `width` pixels into `out` (one byte each), the first
  // being image row `firstRow`. `carry` holds the error diffused into that row (empty at the top
  // of the image) and is left holding the error for the row after the band.
  void diffuse(const std::uint8_t* rgb, int width, int firstRow, int rows, std::vector<std::int32_t>& carry,
               std::uint8_t* out) const;

 private:
  NearestEntries nearest_;
  std::vector<std::int32_t> levels_;  // entries' R, G, B, in sixteenths
};

}  // namespace Host
}  // namespace Vornax
