#pragma once
// The platform facilities the core reaches beyond the window: the Linux implementations in the
// program, test doubles in tests and in the headless runner.
#include <memory>

#include "platform/exam_desktop.h"
#include "platform/keychain.h"
#include "platform/processes.h"
#include "platform/radio.h"
#include "platform/screen.h"
#include "platform/system_info.h"

namespace ovaro::platform {

struct Facilities {
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<ScreenCapture> screen = nullptr;  // keeps brace-initialisations without it warning-free
  std::shared_ptr<Processes> processes = nullptr;
  std::shared_ptr<KeyboardGuard> keyboard = nullptr;
  std::shared_ptr<Devices> devices = nullptr;
  std::shared_ptr<Radio> radio = nullptr;
  WindowPowers window_powers{};
};

}  // namespace ovaro::platform
