#pragma once
// The background status: how much still waits to be sent, and the wake-up that sends it now.
#include "platform/shell.h"

namespace ovaro::background::status {

// "Sync now": failed items back to pending, retryable chunk uploads retryable again, then the wake-up.
void send_everything_now(platform::App& app);

}  // namespace ovaro::background::status
