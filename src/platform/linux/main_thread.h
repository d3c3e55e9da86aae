#pragma once
// Tasks for the GTK main thread, posted from any thread.
#include <functional>
#include <future>

#include <glib.h>

namespace ovaro::platform::linux_ {

// Queues `task` on the main loop; it runs after the current main-thread work, even when posted from there.
void post_to_main(std::function<void()> task);

// Runs `task` now when called on the main thread, otherwise queues it there.
void on_main(std::function<void()> task);

bool is_main_thread();

// Runs `work` on the main thread and waits for its result. Whoever holds the main loop's context is its
// main thread; with the loop not running, the caller takes the context itself.
template <class Work>
auto on_main_and_wait(Work work) -> decltype(work()) {
  if (is_main_thread()) return work();
  if (GMainContext* context = g_main_context_default(); g_main_context_acquire(context)) {
    auto result = work();
    g_main_context_release(context);
    return result;
  }
  std::promise<decltype(work())> done;
  auto result = done.get_future();
  post_to_main([&] { done.set_value(work()); });
  return result.get();
}

}  // namespace ovaro::platform::linux_
