#pragma once

#include <cstddef>
#include <type_traits>

#include "contract/ImageBufferInfo.h"
#include "contract/RasterSize.h"

namespace Vornax {

template <typename T>
struct PixelIterator {
  T* position;
  int step;  // elements of T from one pixel to the next

  bool operator==(const PixelIterator& other) const { return position == other.position; }
  bool operator!=(const PixelIterator& other) const { return position != other.position; }
};

template <typename T>
struct Row {
  PixelIterator<T> origin;
  int width;
  int step;
  PixelIterator<T> first;
  T* end;  // one past the last pixel

  static Row at(T* start, int step, int width) {
    T* last = start ? start + static_cast<std::ptrdiff_t>(width) * step : nullptr;
    return {{start, step}, width, step, {start, step}, last};
  }
};

// Rows move by `stride` bytes, whatever T is.
template <typename T>
struct RowIterator {
  int stride;
  int width;
  Row<T> row;

  void advance() {
    T* next = byteOffset(row.origin.position, stride);
    row = Row<T>::at(next, row.step, width);
  }

  bool operator==(const RowIterator& other) const { return row.origin == other.row.origin; }
  bool operator!=(const RowIterator& other) const { return !(*this == other); }

  static T* byteOffset(T* position, std::ptrdiff_t bytes) {
    if (!position) return nullptr;  // an unattached raster stays without rows
    using Byte = typename std::conditional<std::is_const<T>::value, const char, char>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(position) + bytes);
  }
};

// Non-owning typed view of a caller's buffer. The walk ends by pointer equality alone, so negative
// widths and heights are taken as empty: no rows, no pixels.
template <typename T>
class Raster {
 public:
  T* data = nullptr;
  int width = 0;
  int height = 0;
  ImageBufferInfo info;
  RowIterator<T> begin = {0, 0, {{nullptr, 0}, 0, 0, {nullptr, 0}, nullptr}};
  RowIterator<T> end = {0, 0, {{nullptr, 0}, 0, 0, {nullptr, 0}, nullptr}};
  int stride = 0;

  Raster() = default;

  Raster(T* data, RasterSize size, int stride, const ImageBufferInfo& info)
      : data(data), width(size.width), height(size.height), info(info), stride(stride) {
    const int step = info.planar != 0 ? 1 : info.samplesPerPixel;
    const int rowWidth = size.width > 0 ? size.width : 0;
    const int rows = size.height > 0 ? size.height : 0;
    begin = {stride, rowWidth, Row<T>::at(data, step, rowWidth)};
    T* last = RowIterator<T>::byteOffset(data, static_cast<std::ptrdiff_t>(rows) * stride);
    end = {stride, rowWidth, Row<T>::at(last, step, rowWidth)};
  }

  Raster(const Raster&) = default;
  Raster& operator=(const Raster&) = default;
  virtual ~Raster() = default;
};

}  // namespace Vornax
