#pragma once
// Tasks for the GTK main thread, posted from any thread.
#include <functional>

namespace ovaro::platform::linux_ {

// Queues `task` on the main loop; it runs after the current main-thread work, even when posted from there.
void post_to_main(std::function<void()> task);

// Runs `task` now when called on the main thread, otherwise queues it there.
void on_main(std::function<void()> task);

bool is_main_thread();

}  // namespace ovaro::platform::linux_
