#pragma once

#include "contract/Clut.h"
#include "contract/ImageBufferInfo.h"
#include "contract/ImageTransformer.h"
#include "contract/RasterSize.h"
#include "raster/Raster.h"

namespace Vornax {

// Holds what the host attaches. Setters check nothing: transform validates.
template <typename D, typename S>
class RasterTransformer : public ImageTransformer {
 public:
  Raster<S> sourceRaster;
  Clut sourceClut;
  Raster<D> destinationRaster;
  Clut destinationClut;

  ~RasterTransformer() override = default;

  void setDestination(void* data, RasterSize size, int stride, const ImageBufferInfo& info) override {
    destinationRaster = Raster<D>(static_cast<D*>(data), size, stride, info);
  }

  void setDestinationClut(const Clut& clut) override { destinationClut = clut; }

  // The source is only read; the raster keeps a mutable pointer for symmetry with the destination.
  void setSource(const void* data, RasterSize size, int stride, const ImageBufferInfo& info) override {
    sourceRaster = Raster<S>(static_cast<S*>(const_cast<void*>(data)), size, stride, info);
  }

  void setSourceClut(const Clut& clut) override { sourceClut = clut; }

  void setSourceRangeWidth(float width) override = 0;
  void setSourceRangeCenter(float center) override = 0;
  void transform() override = 0;

 protected:
  RasterTransformer() = default;
  RasterTransformer(const RasterTransformer&) = delete;
  RasterTransformer& operator=(const RasterTransformer&) = delete;
};

}  // namespace Vornax
