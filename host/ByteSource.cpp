/*
 * Serves bytes at absolute offsets from either an open descriptor or a caller's buffer, behind one
 * interface. Both readers clamp a request to the size recorded at construction, so reading past
 * the end yields a short count or zero. Neither keeps a current position, which lets threads share
 * a source without locking.
 */
#include "host/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/Image.h"

namespace Vornax {
namespace Host {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : ByteSource(size), fd_(fd) {}
  ~FileSource() override { close(fd_); }

  std::size_t read(std::uint64_t offset, void* to, std::size_t n) const override {
    if (offset >= size()) return 0;
    // The early return above keeps the subtraction from wrapping. With size 100, offset 90 and n
    // 64, this leaves n at 10.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop resumes at offset + done until n is
    // met.
    while (done < n) {
      const ssize_t got = pread(fd_, static_cast<char*>(to) + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw HostError(systemError("cannot read"));
      if (got == 0) break;  // the file shrank under us
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : ByteSource(size), data_(data) {}

  std::size_t read(std::uint64_t offset, void* to, std::size_t n) const override {
    if (offset >= size()) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
    if (n) std::memcpy(to, data_ + offset, n);
    return n;
  }
  const std::uint8_t* memory() const override { return data_; }

 private:
  const std::uint8_t* data_;
};

}  // namespace

std::shared_ptr<ByteSource> ByteSource::openFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(systemError("cannot open"));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // The message is built before close(), which may overwrite errno.
    const std::string error = systemError("cannot read");
    close(fd);
    throw HostError(error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw HostError("not a regular file");
  }
  // Only a hint to the kernel, so its result is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_shared<FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
}

std::shared_ptr<ByteSource> ByteSource::fromMemory(const std::uint8_t* data, std::size_t size) {
  return std::make_shared<MemorySource>(data, size);
}

}  // namespace Host
}  // namespace Vornax
