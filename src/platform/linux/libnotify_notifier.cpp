#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

namespace ovaro::platform::linux_ {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string icon)
    : app_name_(std::move(app_name)), icon_(std::move(icon)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (notify_is_initted()) notify_uninit();
}

Status LibnotifyNotifier::show(const Notification& notification) {
  // Initialised on first use: a session without a notification service only fails the notices.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("notification: libnotify failed to start");
  const auto& icon = notification.icon.empty() ? icon_ : notification.icon;
  NotifyNotification* shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(),
                                                       icon.empty() ? nullptr : icon.c_str());
  if (!notification.group.empty()) notify_notification_set_category(shown, notification.group.c_str());
  GError* error = nullptr;
  bool ok = notify_notification_show(shown, &error);
  g_object_unref(shown);
  if (ok) return {};
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("notification: " + text);
}

}  // namespace ovaro::platform::linux_
