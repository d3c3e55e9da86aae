#include "prefetch/breaker.h"

#include <limits>

#include "base/log.h"

namespace ovaro::prefetch {

bool Breakers::allow(std::string_view key) {
  auto table = table_.lock();
  if (!table) return true;
  auto& state = (**table)[std::string(key)];
  if (!state.opened_at) return true;
  if (clock_->now() - *state.opened_at < kBreakerCooldown) return false;
  // Half open: one request may try; its failure opens the breaker again at once.
  state.opened_at.reset();
  return true;
}

void Breakers::record(std::string_view key, bool success) {
  auto table = table_.lock();
  if (!table) return;
  auto& state = (**table)[std::string(key)];
  if (success) {
    state = {};
    return;
  }
  if (state.failures < std::numeric_limits<std::uint32_t>::max()) ++state.failures;
  if (state.failures < kBreakerThreshold) return;
  state.opened_at = clock_->now();
  base::log_line("Prefetch", "circuit-breaker OPEN for " + std::string(key) + " after " +
                                 std::to_string(state.failures) + " failures (60s cooldown)");
}

Breakers& breakers() {
  static Breakers table;
  return table;
}

}  // namespace ovaro::prefetch
