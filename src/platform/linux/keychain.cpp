/*
 * Stores, reads and deletes secrets in the user's keyring with libsecret's blocking calls. An item
 * is found by its service and account under one fixed schema. Each method checks the `GError`
 * first and passes it through `classify`, and only then treats an empty result as a missing item.
 * The calls wait for the keyring, and possibly for the user at a prompt, so a caller's thread can
 * be held up.
 */
#include "platform/linux/keychain.h"

#include <libsecret/secret.h>

#include <string>

namespace ovaro::platform::linux_ {
namespace {

// With `SECRET_SCHEMA_NONE` the schema's name is part of the match, so changing it would leave
// items already stored unfound. The attribute list ends at the null name.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.velqor.ovaro.student.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// A prompt the user dismissed or a locked collection is a refusal; everything else (no Secret Service
// on the bus, a broken keyring file) is another failure. Neither may be taken for a missing item.
KeychainError classify(GError* error, std::string_view step) {
  KeychainFailure kind = KeychainFailure::Other;
  // `g_error_matches` is false for a null error, which therefore ends as `Other` with the text
  // "unknown error".
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
    kind = KeychainFailure::Refused;
  KeychainError out{kind, "keychain " + std::string(step) + ": " + (error ? error->message : "unknown error")};
  // Takes over the error and frees it, after its message was copied above; callers must not use it
  // again.
  g_clear_error(&error);
  return out;
}

class SecretKeychain : public Keychain {
 public:
  KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
    GError* error = nullptr;
    // The views need not end in a zero byte, which the C calls require, so they are copied.
    std::string s(service), a(account);
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // A null secret comes back both on failure and when nothing matches; only the error tells them
    // apart, so it is checked first.
    if (error) return std::unexpected(classify(error, "read"));
    if (!secret) return std::unexpected(KeychainError{KeychainFailure::NotFound, "keychain read: no such item"});
    std::string out(secret);
    // libsecret allocated this text, and its own function wipes it before freeing.
    secret_password_free(secret);
    return out;
  }

  KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    GError* error = nullptr;
    std::string s(service), a(account), value(secret);
    // The label is what keyring programs show the user; lookups go by the attributes alone.
    std::string label = "Ovaro Student: " + a;
    // An item with the same service and account is replaced, so storing twice leaves one item with
    // the later secret.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                               "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(classify(error, "store"));
    return {};
  }

  KeychainResult<void> remove(std::string_view service, std::string_view account) override {
    GError* error = nullptr;
    std::string s(service), a(account);
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(classify(error, "delete"));
    // No error and nothing removed means no item matched: a second `remove` of the same account
    // gives `NotFound`.
    if (!removed) return std::unexpected(KeychainError{KeychainFailure::NotFound, "keychain delete: no such item"});
    return {};
  }
};

}  // namespace

std::unique_ptr<Keychain> make_secret_keychain() { return std::make_unique<SecretKeychain>(); }

}  // namespace ovaro::platform::linux_
