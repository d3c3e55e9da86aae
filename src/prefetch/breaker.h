#pragma once
// A circuit breaker per data-cache key: three failed requests in a row for a key stop its requests for
// 60 s; the first request after that goes out, and one success closes the breaker again. The table of
// the process lives as long as it does and is never stored.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locks.h"
#include "base/pause.h"

namespace ovaro::prefetch {

inline constexpr std::uint32_t kBreakerThreshold = 3;
inline constexpr auto kBreakerCooldown = std::chrono::seconds(60);

struct BreakerState {
  std::uint32_t failures = 0;                 // consecutive failed requests, saturating
  std::optional<base::SteadyTime> opened_at;  // when the breaker last opened
};

class Breakers {
 public:
  explicit Breakers(std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>())
      : clock_(std::move(clock)) {}

  // True when a request for `key` may go out now. A poisoned table allows every request.
  bool allow(std::string_view key);
  // Records the outcome of one request for `key`; the third failure in a row (and every one after it)
  // opens the breaker and writes its line. A poisoned table records nothing.
  void record(std::string_view key, bool success);

 private:
  std::shared_ptr<base::Clock> clock_;
  base::PoisonMutex<std::map<std::string, BreakerState, std::less<>>> table_;
};

// The table shared by every caller in the process.
Breakers& breakers();

}  // namespace ovaro::prefetch
