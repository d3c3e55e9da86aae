#pragma once
// The background status: how much still waits to be sent, and the wake-up that sends it now.
#include "base/pause.h"
#include "platform/shell.h"

namespace ovaro::background::status {

// The wake-up of the workers that send: reaches the ones waiting at that moment.
extern base::WakeSignal WAKE;

// "Sync now": failed items back to pending, retryable chunk uploads retryable again, then the wake-up.
void send_everything_now(platform::App& app);

}  // namespace ovaro::background::status
