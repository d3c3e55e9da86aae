#include "platform/linux/dbus_radio.h"

#include <mutex>

#include "base/log.h"
#include "platform/linux/bluez_ble.h"
#include "platform/linux/gdbus_call.h"
#include "platform/linux/nm_wifi.h"

namespace ovaro::platform::linux_ {
namespace {

class DbusRadio final : public Radio {
 public:
  explicit DbusRadio(std::optional<std::string> address) : address_(std::move(address)) {}

  WifiScan scan_wifi(const WifiScanRequest& request) override {
    auto connection = bus();
    if (!connection) {
      base::log_line("ENV", "Wi-Fi scan error: " + connection.error());
      return {};
    }
    return scan_networkmanager((*connection)->get(), request);
  }

  // A connection for each caller: the Bluetooth service lets each client run one discovery, refuses a
  // second with "InProgress", and ends it at the client's first stop, so two scans sharing a connection
  // would spoil each other.
  Result<std::vector<std::unique_ptr<BleAdapter>>> ble_adapters() override {
    auto connected = connect_bus(address_);
    if (!connected) return fail(connected.error());
    return bluez_adapters(std::make_shared<Connection>(std::move(*connected)));
  }

 private:
  Result<std::shared_ptr<Connection>> bus() {
    std::lock_guard lock(mutex_);
    if (!bus_ || g_dbus_connection_is_closed(bus_->get())) {
      auto connected = connect_bus(address_);
      if (!connected) return fail(connected.error());
      bus_ = std::make_shared<Connection>(std::move(*connected));
    }
    return bus_;
  }

  const std::optional<std::string> address_;
  std::mutex mutex_;
  std::shared_ptr<Connection> bus_;
};

}  // namespace

std::shared_ptr<Radio> make_dbus_radio(std::optional<std::string> address) {
  return std::make_shared<DbusRadio>(std::move(address));
}

}  // namespace ovaro::platform::linux_
