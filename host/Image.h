#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vornax {
namespace Host {

// Every failure the host reports: the text follows "vxconvert: FILE: ".
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// std::allocator, except that a vector's resize leaves the new elements uninitialised. A large
// buffer is then first touched by whoever writes it: each band of a conversion faults in its own
// pages on its own thread instead of one thread clearing the whole image before the bands start.
// Whoever resizes must write every element; readers that may leave some unwritten use assign(n, 0).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using SampleBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// A sample buffer compares with a plain byte vector element by element.
inline bool operator==(const SampleBuffer& a, const std::vector<std::uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
inline bool operator==(const std::vector<std::uint8_t>& a, const SampleBuffer& b) { return b == a; }
inline bool operator!=(const SampleBuffer& a, const std::vector<std::uint8_t>& b) { return !(a == b); }
inline bool operator!=(const std::vector<std::uint8_t>& a, const SampleBuffer& b) { return !(b == a); }

enum class ColorModel { Gray, RGB, CMYK, Palette };
// How a sample is stored in memory (see ImageHeader). The integer formats beyond 8 and 16 bits
// unsigned, and 64-bit float, exist only as inputs: the host hands them to the plug-in as float.
enum class SampleFormat { UInt8, UInt16, Float32, Int8, Int16, Int32, UInt32, Float64 };
enum class FileFormat { TIFF, PNG, JPEG };

// What a file holds, without its samples: what a reader knows after the header, and what a
// writer is told before the first row.
// Samples are native-endian, one memory element per sample: 1, 2, 4 or 8 bytes by `format`.
// Samples of fewer than 8 bits keep their raw values (0 .. 2^bits - 1), one per byte; so do
// palette indices. Unsigned samples of 9 to 15 bits keep theirs in 16-bit elements (UInt16 with
// `bits` below 16). Interleaved: sample k of pixel (x, y) is element (y * width + x) * samples + k.
// Planar: plane k holds width * height elements, the planes one after the other. A band of rows
// is laid out as an image of that height.
struct ImageHeader {
  int width = 0;
  int height = 0;
  ColorModel model = ColorModel::RGB;
  int samples = 3;     // samples per pixel, colour and extra
  bool alpha = false;  // the sample after the colour samples is alpha
  SampleFormat format = SampleFormat::UInt8;
  int bits = 8;  // bits per sample in the file: 1 to 16, 32 or 64
  bool planar = false;
  bool minIsWhite = false;                 // grey levels count ink, as TIFF allows
  std::vector<std::uint8_t> palette;       // RGB triples
  std::vector<std::uint8_t> paletteAlpha;  // per entry; missing entries are opaque
  std::string layout;                      // how the file stored it, for --info

  // What the pixels mean beyond their samples, carried from input to output.
  // Orientation as TIFF and EXIF number it (1: rows top to bottom, columns left to right; 2-8
  // mirrored or turned). A format reader reports the file's and hands out rows as stored;
  // openAsShown (OrientedReader.h) turns them upright, with width, height and resolution as seen.
  // Writers always write 1: the output's header never carries anything else.
  int orientation = 1;
  // Colour samples premultiplied by alpha (TIFF ExtraSamples 1), as the file stores them;
  // openAsShown divides it out (AssociatedAlpha.h) and outputs carry unassociated alpha.
  bool associatedAlpha = false;
  // A colour key (PNG tRNS on grey or RGB): pixels whose colour samples equal these values, in
  // the file's units, are transparent (ConversionPlan.h: alpha). Empty: none.
  std::vector<std::uint16_t> colorKey;
  enum class ResolutionUnit { None, Inch, Centimetre };
  struct Resolution {
    double x = 0;  // pixels per unit; 0: not given. PNG's metres are read as centimetres
    double y = 0;
    ResolutionUnit unit = ResolutionUnit::None;  // None: x and y give only the pixels' aspect
  } resolution;
  // Embedded ICC profile; empty: none. Kept or dropped by one rule (IccProfileRule.h).
  std::vector<std::uint8_t> iccProfile;

  int colorChannels() const;
  int elementSize() const;
  std::size_t elementCount() const;  // checked; throws HostError on overflow
  // Elements of `rows` rows (all planes), and bytes: both checked.
  std::size_t rowsElements(int rows) const;
  std::size_t rowsBytes(int rows) const;
};

// A decoded image, or one about to be encoded: a header and all of its samples.
struct Image : ImageHeader {
  SampleBuffer data;
};

const char* modelName(ColorModel model);
// The sample format in words, for --info: "unsigned 12-bit integer", "signed 16-bit integer",
// "64-bit float, read as 32-bit float (rounded to nearest)".
std::string sampleFormatName(SampleFormat format, int bits);

// Products of image sizes: each throws HostError("image too large") instead of wrapping.
std::size_t checkedMultiply(std::size_t a, std::size_t b);
std::size_t checkedMultiply(std::size_t a, std::size_t b, std::size_t c);

// Limits that bound the memory a hostile file can make us take. Images are converted a band of
// rows at a time, so their size is bounded by the row: a whole image is held only where a format
// needs it (interlaced PNG; orientations 5-8, and 3-4 on a reader that reads in order only; the
// whole-image helpers), within kMaxImageBytes.
constexpr int kMaxDimension = 1 << 20;
constexpr std::size_t kMaxRowBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 31;

// Throws HostError unless the sizes are positive and a row is within the limits above.
void checkImageSize(long long width, long long height, long long samples, int elementSize);
// The same, and the whole image within kMaxImageBytes: for what holds every sample at once.
void checkWholeImageSize(long long width, long long height, long long samples, int elementSize);

}  // namespace Host
}  // namespace Vornax

namespace Vornax {
namespace Host {
// Throws HostError when an index names no entry of the palette.
void checkPaletteIndices(const ImageHeader& header, const std::uint8_t* indices, std::size_t count);
inline void checkPaletteIndices(const Image& image) {
  checkPaletteIndices(image, image.data.data(), image.data.size());
}
}  // namespace Host
}  // namespace Vornax
