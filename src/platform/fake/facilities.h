#pragma once
#include "platform/facilities.h"
#include "platform/fake/exam_desktop.h"
#include "platform/fake/keychain.h"
#include "platform/fake/processes.h"
#include "platform/fake/radio.h"
#include "platform/fake/screen.h"
#include "platform/fake/system_info.h"

namespace ovaro::platform::fake {

// Every facility as its test double.
inline Facilities facilities() {
  return Facilities{.keychain = std::make_shared<MemoryKeychain>(),
                    .system_info = std::make_shared<FakeSystemInfo>(),
                    .screen = std::make_shared<FakeScreenCapture>(),
                    .processes = std::make_shared<FakeProcesses>(),
                    .keyboard = std::make_shared<FakeKeyboardGuard>(),
                    .devices = std::make_shared<FakeDevices>(),
                    .radio = std::make_shared<FakeRadio>()};
}

}  // namespace ovaro::platform::fake
