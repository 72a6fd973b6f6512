#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pixel/GrayscalePixelTransformers.h"
#include "pixel/kernels/GrayscaleRows.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// Grey to RGB: the rescale map of the grey sample, stored three times. With red, green and blue
// filling packed 3-sample pixels the map runs over the grey row and the target's vectors spread it,
// past the caches in large transforms on x86.
template <typename S>
class RowKernel<GrayscaleToRGBPixelTransformer<unsigned char, S>> {
  using PT = GrayscaleToRGBPixelTransformer<unsigned char, S>;
  static constexpr bool bytesIn = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;

  RowKernel(const PT& pixelOperator, const RowLayout& layout)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        rows(&GrayscaleRows::of(layout.target)) {
    if (layout.pixels < smallTablePixels) return;
    if constexpr (bytesIn)
      bytes.fill(pixelOperator);
    else
      floats.fill(pixelOperator, layout.target);
    const int lowest = std::min(red, std::min(green, blue)), highest = std::max(red, std::max(green, blue));
    packed = lowest == 0 && highest == 2 && red + green + blue == 3;
    built = true;
  }

  static RowVariantList<RowKernel, S> variants() {
    static constexpr RowVariant<RowKernel, S> list[] = {{"triple streamed", &tripleStreamedTakes, &tripleStreamed},
                                                        {"triple", &tripleTakes, &triple},
                                                        {"map+triple", &mapTakes, &mapThenTriple},
                                                        {"plain", &plainTakes, &plain}};
    return list;
  }

  bool writes(int position) const { return position == red || position == green || position == blue; }

 private:
  int red, green, blue;
  const GrayscaleRows* rows;
  bool built = false;
  bool packed = false;  // red, green and blue fill 3-sample pixels
  ByteMap bytes;
  FloatMap floats;

  static constexpr std::ptrdiff_t chunk = 256;

  static bool plainTakes(const RowKernel& k, const RowLayout&) { return k.built; }
  static bool mapTakes(const RowKernel& k, const RowLayout& layout) {
    return k.built && k.packed && layout.destinationStep == 3 && layout.sourceStep == 1;
  }
  static bool tripleTakes(const RowKernel& k, const RowLayout& layout) {
    if constexpr (bytesIn)
      return mapTakes(k, layout) && k.bytes.identity;
    else
      return false;
  }

  // Past the caches once the rows pass through more bytes than a last-level cache holds, saving the read of each
  // destination line before it is written.
  static bool tripleStreamedTakes(const RowKernel& k, const RowLayout& layout) {
    return k.rows->tripleStreamed && tripleTakes(k, layout) && layout.pixels * 4 >= streamedBytes;
  }

  static void triple(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (bytesIn) k.rows->tripleBytes(d, s, count);
  }

  // Short rows keep cached stores (streamedRowPixels).
  static void tripleStreamed(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (bytesIn) (count < streamedRowPixels ? k.rows->tripleBytes : k.rows->tripleStreamed)(d, s, count);
  }

  static void mapThenTriple(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    const auto tripleBytes = k.rows->tripleBytes;
    unsigned char grey[chunk];
    for (std::ptrdiff_t i = 0; i < count; i += chunk) {
      const std::size_t n = static_cast<std::size_t>(count - i < chunk ? count - i : chunk);
      if constexpr (bytesIn)
        k.bytes.map(grey, s + i, n);
      else
        k.floats.map(grey, s + i, n);
      tripleBytes(d + 3 * i, grey, static_cast<std::ptrdiff_t>(n));
    }
  }

  static void plain(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    // Byte stores may alias the kernel: what the loop reads of it is read first.
    const int red = k.red, green = k.green, blue = k.blue;
    const FloatMap floats = k.floats;
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      if constexpr (bytesIn)
        PT::spread(d, k.bytes.level[*s], red, green, blue);
      else
        PT::spread(d, floats(*s), red, green, blue);
    }
  }
};

// RGB to grey: the operator's weighted sum in double, blue first, truncated (8-bit) and rescaled.
// For 8-bit samples the products come from per-transform tables of the same double products, and
// the truncated sum (0..255) goes through the rescale map. The vector rows sum several pixels at
// once in doubles, which gives the same bits since every step is one rounded IEEE operation: with
// AVX2, 16-pixel blocks that read bytes as subnormal doubles (not under denormals-are-zero) or
// 8-pixel groups converted from bytes, and with AVX3 64-pixel blocks of the subnormal form, their
// stores streamed past the caches in large transforms; elsewhere the portable rows for 3- and
// 4-sample pixels.
// Float sources take vectors of the same double steps and FloatMap's rescale.
template <typename S>
class RowKernel<RGBtoGrayscalePixelTransformer<unsigned char, S>> {
  using PT = RGBtoGrayscalePixelTransformer<unsigned char, S>;
  static constexpr bool bytesIn = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;

