#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string_view>

namespace ovaro::platform::linux_ {
namespace {

// Whether the notification server reads the body as markup: then a "<" or "&" of a course's title or a
// teacher's comment would be taken for a tag or an entity (a link, an image, text hidden or restyled).
// A server whose capabilities cannot be read (not started yet, busy) is taken to read markup: an escaped
// "&lt;" on a plain server is only untidy, an unescaped tag on a markup server is not.
bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  if (caps == nullptr) return true;
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next)
    markup = markup || std::string_view(static_cast<const char*>(cap->data)) == "body-markup";
  g_list_free_full(caps, g_free);
  return markup;
}

std::string markup_escaped(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string icon)
    : app_name_(std::move(app_name)), icon_(std::move(icon)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (notify_is_initted()) notify_uninit();
}

Status LibnotifyNotifier::show(const Notification& notification) {
  // Initialised on first use: a session without a notification service only fails the notices.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("notification: libnotify failed to start");
  const auto& icon = notification.icon.empty() ? icon_ : notification.icon;
  const std::string body = server_reads_markup() ? markup_escaped(notification.body) : notification.body;
  NotifyNotification* shown =
      notify_notification_new(notification.title.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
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
