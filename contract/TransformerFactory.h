#pragma once

#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"

namespace Vornax {

// Factories live as long as the registry that holds them and are never destroyed through these
// interfaces. They are not exported: each library keeps its own type information for them.
class TransformerFactory {
 public:
  // A new transformer owned by the caller, or null when the pair cannot be served.
  virtual ImageTransformer* createTransformer(const ImageBufferInfo& destination,
                                              const ImageBufferInfo& source) const = 0;
  virtual int destinationColorSpace() const = 0;
  virtual int sourceColorSpace() const = 0;

 protected:
  ~TransformerFactory() = default;
};

class ColorSpaceTransformerFactory : public TransformerFactory {
 public:
  // The one forwarding implementation every factory shares.
  ImageTransformer* createTransformer(const ImageBufferInfo& destination, const ImageBufferInfo& source) const final {
    return createColorSpaceTransformer(destination, source);
  }

  virtual ImageTransformer* createColorSpaceTransformer(const ImageBufferInfo& destination,
                                                        const ImageBufferInfo& source) const = 0;

 protected:
  ~ColorSpaceTransformerFactory() = default;
};

}  // namespace Vornax
