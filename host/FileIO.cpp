#include "host/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/FileFormats.h"

namespace Vornax {
namespace Host {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
  if (static_cast<std::size_t>(info.st_size) > limit) throw HostError("file too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostError(systemError("cannot read"));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + (slash == std::string::npos ? "/." : ".") + name + ".vxtmp-XXXXXX";
  FileDescriptor file{mkostemp(temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) throw HostError(systemError("cannot create a temporary file"));
  try {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file.fd, 0666 & ~mask) != 0) throw HostError(systemError("cannot set permissions"));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(file.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw HostError(systemError("cannot write"));
      done += static_cast<std::size_t>(n);
    }
    if (fsync(file.fd) != 0) throw HostError(systemError("cannot write"));
    const int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0) throw HostError(systemError("cannot write"));
    if (rename(temporary.c_str(), path.c_str()) != 0) throw HostError(systemError("cannot rename into place"));
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Image decodeImage(const std::vector<std::uint8_t>& file, FileFormat* format, std::vector<std::string>* warnings) {
  const std::shared_ptr<ByteSource> source = ByteSource::fromMemory(file.data(), file.size());
  const FileFormatInfo& detected = detectFormat(*source);
  if (format) *format = detected.format;
  std::unique_ptr<ImageReader> reader = detected.open(source);
  Image image;
  try {
    image = readWholeImage(*reader);
  } catch (...) {
    if (warnings)
      for (std::string& w : reader->takeWarnings()) warnings->push_back(std::move(w));
    throw;
  }
  if (warnings)
    for (std::string& w : reader->takeWarnings()) warnings->push_back(std::move(w));
  return image;
}

}  // namespace Host
}  // namespace Vornax
