#pragma once

#include <new>
#include <type_traits>

#include "contract/ColorSpace.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "contract/TransformerFactory.h"
#include "pixel/CMYKtoRGBPixelTransformer.h"
#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/PixelCopier.h"
#include "pixel/YIQKtoCMYKPixelTransformer.h"
#include "pixel/YIQtoRGBPixelTransformers.h"
#include "raster/ColorSpaceTransformer.h"

namespace Vornax {

// Each tag names the codes its factory answers, the operator its transformers use (and through it
// the operator's row kernel, RowKernel<Operator>), and how many of a description's positions the
// operator reads (sourcePositions) and writes (destinationPositions): 0 is the pixel's first sample
// whatever the positions say, -1 as many as the destination has channels.
struct CMYKtoRGBFactoryImp {
  static constexpr const char* name = "CMYKtoRGB";
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::CMYK;
  static constexpr int sourcePositions = 4;
  static constexpr int destinationPositions = 3;
  template <typename D, typename S>
  using Operator = CMYKtoRGBPixelTransformer<D, S>;
};

struct RGBtoGrayscaleFactoryImp {
  static constexpr const char* name = "RGBtoGrayscale";
  static constexpr int destination = ColorSpaceCode::Grayscale;
  static constexpr int source = ColorSpaceCode::RGB;
  static constexpr int sourcePositions = 3;
  static constexpr int destinationPositions = 0;
  template <typename D, typename S>
  using Operator = RGBtoGrayscalePixelTransformer<D, S>;
};

struct YIQtoRGBFactoryImp {
  static constexpr const char* name = "YIQtoRGB";
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::YIQ;
  static constexpr int sourcePositions = 3;
  static constexpr int destinationPositions = 3;
  template <typename D, typename S>
  using Operator = YIQtoRGBPixelTransformer<D, S>;
};

struct YIQKtoCMYKFactoryImp {
  static constexpr const char* name = "YIQKtoCMYK";
  static constexpr int destination = ColorSpaceCode::CMYK;
  static constexpr int source = ColorSpaceCode::YIQK;
  static constexpr int sourcePositions = 4;
  static constexpr int destinationPositions = 4;
  template <typename D, typename S>
  using Operator = YIQKtoCMYKPixelTransformer<D, S>;
};

struct YIQKtoRGBFactoryImp {
  static constexpr const char* name = "YIQKtoRGB";
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::YIQK;
  static constexpr int sourcePositions = 3;  // K is not read
  static constexpr int destinationPositions = 3;
  template <typename D, typename S>
  using Operator = YIQKtoRGBPixelTransformer<D, S>;
};

struct GrayscaleToRGBFactoryImp {
  static constexpr const char* name = "GrayscaleToRGB";
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::Grayscale;
  static constexpr int sourcePositions = 0;
  static constexpr int destinationPositions = 3;
  template <typename D, typename S>
  using Operator = GrayscaleToRGBPixelTransformer<D, S>;
};

struct IdentityImp {
  static constexpr const char* name = "Identity";
  static constexpr int destination = ColorSpaceCode::AnyColorSpace;
  static constexpr int source = ColorSpaceCode::AnyColorSpace;
  static constexpr int sourcePositions = -1;
  static constexpr int destinationPositions = -1;
  template <typename D, typename S>
  using Operator = PixelCopier<D, S>;
};

template <typename... Tags>
struct TagList {
  static constexpr int size = sizeof...(Tags);
};

// Every conversion the plug-in offers, the identity copier last: registration, the fuzzer and the
// typed tests take their conversions from here. A new conversion is a tag above and an entry here.
using Conversions = TagList<CMYKtoRGBFactoryImp, RGBtoGrayscaleFactoryImp, YIQtoRGBFactoryImp, YIQKtoCMYKFactoryImp,
                            YIQKtoRGBFactoryImp, GrayscaleToRGBFactoryImp, IdentityImp>;

// Calls `f(Tag{}, index)` for each tag of the list, in order.
template <typename... Tags, typename F>
void forEachConversion(TagList<Tags...>, F f) {
  int index = 0;
  (f(Tags{}, index++), ...);
}

// The place of `Tag` in the list, -1 when it is not listed.
template <typename Tag, typename... Tags>
constexpr int indexOf(TagList<Tags...>) {
  int index = 0, at = -1;
  ((at = std::is_same<Tag, Tags>::value ? index : at, ++index), ...);
  return at;
}

// Stateless. Looks only at the sample types; whether the buffers suit the operator is decided
// when the transformer runs.
template <typename Imp>
class SlimColorSpaceTransformerFactory final : public ColorSpaceTransformerFactory {
 public:
  int destinationColorSpace() const override { return Imp::destination; }
  int sourceColorSpace() const override { return Imp::source; }

  // Null for an unsupported pair or when memory runs out; a member's constructor may still throw.
  ImageTransformer* createColorSpaceTransformer(const ImageBufferInfo& destination,
                                                const ImageBufferInfo& source) const override {
    if (destination.sampleType != SampleType::UInt8) return nullptr;
    if (source.sampleType == SampleType::UInt8) return create<unsigned char>();
    if (source.sampleType == SampleType::Float32) return create<float>();
    return nullptr;
  }

 private:
  template <typename S>
  static ImageTransformer* create() {
    return new (std::nothrow) ColorSpaceTransformer<typename Imp::template Operator<unsigned char, S>>();
  }
};

}  // namespace Vornax
