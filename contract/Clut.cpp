/*
 * Keeps a colour table in two forms: the samples in the caller's layout, and a packed copy of
 * their channel values. Each sample constructor checks the layout, cuts the samples to whole
 * entries and then calls pack, which depends on both steps. getEntry hands out pointers into the
 * first form, while getIndex searches the second. Which of the byte and float vectors is non-empty
 * tells the methods the table's sample type.
 */
#include "contract/Clut.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "contract/ColorSpace.h"
#include "contract/Exception.h"

namespace Vornax {

namespace {

void checkEntryInfo(const ImageBufferInfo& info, int sampleType) {
  if (info.sampleType != sampleType)
    throw InvalidArgumentException("Clut: entry sample type does not match the samples");
  if (info.samplesPerPixel < 1) throw InvalidArgumentException("Clut: entries need at least one sample");
  // pack reads one position per channel, so a shorter list would send it past the end of the
  // array.
  if (info.sampleOffsetCount < info.colorSpace.channelCount || (info.sampleOffsetCount > 0 && !info.sampleOffsets))
    throw InvalidArgumentException("Clut: fewer sample positions than channels");
  for (int k = 0; k < info.sampleOffsetCount; ++k)
    if (info.sampleOffsets[k] < 0 || info.sampleOffsets[k] >= info.samplesPerPixel)
      throw InvalidArgumentException("Clut: sample position outside an entry");
}

}  // namespace

Clut::Clut() : entryCount(0) {}

Clut::Clut(const ImageBufferInfo& info, const std::vector<unsigned char>& samples) : entryInfo(info), entryCount(0) {
  checkEntryInfo(info, SampleType::UInt8);
  // The check above has ruled out a samplesPerPixel of 0, so this division is defined. Ten samples
  // at 3 per entry give 3 entries, and the tenth is dropped.
  entryCount = static_cast<int>(samples.size() / static_cast<std::size_t>(info.samplesPerPixel));
  bytes.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(entryCount) * info.samplesPerPixel);
  pack();
}

Clut::Clut(const ImageBufferInfo& info, const std::vector<float>& samples) : entryInfo(info), entryCount(0) {
  checkEntryInfo(info, SampleType::Float32);
  entryCount = static_cast<int>(samples.size() / static_cast<std::size_t>(info.samplesPerPixel));
  floats.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(entryCount) * info.samplesPerPixel);
  pack();
}

Clut::Clut(const Clut& other) = default;

Clut& Clut::operator=(const Clut& other) {
  if (this == &other) return *this;
  Clut copy(other);  // all allocation first: a throw leaves *this as it was
  // This copy allocates too, but before it changes anything, so it must stay ahead of the swaps,
  // which do not throw.
  entryInfo = copy.entryInfo;
  bytes.swap(copy.bytes);
  floats.swap(copy.floats);
  packedBytes.swap(copy.packedBytes);
  packedFloats.swap(copy.packedFloats);
  channels = copy.channels;
  entryCount = copy.entryCount;
  return *this;
}

Clut::~Clut() = default;

void Clut::pack() {
  // A negative channel count passes the layout check, so it is clamped to 0 here; the search then
  // finds distance 0 at once and returns entry 0.
  channels = entryInfo.colorSpace.channelCount > 0 ? entryInfo.colorSpace.channelCount : 0;
  const int step = entryInfo.samplesPerPixel;
  for (int i = 0; i < entryCount; ++i) {
    for (int k = 0; k < channels; ++k) {
      // With 4 samples per entry and positions {2, 1, 0}, channel 0 of entry 1 comes from 1 * 4 +
      // 2 = 6.
      const std::size_t at = static_cast<std::size_t>(i) * step + entryInfo.sampleOffsets[k];
      if (!bytes.empty())
        packedBytes.push_back(bytes[at]);
      else
        packedFloats.push_back(floats[at]);
    }
  }
}

// The pointer refers to the table's own storage in the caller's layout, padding samples included,
// and is valid until the table is assigned to or destroyed.
void Clut::getEntry(int index, const unsigned char*& entry) const {
  // No bytes means either an empty table or one of floats; the entry count tells which message
  // fits.
  if (bytes.empty()) {
    if (entryCount == 0) throw InvalidArgumentException("Clut: index outside the table");
    throw InvalidArgumentException("Clut: the table holds float entries");
  }
  if (index < 0 || index >= entryCount) throw InvalidArgumentException("Clut: index outside the table");
  entry = bytes.data() + static_cast<std::size_t>(index) * entryInfo.samplesPerPixel;
}

void Clut::getEntry(int index, const float*& entry) const {
  if (floats.empty()) {
    if (entryCount == 0) throw InvalidArgumentException("Clut: index outside the table");
    throw InvalidArgumentException("Clut: the table holds 8-bit entries");
  }
  if (index < 0 || index >= entryCount) throw InvalidArgumentException("Clut: index outside the table");
  entry = floats.data() + static_cast<std::size_t>(index) * entryInfo.samplesPerPixel;
}

int Clut::getIndex(const void* samples) const {
  if (entryCount == 0) throw InvalidArgumentException("Clut: the table is empty");
  // Positions apply to the pixel only, since the packed entries are already in channel order.
  const int* offsets = entryInfo.sampleOffsets;
  int best = 0;
  if (!bytes.empty()) {
    const auto* pixel = static_cast<const unsigned char*>(samples);
    long long bestDistance = std::numeric_limits<long long>::max();
    const int* entry = packedBytes.data();
    for (int i = 0; i < entryCount; ++i, entry += channels) {
      long long distance = 0;
      for (int k = 0; k < channels; ++k) {
        const long long d = entry[k] - pixel[offsets[k]];
        distance += d * d;
      }
      // The strict comparison keeps the lowest index on a tie: for one-channel entries 0 and 10,
      // pixel 5 is 25 from both and gets entry 0.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
        if (distance == 0) break;
      }
    }
    return best;
  }
  const auto* pixel = static_cast<const float*>(samples);
  // A pixel with an infinite sample never gets below this start value, so it keeps entry 0 as
  // well.
  double bestDistance = std::numeric_limits<double>::infinity();
  const float* entry = packedFloats.data();
  for (int i = 0; i < entryCount; ++i, entry += channels) {
    double distance = 0;
    for (int k = 0; k < channels; ++k) {
      const double d = static_cast<double>(entry[k]) - pixel[offsets[k]];
      distance += d * d;
    }
    if (distance < bestDistance) {  // NaN never wins: such a pixel keeps entry 0
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return best;
}

}  // namespace Vornax
