#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pixel/PixelCopier.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// Channel k of the source into channel k of the destination through the rescale. When both sides
// name every sample of their pixels in the same places with the same step, a row is one run of
// samples mapped in place order; an identity map is then a plain copy.
template <typename S>
class RowKernel<PixelCopier<unsigned char, S>> {
  static constexpr bool bytes = std::is_same<S, unsigned char>::value;

 public:
  static constexpr bool specialised = true;
  static constexpr int maxChannels = 8;

  RowKernel(const PixelCopier<unsigned char, S>& pixelOperator, const RowLayout& layout)
      : rescale(pixelOperator), channels(pixelOperator.destinationInfo.colorSpace.channelCount) {
    if (channels < 1 || channels > maxChannels) return;
    for (int k = 0; k < channels; ++k) {
      to[k] = pixelOperator.destinationInfo.sampleOffsets[k];
      from[k] = pixelOperator.sourceInfo.sampleOffsets[k];
    }
    // A run needs each position 0..channels-1 exactly once, the same on both sides.
    unsigned seen = 0;
    inPlaceOrder = true;
    for (int k = 0; k < channels; ++k) {
      if (to[k] != from[k] || to[k] < 0 || to[k] >= channels || (seen & (1u << to[k]))) inPlaceOrder = false;
      if (to[k] >= 0 && to[k] < channels) seen |= 1u << to[k];
    }
    if constexpr (bytes) {
      if (layout.pixels < smallTablePixels) return;
      levels.fill(Levels{rescale});
    } else {
      floats.fill(pixelOperator, layout.target);
    }
    stream = SampleMapRows::of(layout.target).streamBytes;
    tables = true;
  }

  static RowVariantList<RowKernel, S> variants() {
    if constexpr (bytes) {
      static constexpr RowVariant<RowKernel, S> list[] = {
          {"streamed copy",
           [](const RowKernel& k, const RowLayout& l) { return isStreamedRun(k, l) && k.levels.identity; },
           [](const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
             k.stream(d, s, k.samples(count));
           },
           true},
          {"copy", [](const RowKernel& k, const RowLayout& l) { return isRun(k, l) && k.levels.identity; }, &copy,
           true},
          {"run", &isRun, &run},
          {"1 channel", &fixed<1>, &mapped<1>},
          {"3 channels", &fixed<3>, &mapped<3>},
          {"4 channels", &fixed<4>, &mapped<4>},
          {"any channels", &fixed<0>, &mapped<0>},
          {"plain", &takes, &plain},
      };
      return list;
    } else {
      static constexpr RowVariant<RowKernel, S> list[] = {
          {"streamed run", &isStreamedRun, &streamedRun}, {"run", &isRun, &run},
          {"1 channel", &fixed<1>, &mapped<1>},           {"3 channels", &fixed<3>, &mapped<3>},
          {"4 channels", &fixed<4>, &mapped<4>},          {"plain", &takes, &plain},
      };
      return list;
    }
  }

  bool writes(int position) const {
    for (int k = 0; k < channels; ++k)
      if (to[k] == position) return true;
    return false;
  }

 private:
  // ByteMap's filling through the copier's own arithmetic.
  struct Levels {
    const ChannelRescale<S>& arithmetic;
    unsigned char rescale(int v) const { return arithmetic(v); }
  };

  ChannelRescale<S> rescale;
  int channels = 0;
  int to[maxChannels] = {};
  int from[maxChannels] = {};
  bool inPlaceOrder = false;
  bool tables = false;  // the 8-bit level table (only where the image pays for it), or the float map, filled
  ByteMap levels;
  void (*stream)(unsigned char*, const unsigned char*, std::size_t) = nullptr;
  FloatMap floats;

  static bool takes(const RowKernel& k, const RowLayout&) { return k.channels >= 1 && k.channels <= maxChannels; }

  // Both steps the channel count, every position named once in the same place: one run of samples.
  static bool isRun(const RowKernel& k, const RowLayout& l) {
    return k.tables && k.inPlaceOrder && l.destinationStep == k.channels && l.sourceStep == k.channels;
  }

  static bool isStreamedRun(const RowKernel& k, const RowLayout& l) {
    return isRun(k, l) && l.pixels * k.channels >= streamedBytes;
  }

  // Mapped into a buffer that stays in the first-level cache, then streamed out.
  static void streamedRun(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    constexpr std::size_t chunk = 8192;
    unsigned char mapped[chunk];
    const std::size_t n = k.samples(count);
    for (std::size_t i = 0; i < n; i += chunk) {
      const std::size_t part = n - i < chunk ? n - i : chunk;
      k.floats.map(mapped, s + i, part);
      k.stream(d + i, mapped, part);
    }
  }

  static void copy(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (bytes) copyBytes(d, s, k.samples(count));
  }

  static void run(const RowKernel& k, unsigned char* d, int, const S* s, int, std::ptrdiff_t count) {
    if constexpr (bytes)
      k.levels.map(d, s, k.samples(count));
    else
      k.floats.map(d, s, k.samples(count));
  }
  std::size_t samples(std::ptrdiff_t count) const { return static_cast<std::size_t>(count) * channels; }

  // N channels known at compile time, or 0 for any count: the level table for 8-bit samples, the
  // rescale itself for floats.
  template <int N>
  static bool fixed(const RowKernel& k, const RowLayout&) {
    return k.tables && (N == 0 || k.channels == N);
  }

  template <int N>
  static void mapped(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    if constexpr (bytes)
      k.place<N>(d, dStep, s, sStep, count, [&k](S v) { return k.levels.level[v]; });
    else
      k.place<N>(d, dStep, s, sStep, count, k.rescale);
  }

  // Does almost everything but is slow: the copier's arithmetic on each sample.
  static void plain(const RowKernel& k, unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) {
    k.place<0>(d, dStep, s, sStep, count, k.rescale);
  }

  template <int N, typename Map>
  void place(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count, Map map) const {
    const int n = N ? N : channels;
    // Byte stores may alias members: positions are read once, into locals.
    int into[maxChannels], outOf[maxChannels];
    for (int k = 0; k < n; ++k) {
      into[k] = to[k];
      outOf[k] = from[k];
    }
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep)
      for (int k = 0; k < n; ++k) d[into[k]] = map(s[outOf[k]]);
  }
};

}  // namespace Vornax
