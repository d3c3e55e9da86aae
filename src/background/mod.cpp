/*
 * Builds the tray first and sets up the window lifecycle only if that succeeds.
 */
#include "background/mod.h"

#include "background/lifecycle.h"
#include "background/tray.h"

namespace ovaro::background {

Status setup(platform::App& app) {
  if (auto built = tray::build(app); !built) return built;
  return lifecycle::setup(app);
}

}  // namespace ovaro::background
