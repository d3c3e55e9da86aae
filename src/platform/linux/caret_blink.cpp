#include "platform/linux/caret_blink.h"

namespace ovaro::platform::linux_ {

bool web_caret_blinks(bool desktop_blinks, int desktop_timeout_seconds) {
  // GTK's fields stop blinking only when the timeout, in milliseconds, fits an int.
  return desktop_blinks && desktop_timeout_seconds >= G_MAXINT / 1000;
}

void settle_web_caret_blink(GtkSettings* settings) {
  if (!settings) return;
  gboolean blinks = FALSE;
  gint timeout = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout, nullptr);
  if (web_caret_blinks(blinks, timeout)) return;
  // The longest period the setting takes (about 12 days per blink). Both values set here outrank the
  // desktop's later changes, so a blink turned off later cannot bring WebKit's endless redraws back.
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

}  // namespace ovaro::platform::linux_
