/*
 * Reads whole files into memory, replaces files through an OutputFile that is committed last,
 * compares paths by identity and decodes images held in memory. Failed reads and writes become
 * HostError carrying the system's text, while sameFile answers false when a path cannot be
 * examined.
 */
#include "host/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/FileFormats.h"
#include "host/OrientedReader.h"
#include "host/OutputFile.h"

namespace Vornax {
namespace Host {
namespace {

// Reads errno, so it has to run straight after the failing call, before another one overwrites it.
std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes the descriptor on every way out of the scope, throws included; a copy would close it
// twice.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::vector<std::uint8_t> readFile(const std::string& path, std::size_t limit) {
  FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw HostError(systemError("cannot open"));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) throw HostError(systemError("cannot read"));
  if (!S_ISREG(info.st_mode)) throw HostError("not a regular file");
  // Checked before the vector is allocated, so a refused file costs no buffer.
  if (static_cast<std::size_t>(info.st_size) > limit) throw HostError("file too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostError(systemError("cannot read"));
    // The file shrank after fstat: keep what arrived, and the resize below trims the rest. One
    // that grew is read only up to its earlier size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  OutputFile file(path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostError(systemError("cannot write"));
    done += static_cast<std::size_t>(n);
  }
  // Reached only once every byte is written; an empty vector skips the loop and still commits an
  // empty file.
  file.commit();
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  // Inode numbers are unique only within one device, so both must agree.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Image decodeImage(const std::vector<std::uint8_t>& file, FileFormat* format, std::vector<std::string>* warnings) {
  const std::shared_ptr<ByteSource> source = ByteSource::fromMemory(file.data(), file.size());
  const FileFormatInfo& detected = detectFormat(*source);
  // Set before opening, so the caller learns the format even if decoding then throws.
  if (format) *format = detected.format;
  std::unique_ptr<ImageReader> reader = openAsShown(detected, source);
  return readWholeImage(*reader, warnings);
}

}  // namespace Host
}  // namespace Vornax
