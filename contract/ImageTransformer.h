#pragma once

#include "contract/Clut.h"
#include "contract/CommonExport.h"
#include "contract/ImageBufferInfo.h"
#include "contract/RasterSize.h"

namespace Vornax {

// What a host drives: attach buffers, tables and a source window, then transform.
// Row strides count bytes and may be negative; a float source's data and stride must keep every
// sample aligned to 4 bytes, as any float array is.
class VX_COMMON_API ImageTransformer {
 public:
  virtual ~ImageTransformer();
  virtual void setDestination(void* data, RasterSize size, int stride, const ImageBufferInfo& info) = 0;
  virtual void setDestinationClut(const Clut& clut) = 0;
  virtual void setSource(const void* data, RasterSize size, int stride, const ImageBufferInfo& info) = 0;
  virtual void setSourceClut(const Clut& clut) = 0;
  virtual void setSourceRangeWidth(float width) = 0;
  virtual void setSourceRangeCenter(float center) = 0;
  virtual void transform() = 0;
};

}  // namespace Vornax
