#pragma once

#include <vector>

#include "contract/CommonExport.h"
#include "contract/ImageBufferInfo.h"

namespace Vornax {

// Colour lookup table: entry i is the i-th run of entryInfo.samplesPerPixel samples; samples left
// over after the last whole entry are dropped.
// A table holds either 8-bit samples (entryInfo.sampleType 0) or floats (10).
class VX_COMMON_API Clut {
 public:
  ImageBufferInfo entryInfo;

  Clut();
  // Throw InvalidArgumentException ("Clut: ...") when entryInfo.sampleType is not the samples'
  // type (0 for bytes, 10 for floats), samplesPerPixel is below 1, fewer positions than channels
  // are listed, or a position lies outside an entry.
  Clut(const ImageBufferInfo& entryInfo, const std::vector<unsigned char>& samples);
  Clut(const ImageBufferInfo& entryInfo, const std::vector<float>& samples);
  Clut(const Clut& other);
  Clut& operator=(const Clut& other);
  virtual ~Clut();

  // An index outside the table, or the overload of the other sample type, throws
  // InvalidArgumentException with a message beginning "Clut:".
  void getEntry(int index, const unsigned char*& entry) const;
  void getEntry(int index, const float*& entry) const;

  // The entry nearest to one pixel laid out as entryInfo says: smallest sum of squared differences
  // over the colour space's channels, lowest index on a tie. A float pixel with a NaN sample gets 0.
  // An empty table throws InvalidArgumentException.
  int getIndex(const void* samples) const;

 private:
  std::vector<unsigned char> bytes;
  std::vector<float> floats;
  // Entries' channel values packed contiguously, in channel order, for the nearest-entry search.
  std::vector<int> packedBytes;
  std::vector<float> packedFloats;
  int channels = 0;

  void pack();

 public:
  int entryCount;
};

}  // namespace Vornax
