#pragma once
// Desktop notifications through libnotify (the session's notification service over D-Bus).
#include <string>

#include "platform/notifications.h"

namespace ovaro::platform::linux_ {

class LibnotifyNotifier : public Notifier {
 public:
  // `app_name` names the sender; `icon` is an icon name or an absolute file path, or empty.
  LibnotifyNotifier(std::string app_name, std::string icon);
  ~LibnotifyNotifier() override;

  Status show(const Notification& notification) override;

 private:
  std::string app_name_;
  std::string icon_;
};

}  // namespace ovaro::platform::linux_
