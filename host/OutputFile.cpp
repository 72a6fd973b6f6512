/*
 * Writes an output under a temporary name and renames it over the target on commit, so an
 * unfinished file does not appear under the final name. An OutputFile destroyed without a
 * successful commit deletes its temporary. The names are also kept in a table shared, under
 * pendingMutex, with a thread that deletes them when a termination signal arrives.
 */
#include "host/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/Image.h"

namespace Vornax {
namespace Host {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Temporary outputs not yet renamed: enough for every file a batch has open at once.
constexpr int kSlots = 256;
std::mutex pendingMutex;
std::array<std::string, kSlots> pending;

// Called with pendingMutex held.
int remember(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (pending[i].empty()) {
      pending[i] = path;
      return i;
    }
  return -1;
}

void forget(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(pendingMutex);
  pending[slot].clear();
}

sigset_t guardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

OutputFile::OutputFile(const std::string& target) : target_(target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // It sits in the target's directory because rename cannot cross file systems: "out/a.jpg" gives
  // "out/.a.jpg.vxtmp-XXXXXX".
  temporary_ = directory + "." + name + ".vxtmp-XXXXXX";
  // Listed before it exists, and the name fixed under the lock, so a signal never misses it.
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) throw HostError(systemError(("cannot write in " + directory).c_str()));
    slot_ = remember(temporary_);
  }
  // umask can only be read by setting it, so it is put back at once. mkostemp creates the file as
  // 0600; a mask of 022 makes it 0644.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) {
    // The destructor does not run when a constructor throws, so the cleanup is done here, after
    // errno has been turned into text.
    const std::string error = systemError("cannot set permissions");
    close(fd_);
    unlink(temporary_.c_str());
    forget(slot_);
    throw HostError(error);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    unlink(temporary_.c_str());
    if (slot_ >= 0) pending[slot_].clear();
  }
}

void OutputFile::commit() {
  if (fsync(fd_) != 0) throw HostError(systemError("cannot write"));
  const int fd = fd_;
  // Cleared before close, so that the destructor does not close the descriptor again if close
  // fails.
  fd_ = -1;
  if (close(fd) != 0) throw HostError(systemError("cannot write"));
  std::lock_guard<std::mutex> lock(pendingMutex);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) throw HostError(systemError("cannot rename into place"));
  if (slot_ >= 0) pending[slot_].clear();
  temporary_.clear();
}

void removeTemporaryFilesOnSignals() {
  const sigset_t set = guardedSignals();
  // Threads inherit this mask, so call this before starting others; a thread with the signals
  // unblocked could take one before sigwait does.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    {
      // Held to the end: no output is created or renamed after this.
      pendingMutex.lock();
      for (const std::string& path : pending)
        if (!path.empty()) unlink(path.c_str());
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
  }).detach();
}

}  // namespace Host
}  // namespace Vornax
