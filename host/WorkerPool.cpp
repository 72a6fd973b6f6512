/*
 * Runs tasks on a fixed set of threads: submit() queues under the mutex and wakes one worker, and
 * work() takes the lowest key first.
 */
#include "host/WorkerPool.h"

#include <system_error>

namespace Vornax {
namespace Host {

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; the output is the same
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    // Set under the lock, so that a worker about to sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::submit(std::uint64_t key, std::function<void()> task) {
  if (workers_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace(key, std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Empty here means stopping, so queued tasks run before a worker leaves.
      if (queue_.empty()) return;
      auto first = queue_.begin();
      task = std::move(first->second);
      queue_.erase(first);
    }
    task();
  }
}

}  // namespace Host
}  // namespace Vornax
