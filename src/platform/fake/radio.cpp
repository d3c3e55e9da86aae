#include "platform/fake/radio.h"

namespace ovaro::platform::fake {

class FakeBleAdapter final : public BleAdapter {
 public:
  explicit FakeBleAdapter(FakeRadio& radio) : radio_(radio) {}

  Status start_scan() override {
    current_ = radio_.next_pass();
    if (!current_) return fail("discovery failed to start");
    return {};
  }
  // As the Bluetooth service does when the last discovery stops, the devices forget their signal.
  void stop_scan() override {
    if (!current_) return;
    for (auto& device : *current_) device.properties.rssi.reset();
  }
  Result<std::vector<std::string>> peripherals() override {
    std::vector<std::string> ids;
    for (const auto& device : current_.value_or(std::vector<BleSighting>{})) ids.push_back(device.id);
    return ids;
  }
  std::optional<BleProperties> properties(const std::string& id) override {
    for (const auto& device : current_.value_or(std::vector<BleSighting>{}))
      if (device.id == id) return device.properties;
    return std::nullopt;
  }

 private:
  FakeRadio& radio_;
  FakeRadio::Pass current_;
};

void FakeRadio::set_wifi(WifiScan scan) {
  std::lock_guard lock(mutex_);
  wifi_ = std::move(scan);
}

void FakeRadio::set_wifi_on(bool on) {
  std::lock_guard lock(mutex_);
  wifi_.adapter_on = on;
}

void FakeRadio::set_ble_adapter(bool present) {
  std::lock_guard lock(mutex_);
  ble_present_ = present;
}

void FakeRadio::set_ble_listing_fails(bool fails) {
  std::lock_guard lock(mutex_);
  ble_listing_fails_ = fails;
}

void FakeRadio::set_ble_devices(std::vector<BleSighting> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

void FakeRadio::queue_ble_pass(Pass pass) {
  std::lock_guard lock(mutex_);
  passes_.push_back({pass.has_value(), std::move(pass).value_or(std::vector<BleSighting>{})});
}

void FakeRadio::hold_ble_listing(bool hold) {
  {
    std::lock_guard lock(mutex_);
    held_ = hold;
  }
  released_.notify_all();
}

int FakeRadio::wifi_scans() const {
  std::lock_guard lock(mutex_);
  return wifi_scans_;
}

int FakeRadio::ble_passes() const {
  std::lock_guard lock(mutex_);
  return ble_passes_;
}

std::vector<WifiScanRequest> FakeRadio::wifi_requests() const {
  std::lock_guard lock(mutex_);
  return wifi_requests_;
}

WifiScan FakeRadio::scan_wifi(const WifiScanRequest& request) {
  std::lock_guard lock(mutex_);
  ++wifi_scans_;
  wifi_requests_.push_back(request);
  if (!wifi_.adapter_on) return {};
  if (!request.networks) return {.adapter_on = true, .networks = {}};
  return wifi_;
}

Result<std::vector<std::unique_ptr<BleAdapter>>> FakeRadio::ble_adapters() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
  if (ble_listing_fails_) return fail("adapter listing failed");
  std::vector<std::unique_ptr<BleAdapter>> adapters;
  if (ble_present_) adapters.push_back(std::make_unique<FakeBleAdapter>(*this));
  return adapters;
}

FakeRadio::Pass FakeRadio::next_pass() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
  ++ble_passes_;
  if (passes_.empty()) return devices_;
  Queued queued = std::move(passes_.front());
  passes_.pop_front();
  if (!queued.starts) return std::nullopt;
  return std::move(queued.devices);
}

}  // namespace ovaro::platform::fake
