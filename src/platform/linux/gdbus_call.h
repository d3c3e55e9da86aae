#pragma once
// Blocking GDBus calls with a time limit, for the system services the radios are read from. Errors are
// the bus's message texts; a service that is not running answers one like any other failure.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace ovaro::platform::linux_ {

inline constexpr int kDbusTimeoutMs = 2000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The error's message, or `otherwise` when there is none; frees the error.
std::string take_error(GError* error, const char* otherwise = "unknown D-Bus error");

// A connection of our own is closed with its last owner: a service then forgets what this client started
// (a Bluetooth discovery among others).
struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

// A connection of its own (never the process's shared one) to the system bus, or to the bus at
// `address` (a test's private bus).
Result<Connection> connect_bus(const std::optional<std::string>& address);

// `method` with `params` (floating, consumed; null for none); the reply tuple. A call that has no answer
// within `timeout_ms` fails.
Result<Variant> call(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                     const char* method, GVariant* params = nullptr, int timeout_ms = kDbusTimeoutMs);
// One property, unwrapped from its variant.
Result<Variant> get_property(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                             const char* name, int timeout_ms = kDbusTimeoutMs);
// Every property of an interface, as a{sv}.
Result<Variant> get_all(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                        int timeout_ms = kDbusTimeoutMs);
// A member of an a{sv} dictionary with the given type; none when missing or of another type.
Variant lookup(GVariant* dict, const char* key, const GVariantType* type);

}  // namespace ovaro::platform::linux_
