/*
 * Finds Bluetooth adapters and the devices around them by asking the service for all its objects
 * at once and filtering the answer by interface. The factory keeps the powered adapters; each
 * adapter then makes its own listing to find its devices. Properties are answered from the last
 * successful listing, so peripherals() has to run before properties(), and an id outside that
 * listing gives none. Adapters made together share ownership of one connection.
 */
#include "platform/linux/bluez_ble.h"

#include <algorithm>
#include <map>

namespace ovaro::platform::linux_ {
namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// object path → (interface → properties) of every object the service manages.
using Objects = std::map<std::string, std::map<std::string, Variant>>;

Result<Objects> managed_objects(GDBusConnection* bus) {
  auto reply = call(bus, kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
  if (!reply) return fail(reply.error());
  // The child and iterator reads below rely on exactly this shape, so a reply of another type ends
  // here as an error.
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(a{oa{sa{sv}}})"))) return fail("unexpected object list");
  Objects objects;
  Variant all(g_variant_get_child_value(reply->get(), 0));
  GVariantIter paths;
  g_variant_iter_init(&paths, all.get());
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  // The "&" path points into the reply and is copied when it becomes a map key. The "@" value
  // arrives as a new reference on each step, so it goes straight into a Variant.
  while (g_variant_iter_next(&paths, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    Variant owned(interfaces);
    GVariantIter names;
    g_variant_iter_init(&names, owned.get());
    const gchar* name = nullptr;
    GVariant* props = nullptr;
    auto& entry = objects[path];
    while (g_variant_iter_next(&names, "{&s@a{sv}}", &name, &props)) entry.emplace(name, Variant(props));
  }
  return objects;
}

class BluezAdapter final : public BleAdapter {
 public:
  BluezAdapter(std::shared_ptr<Connection> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  Status start_scan() override {
    GVariantBuilder filter;
    // g_variant_new ends this builder when it packs the filter into the call's arguments, so it
    // needs no clearing of its own.
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    // Without the filter discovery still runs, over both transports.
    (void)call(bus(), kService, path_.c_str(), kAdapter, "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter));
    auto started = call(bus(), kService, path_.c_str(), kAdapter, "StartDiscovery");
    if (!started) return fail(started.error());
    return {};
  }

  void stop_scan() override { (void)call(bus(), kService, path_.c_str(), kAdapter, "StopDiscovery"); }

  // One listing gives every device with its properties; properties() answers from it, so that a pass
  // costs one round trip however many devices are around.
  Result<std::vector<std::string>> peripherals() override {
    auto objects = managed_objects(bus());
    if (!objects) return fail(objects.error());
    // Cleared only once the new listing has arrived: after a failed call, properties() still
    // answers from the previous one.
    devices_.clear();
    std::vector<std::string> ids;
    for (auto& [path, interfaces] : *objects) {
      // The map is ordered by object path, so when there are more devices than the limit, those
      // with the lowest paths are kept.
      if (ids.size() == kMaxBleDevices) break;
      auto device = interfaces.find(kDevice);
      if (device == interfaces.end()) continue;
      auto adapter = lookup(device->second.get(), "Adapter", G_VARIANT_TYPE_OBJECT_PATH);
      // The listing covers the whole service, so devices that belong to another adapter, or name
      // none, are passed over.
      if (!adapter || path_ != g_variant_get_string(adapter.get(), nullptr)) continue;
      ids.push_back(path);
      devices_.emplace(path, std::move(device->second));
    }
    return ids;
  }

  std::optional<BleProperties> properties(const std::string& id) override {
    auto device = devices_.find(id);
    if (device == devices_.end()) return std::nullopt;
    GVariant* props = device->second.get();
    BleProperties out;
    if (auto rssi = lookup(props, "RSSI", G_VARIANT_TYPE_INT16)) out.rssi = g_variant_get_int16(rssi.get());
    if (auto uuids = lookup(props, "UUIDs", G_VARIANT_TYPE_STRING_ARRAY)) {
      GVariantIter iter;
      g_variant_iter_init(&iter, uuids.get());
      const gchar* text = nullptr;
      // The limit counts parsed UUIDs: a text that does not parse is skipped and takes no place.
      // The size is tested first, so no further entry is read once the list is full.
      while (out.services.size() < kMaxServicesPerDevice && g_variant_iter_next(&iter, "&s", &text))
        if (auto uuid = parse_uuid(text)) out.services.push_back(*uuid);
    }
    return out;
  }

 private:
  GDBusConnection* bus() const { return bus_->get(); }

  std::shared_ptr<Connection> bus_;
  std::string path_;
  std::map<std::string, Variant> devices_;  // the Device1 properties of the last listing, by object path
};

}  // namespace

std::optional<Uuid128> parse_uuid(std::string_view text) {
  // 36 characters less 4 hyphens leave 32 digits, exactly the 16 bytes of the result. The groups
  // have even lengths, so a pair starts at 34 at the latest and i + 1 stays inside the text.
  if (text.size() != 36) return std::nullopt;
  Uuid128 uuid{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // A hyphen in the wrong place fails here, as it is no hex digit. For "1f", high is 1 and low
    // is 15, which gives 1 << 4 | 15 = 31.
    int high = hex_value(text[i]), low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

Result<std::vector<std::unique_ptr<BleAdapter>>> bluez_adapters(const std::shared_ptr<Connection>& bus) {
  auto objects = managed_objects(bus->get());
  if (!objects) return fail(objects.error());
  std::vector<std::unique_ptr<BleAdapter>> adapters;
  for (const auto& [path, interfaces] : *objects) {
    auto adapter = interfaces.find(kAdapter);
    if (adapter == interfaces.end()) continue;
    // An adapter without a readable "Powered" value is left out like one that is off. If none is
    // left, the result is an empty list, not an error.
    auto powered = lookup(adapter->second.get(), "Powered", G_VARIANT_TYPE_BOOLEAN);
    if (powered && g_variant_get_boolean(powered.get())) adapters.push_back(std::make_unique<BluezAdapter>(bus, path));
  }
  return adapters;
}

}  // namespace ovaro::platform::linux_
