#pragma once
#include "platform/facilities.h"
#include "platform/fake/keychain.h"

namespace ovaro::platform::fake {

// Every facility as its test double.
inline Facilities facilities() { return Facilities{.keychain = std::make_shared<MemoryKeychain>()}; }

}  // namespace ovaro::platform::fake
