#pragma once

#include <new>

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

// Each tag names the codes its factory answers and the operator its transformers use.
struct CMYKtoRGBFactoryImp {
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::CMYK;
  template <typename D, typename S>
  using Operator = CMYKtoRGBPixelTransformer<D, S>;
};

struct RGBtoGrayscaleFactoryImp {
  static constexpr int destination = ColorSpaceCode::Grayscale;
  static constexpr int source = ColorSpaceCode::RGB;
  template <typename D, typename S>
  using Operator = RGBtoGrayscalePixelTransformer<D, S>;
};

struct YIQtoRGBFactoryImp {
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::YIQ;
  template <typename D, typename S>
  using Operator = YIQtoRGBPixelTransformer<D, S>;
};

struct YIQKtoCMYKFactoryImp {
  static constexpr int destination = ColorSpaceCode::CMYK;
  static constexpr int source = ColorSpaceCode::YIQK;
  template <typename D, typename S>
  using Operator = YIQKtoCMYKPixelTransformer<D, S>;
};

struct YIQKtoRGBFactoryImp {
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::YIQK;
  template <typename D, typename S>
  using Operator = YIQKtoRGBPixelTransformer<D, S>;
};

struct GrayscaleToRGBFactoryImp {
  static constexpr int destination = ColorSpaceCode::RGB;
  static constexpr int source = ColorSpaceCode::Grayscale;
  template <typename D, typename S>
  using Operator = GrayscaleToRGBPixelTransformer<D, S>;
};

struct IdentityImp {
  static constexpr int destination = ColorSpaceCode::AnyColorSpace;
  static constexpr int source = ColorSpaceCode::AnyColorSpace;
  template <typename D, typename S>
  using Operator = PixelCopier<D, S>;
};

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
