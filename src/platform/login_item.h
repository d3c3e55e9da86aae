#pragma once
// Starting the program when the user logs in, with the arguments the login item plugin was given.
#include "base/result.h"

namespace ovaro::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace ovaro::platform
