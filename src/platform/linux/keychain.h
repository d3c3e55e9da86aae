#pragma once
#include <memory>

#include "platform/keychain.h"

namespace ovaro::platform::linux_ {

// The user's keyring through libsecret (the Secret Service, or libsecret's file backend where
// SECRET_BACKEND=file is set, as on machines without a desktop).
std::unique_ptr<Keychain> make_secret_keychain();

}  // namespace ovaro::platform::linux_
