#pragma once
#include "platform/facilities.h"
#include "platform/fake/keychain.h"
#include "platform/fake/screen.h"

namespace ovaro::platform::fake {

// Every facility as its test double.
inline Facilities facilities() {
  return Facilities{.keychain = std::make_shared<MemoryKeychain>(), .screen = std::make_shared<FakeScreenCapture>()};
}

}  // namespace ovaro::platform::fake
