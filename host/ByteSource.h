#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Vornax {
namespace Host {

// The bytes of an input: a file read with pread (nothing is mapped or held whole, so memory does
// not grow with the file), or a buffer in memory. Reads are safe from several threads at once,
// each at its own offset, so several decoders can share one source.
class ByteSource {
 public:
  // Throws HostError ("cannot open: ...", "not a regular file").
  static std::shared_ptr<ByteSource> openFile(const std::string& path);
  // The caller keeps the bytes alive and unchanged for the life of the source.
  static std::shared_ptr<ByteSource> fromMemory(const std::uint8_t* data, std::size_t size);

  virtual ~ByteSource() = default;
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes from `offset`; answers how many were read: fewer only at the end. Throws
  // HostError when the file cannot be read.
  virtual std::size_t read(std::uint64_t offset, void* to, std::size_t n) const = 0;
  // The whole contents when they are in memory, else null.
  virtual const std::uint8_t* memory() const { return nullptr; }

 protected:
  explicit ByteSource(std::uint64_t size) : size_(size) {}

 private:
  std::uint64_t size_;
};

}  // namespace Host
}  // namespace Vornax
