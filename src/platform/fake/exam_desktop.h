#pragma once
// Doubles of the keyboard guard and the device probes: they answer what the test set and keep what the
// core handed them, so that a test can press keys through the guard's filter.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exam_desktop.h"

namespace ovaro::platform::fake {

class FakeKeyboardGuard : public KeyboardGuard {
 public:
  Status hold(App&, std::function<bool(const KeyStroke&)> drop, std::function<bool()> wanted) override {
    std::lock_guard lock(mutex_);
    ++holds_;
    if (!hold_result) return hold_result;
    drop_ = std::move(drop);
    wanted_ = std::move(wanted);
    return {};
  }
  DeviceAccess probe(App&) override { return probe_result; }

  int holds() const {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  // A key press reaching the held keyboard: true when the guard drops it.
  bool dropped(const KeyStroke& key) const {
    std::lock_guard lock(mutex_);
    return drop_ && drop_(key);
  }
  // Whether the core still wants the keyboard held.
  bool wanted() const {
    std::lock_guard lock(mutex_);
    return wanted_ && wanted_();
  }

  Status hold_result;
  DeviceAccess probe_result = DeviceAccess::usable;

 private:
  mutable std::mutex mutex_;
  int holds_ = 0;
  std::function<bool(const KeyStroke&)> drop_;
  std::function<bool()> wanted_;
};

class FakeDevices : public Devices {
 public:
  DeviceAccess camera() override { return camera_access; }
  DeviceAccess microphone() override { return microphone_access; }
  Result<bool> open_settings(std::string_view page) override {
    if (!open_result) return fail(open_result.error());
    std::lock_guard lock(mutex_);
    bool known = false;
    for (const auto& p : pages) known = known || p == page;
    if (known) opened_.emplace_back(page);
    return known;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  DeviceAccess camera_access = DeviceAccess::absent;
  DeviceAccess microphone_access = DeviceAccess::absent;
  std::vector<std::string> pages;  // the settings pages this desktop has
  Status open_result;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace ovaro::platform::fake
