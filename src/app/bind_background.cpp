#include "app/bind_background.h"

#include "app/answer.h"
#include "background/status.h"

namespace ovaro::app {

void bind_background(Dispatcher& d) {
  d.bind("get_background_status", [](const Invocation& call) -> Result<base::json::Ordered> {
    namespace status = background::status;
    // What the page reads is told to the tray at once, so that the header and the tray say the same.
    return status::to_json(call.state.db() ? status::tell(call.app, call.db()) : status::BackgroundStatus{});
  });
  d.bind("sync_now", [](const Invocation& call) -> Result<base::json::Ordered> {
    // Without a database there is nothing to put back in line; the wake-up still goes out.
    if (call.state.db())
      background::status::send_everything_now(call.db());
    else
      background::status::WAKE.notify_waiters();
    return base::json::Ordered(nullptr);
  });
}

}  // namespace ovaro::app
