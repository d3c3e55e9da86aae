#pragma once
// The background companion's part of the set-up: the tray, then the window lifecycle.
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::background {

// The last step of the set-up hook; an error of the tray or of the application menu fails the set-up.
Status setup(platform::App& app);

}  // namespace ovaro::background
