#include "host/OrientedReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/AssociatedAlpha.h"

namespace Vornax {
namespace Host {
namespace {

bool transposes(int orientation) { return orientation >= 5 && orientation <= 8; }
bool mirrorsRows(int orientation) { return orientation == 2 || orientation == 3; }
bool flipsColumns(int orientation) { return orientation == 3 || orientation == 4; }

// Planes a band of the header's layout holds, and bytes of one pixel in a plane.
int planesOf(const ImageHeader& h) { return h.planar ? h.samples : 1; }
std::size_t pixelBytes(const ImageHeader& h) {
  return static_cast<std::size_t>(h.planar ? 1 : h.samples) * static_cast<std::size_t>(h.elementSize());
}

// Reverses the pixels of every row of a band, and with `flip` the order of its rows, in place.
void turnBand(const ImageHeader& h, std::uint8_t* samples, int rows, bool mirror, bool flip) {
  const std::size_t pixel = pixelBytes(h);
  const std::size_t rowBytes = pixel * static_cast<std::size_t>(h.width);
  const std::size_t planeBytes = rowBytes * static_cast<std::size_t>(rows);
  for (int plane = 0; plane < planesOf(h); ++plane) {
    std::uint8_t* base = samples + planeBytes * static_cast<std::size_t>(plane);
    if (flip)
      for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(base + rowBytes * top, base + rowBytes * (top + 1), base + rowBytes * bottom);
    if (mirror)
      for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = base + rowBytes * static_cast<std::size_t>(r);
        for (std::size_t left = 0, right = h.width - 1u; left < right; ++left, --right)
          std::swap_ranges(row + pixel * left, row + pixel * (left + 1), row + pixel * right);
      }
  }
}

}  // namespace

OrientedReader::OrientedReader(std::unique_ptr<ImageReader> inner) : inner_(std::move(inner)) {
  header_ = inner_->header();
  const int orientation = header_.orientation;
  if (transposes(orientation)) {
    std::swap(header_.width, header_.height);
    std::swap(header_.resolution.x, header_.resolution.y);
  }
  whole_ = transposes(orientation) || (flipsColumns(orientation) && !inner_->randomAccess());
  passWarnings();
}

bool OrientedReader::randomAccess() const { return whole_ || inner_->randomAccess(); }

int OrientedReader::rowsPerBlock() const {
  // Flipped bands are the inner ones counted from the bottom: whole blocks of them meet the
  // inner blocks' boundaries whenever the height is a whole number of blocks, and cross one
  // boundary fewer when it is not.
  return whole_ ? 1 : inner_->rowsPerBlock();
}

void OrientedReader::passWarnings() {
  for (std::string& w : inner_->takeWarnings()) warn(std::move(w));
}

void OrientedReader::readRows(int firstRow, int rows, std::uint8_t* samples) {
  if (firstRow < 0 || rows <= 0 || rows > header_.height - firstRow)
    throw HostError("rows " + std::to_string(firstRow) + " to " + std::to_string(firstRow + rows) +
                    " are outside the image");
  const int orientation = header_.orientation;
  try {
    if (whole_) {
      decodeWhole();
      copyFromWhole(firstRow, rows, samples);
    } else if (flipsColumns(orientation)) {
      inner_->readRows(header_.height - firstRow - rows, rows, samples);
      turnBand(header_, samples, rows, mirrorsRows(orientation), true);
    } else {
      inner_->readRows(firstRow, rows, samples);
      if (mirrorsRows(orientation)) turnBand(header_, samples, rows, true, false);
    }
  } catch (...) {
    passWarnings();
    throw;
  }
  passWarnings();
  unassociateAlpha(header_, samples, rows);
}

void OrientedReader::decodeWhole() {
  if (!inner_->randomAccess()) {
    std::lock_guard<std::mutex> lock(wholeMutex_);
    if (decoded_) return;
    std::vector<std::string> warnings;
    try {
      image_ = readWholeImage(*inner_, &warnings);
    } catch (...) {
      for (std::string& w : warnings) warn(std::move(w));
      throw;
    }
    for (std::string& w : warnings) warn(std::move(w));
    decoded_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(wholeMutex_);
    if (decoded_) return;
    if (!error_.empty()) throw HostError(error_);
    if (chunks_ == 0) {
      const ImageHeader& stored = inner_->header();
      checkWholeImageSize(stored.width, stored.height, stored.samples, stored.elementSize());
      static_cast<ImageHeader&>(image_) = stored;
      image_.data.resize(stored.rowsBytes(stored.height));  // every byte is written by its chunk
      const int block = std::max(1, inner_->rowsPerBlock());
      chunkRows_ = std::max(256 / block, 1) * block;
      chunks_ = (stored.height + chunkRows_ - 1) / chunkRows_;
    }
  }
  // Every band waiting for the image decodes chunks of it meanwhile, so the decoding runs on as
  // many threads as ask for rows.
  for (;;) {
    int index;
    {
      std::lock_guard<std::mutex> lock(wholeMutex_);
      if (!error_.empty() || nextChunk_ == chunks_) break;
      index = nextChunk_++;
    }
    try {
      decodeChunk(index);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(wholeMutex_);
      if (error_.empty()) error_ = e.what();
    }
    {
      std::lock_guard<std::mutex> lock(wholeMutex_);
      ++doneChunks_;
    }
    chunkDone_.notify_all();
  }
  std::unique_lock<std::mutex> lock(wholeMutex_);
  chunkDone_.wait(lock, [&] { return doneChunks_ == nextChunk_ && (nextChunk_ == chunks_ || !error_.empty()); });
  if (!error_.empty()) throw HostError(error_);
  decoded_ = true;
}

void OrientedReader::decodeChunk(int index) {
  const ImageHeader& stored = inner_->header();
  const int first = index * chunkRows_;
  const int rows = std::min(chunkRows_, stored.height - first);
  if (!stored.planar) {
    inner_->readRows(first, rows, image_.data.data() + stored.rowsBytes(first));
  } else {
    // A band's planes are `rows` rows each: each goes to its place in the image's plane.
    SampleBuffer band(stored.rowsBytes(rows));
    inner_->readRows(first, rows, band.data());
    const std::size_t rowBytes = static_cast<std::size_t>(stored.width) * stored.elementSize();
    const std::size_t planeBytes = rowBytes * static_cast<std::size_t>(stored.height);
    for (int k = 0; k < stored.samples; ++k)
      std::memcpy(image_.data.data() + planeBytes * k + rowBytes * first, band.data() + rowBytes * rows * k,
                  rowBytes * rows);
  }
}

// Pixel (x, y) upright is stored pixel (sx, sy) of the stored W x H image; upright w x h. The
// orientation says where the stored row 0 and column 0 are seen:
//   1 top, left    2 top, right    3 bottom, right    4 bottom, left
//   5 left, top    6 right, top    7 right, bottom    8 left, bottom
void OrientedReader::copyFromWhole(int firstRow, int rows, std::uint8_t* samples) const {
  const ImageHeader& stored = image_;
  const int orientation = header_.orientation;
  const int w = header_.width, h = header_.height;
  const std::size_t pixel = pixelBytes(stored);
  const std::size_t storedPlane = pixel * static_cast<std::size_t>(stored.width) * stored.height;
  const std::size_t bandPlane = pixel * static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
  for (int plane = 0; plane < planesOf(stored); ++plane) {
    const std::uint8_t* from = image_.data.data() + storedPlane * static_cast<std::size_t>(plane);
    std::uint8_t* to = samples + bandPlane * static_cast<std::size_t>(plane);
    for (int y = firstRow; y < firstRow + rows; ++y)
      for (int x = 0; x < w; ++x) {
        int sx = x, sy = y;
        switch (orientation) {
          case 2:
            sx = w - 1 - x;
            break;
          case 3:
            sx = w - 1 - x;
            sy = h - 1 - y;
            break;
          case 4:
            sy = h - 1 - y;
            break;
          case 5:
            sx = y;
            sy = x;
            break;
          case 6:
            sx = y;
            sy = w - 1 - x;
            break;
          case 7:
            sx = h - 1 - y;
            sy = w - 1 - x;
            break;
          case 8:
            sx = h - 1 - y;
            sy = x;
            break;
          default:
            break;
        }
        std::memcpy(to + pixel * (static_cast<std::size_t>(y - firstRow) * w + x),
                    from + pixel * (static_cast<std::size_t>(sy) * stored.width + sx), pixel);
      }
  }
}

std::unique_ptr<ImageReader> openAsShown(const FileFormatInfo& format, std::shared_ptr<ByteSource> source,
                                         CmykInversion inversion, std::uint64_t page) {
  std::unique_ptr<ImageReader> reader = format.open(std::move(source), page);
  reader->setCmykInversion(inversion);
  const ImageHeader& header = reader->header();
  if (header.orientation == 1 && !(header.alpha && header.associatedAlpha)) return reader;
  return std::make_unique<OrientedReader>(std::move(reader));
}

const char* orientationName(int orientation) {
  switch (orientation) {
    case 2:
      return "mirrored left to right";
    case 3:
      return "rotated 180 degrees";
    case 4:
      return "mirrored top to bottom";
    case 5:
      return "mirrored along the main diagonal";
    case 6:
      return "rotated 90 degrees clockwise";
    case 7:
      return "mirrored along the other diagonal";
    case 8:
      return "rotated 90 degrees counter-clockwise";
    default:
      return "as stored";
  }
}

}  // namespace Host
}  // namespace Vornax
