#pragma once
// Taking one snapshot from the radios, and the time limits the adapter checks put around a Bluetooth call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/pause.h"
#include "environment/snapshot.h"
#include "platform/radio.h"

namespace ovaro::environment {

inline constexpr auto kWifiToBlePause = std::chrono::milliseconds(250);
inline constexpr std::uint64_t kBleScanSeconds = 5;

// The timestamp first, then the Wi-Fi scan, a short pause, the Bluetooth LE scan, and the hmac over what
// they gave, linked to `prev_hmac`. Never fails: a failed scan leaves its part empty. Stores nothing.
EnvironmentSnapshot take_snapshot(platform::Radio& radio, base::Clock& clock, std::string_view attempt_id,
                                  std::string_view salt, std::string_view prev_hmac, const db::Key& key,
                                  std::uint32_t sequence);

// `work` on a thread of its own, waited for at most `limit` on `clock`; none when the limit ran out (the
// work then finishes unobserved, so it must own everything it touches).
template <class T>
std::optional<T> within(base::Clock& clock, base::SteadyDuration limit, std::function<T()> work) {
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    base::WakeSignal done;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    auto value = work();
    {
      std::lock_guard lock(shared->mutex);
      shared->value = std::move(value);
    }
    shared->done.notify();
  }).detach();
  const auto deadline = clock.now() + limit;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->value) return shared->value;
    }
    const auto now = clock.now();
    if (now >= deadline) return std::nullopt;
    base::pause_for(clock, deadline - now, &shared->done);
  }
}

}  // namespace ovaro::environment
