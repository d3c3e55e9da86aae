#include "background/status.h"

#include "base/log.h"

namespace ovaro::background::status {

base::WakeSignal WAKE;

void send_everything_now(platform::App& /*app*/) { base::log_line("Background", "not implemented: send_everything_now"); }

}  // namespace ovaro::background::status
