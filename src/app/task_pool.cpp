#include "app/task_pool.h"

#include <system_error>
#include <utility>

namespace ovaro::app {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
  std::thread last;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    all_ended_.wait(lock, [this] { return threads_.empty(); });
    last = std::move(ended_);
  }
  if (last.joinable()) last.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs a thread of its own to start now: a waiting one, else a new one. A thread
    // that is just starting is not counted idle yet, which errs towards one thread too many.
    if (queue_.size() > idle_) return start_thread();
  }
  // Outside the lock, so the woken thread does not wake only to wait for it.
  ready_.notify_one();
}

void TaskPool::start_thread() {
  // Made under the lock, so the thread cannot reach its own entry before it is filled in.
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    // Out of threads: the task stays queued for the next thread that comes free.
    threads_.erase(self);
  }
}

std::size_t TaskPool::threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      bool woken = ready_.wait_for(lock, idle_limit_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woken) break;
    }
    if (queue_.empty()) break;  // stopping, and nothing left to finish
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task captured goes before the lock is taken again
    lock.lock();
  }
  std::thread before = std::exchange(ended_, std::move(*self));
  threads_.erase(self);
  if (threads_.empty()) all_ended_.notify_all();
  lock.unlock();
  if (before.joinable()) before.join();
}

}  // namespace ovaro::app