  RowKernel(const PT& pixelOperator, const RowLayout& layout)
      : red(pixelOperator.redOffset),
        green(pixelOperator.greenOffset),
        blue(pixelOperator.blueOffset),
        rows(&GrayscaleRows::of(layout.target)) {
    if (layout.pixels < smallTablePixels) return;
    built = true;
    const int step = layout.sourceStep;
    const int lowest = std::min(red, std::min(green, blue)), highest = std::max(red, std::max(green, blue));
    interleaved = layout.destinationStep == 1 && (step == 3 || step == 4) && lowest >= 0 && highest < step;
    // Whole-pixel loads read every sample of a pixel: the first pixel stays with the scalar loop when
    // the source names nothing at its position 0, the last when it names nothing at its last
    // position, so no load reaches outside the named samples.
    head = lowest > 0 ? 1 : 0;
    tail = highest < step - 1 ? 1 : 0;
    if constexpr (!bytesIn) {
      floats.fill(pixelOperator, layout.target);
      if (!interleaved) return;
      const int order = red == 0 && green == 1 && blue == 2   ? 0
                        : red == 2 && green == 1 && blue == 0 ? 1
                        : red == 1 && green == 2 && blue == 3 ? 2
                        : red == 3 && green == 2 && blue == 1 ? 3
                                                              : -1;
      if (order >= 0) vectorFloats = rows->rgbFloatsToGrey[step - 3][order];
      fromFloats = {{PT::redWeight, PT::greenWeight, PT::blueWeight},
                    floats.sourceMinimum,
                    floats.scale,
                    floats.destinationMinimum,
                    floats.maximum,
                    floats.minimum};
    } else {
      bytes.fill(pixelOperator);
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) products[c][v] = PT::product(c, static_cast<unsigned char>(v));
      if (!interleaved) return;
      if (rows->sum16Scaled) {
        loads.prepare(red, green, blue, step, PT::weights);
        loads.levels = bytes.identity ? nullptr : bytes.level;
        wide = rows->sum8Wide[bytes.identity ? 0 : 1];
        subnormalsKept = rows->keepsSubnormals();
      }
      if (red != green && green != blue && red != blue) {
        portable = rows->rgbToGrey[step - 3][red];
        weights[red] = PT::redWeight;
        weights[green] = PT::greenWeight;
        weights[blue] = PT::blueWeight;
      }
    }
  }

  static RowVariantList<RowKernel, S> variants() {
    if constexpr (bytesIn) {
      static constexpr RowVariant<RowKernel, S> list[] = {{"sum64Streamed", &streamedTakes, &sum64Streamed},
                                                          {"sum64Scaled", &scaled64Takes, &sum64Scaled<0>},
                                                          {"sum16Scaled", &scaledTakes, &sum16Scaled},
                                                          {"sum8Wide", &wideTakes, &sum8Wide},
                                                          {"portable", &portableTakes, &portableRow},
                                                          {"table", &plainTakes, &table},
                                                          {"plain", &plainTakes, &plain}};
      return list;
    } else {
      static constexpr RowVariant<RowKernel, S> list[] = {{"vectors", &floatsTake, &floatRow},
                                                          {"plain", &plainTakes, &plain}};
      return list;
    }
  }

  bool writes(int position) const { return position == 0; }

 private:
  int red, green, blue;
  const GrayscaleRows* rows;
  bool built = false;
  bool interleaved = false;  // 3- or 4-sample source pixels holding every channel, one-sample destination
  // The calling thread's denormals-are-zero, read once: a transform runs its rows on the thread
  // that chose them, and nothing in between changes the mode.
  bool subnormalsKept = false;
  GreyLoads loads = {};
  std::ptrdiff_t (*wide)(unsigned char*, const unsigned char*, std::ptrdiff_t, const GreyLoads&) = nullptr;
  void (*portable)(unsigned char*, const unsigned char*, std::ptrdiff_t, const double*, const unsigned char*) = nullptr;
  int head = 0, tail = 0;  // pixels at either end whole-pixel loads leave to the scalar loops
  void (*vectorFloats)(unsigned char*, const float*, std::ptrdiff_t, const GreyFromFloats&) = nullptr;
  GreyFromFloats fromFloats = {};
  double weights[4] = {};  // by source position
  ByteMap bytes;
  FloatMap floats;
  double products[3][256];  // red, green, blue

  static bool plainTakes(const RowKernel& k, const RowLayout&) { return k.built; }
  static bool wideTakes(const RowKernel& k, const RowLayout&) { return k.wide != nullptr; }
  static bool scaledTakes(const RowKernel& k, const RowLayout& layout) {
    return wideTakes(k, layout) && k.bytes.identity && k.subnormalsKept;
  }
  static bool scaled64Takes(const RowKernel& k, const RowLayout& layout) {
    return k.rows->sum64Scaled[0] && scaledTakes(k, layout);
  }
  // A transform whose rows pass through more bytes than a last-level cache holds gains nothing from
  // keeping its grey rows cached, and saves reading each destination line before writing it.
  static bool streamedTakes(const RowKernel& k, const RowLayout& layout) {
    return k.rows->sum64Scaled[1] && scaledTakes(k, layout) && layout.pixels * (layout.sourceStep + 1) >= streamedBytes;
  }
  static bool floatsTake(const RowKernel& k, const RowLayout& layout) {
    return k.vectorFloats && !layout.target.isFallback();
  }
  static bool portableTakes(const RowKernel& k, const RowLayout& layout) {
    return k.interleaved && k.portable && !layout.target.isFallback();
  }

  // The table loop, which also takes the pixels the vector rows leave.
  static void table(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    if constexpr (bytesIn) {
      const int red = k.red, green = k.green, blue = k.blue;
      const auto& products = k.products;
      const unsigned char* level = k.bytes.level;
      for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
        const double sum = PT::weightedSum(
            s, red, green, blue, [&](int channel, unsigned char sample) { return products[channel][sample]; });
        d[0] = level[static_cast<int>(sum)];
      }
    }
  }

  static void plain(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    // Byte stores may alias the kernel: what the loop reads of it is read first.
    const int red = k.red, green = k.green, blue = k.blue;
    const FloatMap floats = k.floats;
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      const double sum = PT::weightedSum(s, red, green, blue);
      if constexpr (bytesIn)
        d[0] = k.bytes.level[static_cast<int>(sum)];
      else
        d[0] = floats(sum);
    }
  }

  template <int streamed>
  static void sum64Scaled(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep,
                          std::ptrdiff_t count) {
    if constexpr (bytesIn) {
      const std::ptrdiff_t blocked = k.rows->sum64Scaled[streamed](d, s, count, k.loads);
      sum16Scaled(k, d + blocked, dStep, s + blocked * sStep, sStep, count - blocked);
    }
  }

  // Short rows keep cached stores (streamedRowPixels).
  static void sum64Streamed(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep,
                            std::ptrdiff_t count) {
    if (count < streamedRowPixels)
      sum64Scaled<0>(k, d, dStep, s, sStep, count);
    else
      sum64Scaled<1>(k, d, dStep, s, sStep, count);
  }

  static void sum16Scaled(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep,
                          std::ptrdiff_t count) {
    if constexpr (bytesIn) {
      const std::ptrdiff_t blocked = k.rows->sum16Scaled(d, s, count, k.loads);
      sum8Wide(k, d + blocked, dStep, s + blocked * sStep, sStep, count - blocked);
    }
  }

  static void sum8Wide(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    if constexpr (bytesIn) {
      const std::ptrdiff_t done = count >= 8 ? k.wide(d, s, count, k.loads) : 0;
      table(k, d + done, dStep, s + done * sStep, sStep, count - done);
    }
  }

  static void floatRow(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    if constexpr (!bytesIn) {
      const int head = k.head, tail = k.tail;
      if (count <= head + tail) return plain(k, d, dStep, s, sStep, count);
      k.vectorFloats(d + head, s + head * sStep, count - head - tail, k.fromFloats);
      plain(k, d, dStep, s, sStep, head);
      plain(k, d + count - tail, dStep, s + (count - tail) * sStep, sStep, tail);
    }
  }

  static void portableRow(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep,
                          std::ptrdiff_t count) {
    if constexpr (bytesIn) {
      const int head = k.head, tail = k.tail;
      if (count <= head + tail) return table(k, d, dStep, s, sStep, count);
      k.portable(d + head, s + head * sStep, count - head - tail, k.weights,
                 k.bytes.identity ? nullptr : k.bytes.level);
      table(k, d, dStep, s, sStep, head);
      table(k, d + count - tail, dStep, s + (count - tail) * sStep, sStep, tail);
    }
  }
};

}  // namespace Vornax
