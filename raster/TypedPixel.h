/*
 * Views a pixel's sample bytes as elements of T.
 */
#pragma once

#include "contract/Pixel.h"

namespace Vornax {

template <typename T>
class TypedPixel : public Pixel {
 public:
  TypedPixel(const unsigned char* samples, const ImageBufferInfo& info) : Pixel(samples, info) {}
  // Casts in place, so samples must be aligned for T.
  T* data() { return reinterpret_cast<T*>(samples); }
};

}  // namespace Vornax
