#pragma once
// The threads of the asynchronous commands. Every task starts at once: a task finds an idle thread or
// gets a new one, so a handler that blocks (a renewal holding its lock, a settle pause, an upload) never
// holds up another command. A thread that finds no work for `idle_limit` ends; whoever ends next, or
// the destructor, joins it. Nothing waits for, times out or cancels a task; the destructor finishes the
// queued ones (and what they spawn) and joins every thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace ovaro::app {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  // Threads alive now, busy or idle.
  std::size_t threads();

 private:
  using Threads = std::list<std::thread>;

  void start_thread();  // with mutex_ held
  void work(Threads::iterator self);

  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopping_ = false;
  Threads threads_;
  // The thread that ended last, not yet joined. Each ending thread joins the one before it, so at most
  // one is ever left unjoined, and joining it joins them all.
  std::thread ended_;
};

}  // namespace ovaro::app
