#pragma once

#include <string>

namespace Vornax {
namespace Host {

// A file written under a temporary name beside its target and renamed into place only when
// complete, so a failed or interrupted run leaves no partial output and never touches an existing
// file half-way. Until commit() the temporary name is listed for removal on a signal.
class OutputFile {
 public:
  // Throws HostError ("cannot create a temporary file: ...").
  explicit OutputFile(const std::string& target);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // Syncs, closes and renames into place. Throws HostError ("cannot write: ...").
  void commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it starts later (call
// it first in main), and starts a thread that waits for them. On one it removes every temporary
// output not yet committed and ends the process by that signal (exit status 128 + signal).
void removeTemporaryFilesOnSignals();

}  // namespace Host
}  // namespace Vornax
