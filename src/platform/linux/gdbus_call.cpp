#include "platform/linux/gdbus_call.h"

namespace ovaro::platform::linux_ {

std::string take_error(GError* error, const char* otherwise) {
  std::string text = error != nullptr ? error->message : otherwise;
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<Connection> connect_bus(const std::optional<std::string>& address) {
  GError* error = nullptr;
  std::string where;
  if (address) {
    where = *address;
  } else {
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (system == nullptr) return fail(take_error(error));
    where = system;
    g_free(system);
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return fail(take_error(error));
  // The process must not end because a service closed the bus.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Connection(bus);
}

Result<Variant> call(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                     const char* method, GVariant* params, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error));
  return Variant(reply);
}

Result<Variant> get_property(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                             const char* name, int timeout_ms) {
  auto reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, name), timeout_ms);
  if (!reply) return fail(reply.error());
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)"))) return fail("unexpected reply to Get");
  GVariant* inner = nullptr;
  g_variant_get(reply->get(), "(v)", &inner);
  return Variant(inner);
}

Result<Variant> get_all(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                        int timeout_ms) {
  auto reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
                    timeout_ms);
  if (!reply) return fail(reply.error());
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(a{sv})"))) return fail("unexpected reply to GetAll");
  return Variant(g_variant_get_child_value(reply->get(), 0));
}

Variant lookup(GVariant* dict, const char* key, const GVariantType* type) {
  return Variant(g_variant_lookup_value(dict, key, type));
}

}  // namespace ovaro::platform::linux_
