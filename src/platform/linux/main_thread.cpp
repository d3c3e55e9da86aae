#include "platform/linux/main_thread.h"

#include <glib.h>

namespace ovaro::platform::linux_ {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

void on_main(std::function<void()> task) {
  if (is_main_thread())
    task();
  else
    post_to_main(std::move(task));
}

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace ovaro::platform::linux_
