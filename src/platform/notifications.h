#pragma once
// Desktop notifications.
#include <string>

#include "base/result.h"

namespace ovaro::platform {

struct Notification {
  std::string title;
  std::string body;
  std::string group = {};  // notifications of one kind are grouped where the desktop supports it
  std::string icon = {};   // an image file's path; empty for the notifier's own icon
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Called on the main thread.
  virtual Status show(const Notification& notification) = 0;
};

}  // namespace ovaro::platform
