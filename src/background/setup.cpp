/*
 * Starts the watcher only once the tray and the lifecycle are set up.
 */
#include "background/setup.h"

#include "background/lifecycle.h"
#include "background/tray.h"

namespace ovaro::background {

Result<std::jthread> setup(platform::App& app, status::WatchSources sources) {
  status::init();
  if (auto built = tray::build(app); !built) return fail(built.error());
  // Copies the shared handle, because `sources` is moved into the watcher below.
  if (auto set = lifecycle::setup(app, [db = sources.db] { status::send_everything_now(*db); }); !set)
    return fail(set.error());
  return status::start_watch(app, std::move(sources));
}

}  // namespace ovaro::background
