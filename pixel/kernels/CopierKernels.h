#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pixel/PixelCopier.h"
#include "pixel/kernels/RowKernel.h"
#include "pixel/kernels/SampleMaps.h"
#include "pixel/kernels/SimdTarget.h"

namespace Vornax {

// Channel k of the source into channel k of the destination through the rescale map. When both
// sides name every sample of their pixels in the same places with the same step, a row is one run
// of samples mapped in place order; an identity map is then a plain copy.
template <typename S>
class RowKernel<PixelCopier<unsigned char, S>> {
 public:
  static constexpr int maxChannels = 8;

  RowKernel(const PixelCopier<unsigned char, S>& pixelOperator, std::int64_t pixels, SimdTarget target) {
    channels = pixelOperator.destinationInfo.colorSpace.channelCount;
    if (channels < 1 || channels > maxChannels || pixels < smallTablePixels) return;
    for (int k = 0; k < channels; ++k) {
      to[k] = pixelOperator.destinationInfo.sampleOffsets[k];
      from[k] = pixelOperator.sourceInfo.sampleOffsets[k];
    }
    if constexpr (std::is_same<S, unsigned char>::value)
      bytes.fill(pixelOperator);
    else
      floats.fill(pixelOperator, target);
    // A run needs each position 0..channels-1 exactly once, the same on both sides.
    unsigned seen = 0;
    run_ = true;
    for (int k = 0; k < channels; ++k) {
      if (to[k] != from[k] || to[k] < 0 || to[k] >= channels || (seen & (1u << to[k]))) run_ = false;
      if (to[k] >= 0 && to[k] < channels) seen |= 1u << to[k];
    }
    ready_ = true;
  }

  bool ready() const { return ready_; }

  bool writes(int position) const {
    for (int k = 0; k < channels; ++k)
      if (to[k] == position) return true;
    return false;
  }

  void run(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    if (run_ && dStep == channels && sStep == channels) {
      mapRun(d, s, static_cast<std::size_t>(count) * channels);
      return;
    }
    switch (channels) {
      case 1:
        return pixels<1>(d, dStep, s, sStep, count);
      case 3:
        return pixels<3>(d, dStep, s, sStep, count);
      case 4:
        return pixels<4>(d, dStep, s, sStep, count);
      default:
        return pixels<0>(d, dStep, s, sStep, count);
    }
  }

 private:
  int channels = 0;
  int to[maxChannels] = {};
  int from[maxChannels] = {};
  bool ready_ = false;
  bool run_ = false;
  ByteMap bytes;
  FloatMap floats;

  void mapRun(unsigned char* d, const S* s, std::size_t count) const {
    if constexpr (std::is_same<S, unsigned char>::value)
      bytes.map(d, s, count);
    else
      floats.map(d, s, count);
  }

  // N channels known at compile time, or 0 for any count.
  template <int N>
  void pixels(unsigned char* d, int dStep, const S* s, int sStep, std::ptrdiff_t count) const {
    const int n = N ? N : channels;
    // Byte stores may alias members: positions are read once, into locals.
    int into[maxChannels], outOf[maxChannels];
    for (int k = 0; k < n; ++k) {
      into[k] = to[k];
      outOf[k] = from[k];
    }
    const FloatMap floats = this->floats;
    for (std::ptrdiff_t i = 0; i < count; ++i, d += dStep, s += sStep) {
      for (int k = 0; k < n; ++k) {
        if constexpr (std::is_same<S, unsigned char>::value)
          d[into[k]] = bytes.level[s[outOf[k]]];
        else
          d[into[k]] = floats(s[outOf[k]]);
      }
    }
  }
};

}  // namespace Vornax
