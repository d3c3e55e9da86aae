#include "platform/linux/own_windows.h"

#include <gtk/gtk.h>

#include "platform/linux/main_thread.h"

namespace ovaro::platform::linux_ {

void redraw_own_windows() {
  post_to_main([] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (gtk_widget_get_mapped(widget)) gtk_widget_queue_draw(widget);
    }
    g_list_free(windows);
  });
}

}  // namespace ovaro::platform::linux_
