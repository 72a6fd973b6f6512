#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Vornax {
namespace Host {

// One pool of threads for every file of a run: tasks wait in the order of their keys (file, then
// band), so the oldest file finishes first and a band never waits behind a later one of its own
// file. Started once; no threads are made per file.
class WorkerPool {
 public:
  // Starts up to `threads` workers; with none to be had, tasks run where they are submitted.
  explicit WorkerPool(int threads);
  ~WorkerPool();  // runs what is queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()); }
  // Tasks must not throw.
  void submit(std::uint64_t key, std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::multimap<std::uint64_t, std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A count of things that may be held at once (band buffers across the files of a run).
class Credits {
 public:
  explicit Credits(int count) : count_(count) {}
  void acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return count_ > 0; });
    --count_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int count_;
};

}  // namespace Host
}  // namespace Vornax
