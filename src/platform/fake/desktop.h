#pragma once
// Doubles of the desktop services: notifications and the login item record what they are asked.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/login_item.h"
#include "platform/notifications.h"

namespace ovaro::platform::fake {

class FakeNotifier : public Notifier {
 public:
  Status show(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(notification);
    return {};
  }
  std::vector<Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

class FakeLoginItem : public LoginItem {
 public:
  Result<bool> is_enabled() override { return enabled.load(); }
  Status enable() override {
    enabled = true;
    return {};
  }
  Status disable() override {
    enabled = false;
    return {};
  }
  std::atomic<bool> enabled{false};
};

}  // namespace ovaro::platform::fake
