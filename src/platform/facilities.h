#pragma once
// The platform facilities the core reaches beyond the window: the Linux implementations in the
// program, test doubles in tests and in the headless runner.
#include <memory>

#include "platform/keychain.h"

namespace ovaro::platform {

struct Facilities {
  std::shared_ptr<Keychain> keychain;
};

}  // namespace ovaro::platform
