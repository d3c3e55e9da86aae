#pragma once
// Scripted radios: the Wi-Fi list and adapter state a test sets, and Bluetooth passes that a test queues
// (each pass is what one discovery sees; an absent pass is a discovery that fails to start).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/radio.h"

namespace ovaro::platform::fake {

class FakeRadio final : public Radio {
 public:
  using Pass = std::optional<std::vector<BleSighting>>;

  void set_wifi(WifiScan scan);
  void set_wifi_on(bool on);
  // No adapter at all, or a listing that fails.
  void set_ble_adapter(bool present);
  void set_ble_listing_fails(bool fails);
  // What every pass sees once the queued passes are used up.
  void set_ble_devices(std::vector<BleSighting> devices);
  void queue_ble_pass(Pass pass);
  // While held, listing the adapters and starting a pass block until released (a Bluetooth stack that
  // does not answer).
  void hold_ble_listing(bool hold);

  int wifi_scans() const;
  // The requests of the Wi-Fi scans so far, oldest first.
  std::vector<WifiScanRequest> wifi_requests() const;
  int ble_passes() const;

  WifiScan scan_wifi(const WifiScanRequest& request) override;
  Result<std::vector<std::unique_ptr<BleAdapter>>> ble_adapters() override;

 private:
  friend class FakeBleAdapter;
  Pass next_pass();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  WifiScan wifi_{.adapter_on = true, .networks = {}};
  bool ble_present_ = true;
  bool ble_listing_fails_ = false;
  bool held_ = false;
  std::vector<BleSighting> devices_;
  struct Queued {
    bool starts = true;
    std::vector<BleSighting> devices;
  };
  std::deque<Queued> passes_;
  int wifi_scans_ = 0;
  std::vector<WifiScanRequest> wifi_requests_;
  int ble_passes_ = 0;
};

}  // namespace ovaro::platform::fake
