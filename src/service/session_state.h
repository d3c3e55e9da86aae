#pragma once
// What the sign-in keeps beside the keychain for the life of the process: the refresh lock with its
// back-off, and the application handle through which "auth-expired" reaches the pages.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/pause.h"
#include "platform/shell.h"

namespace ovaro::service {

// SESSION_REFRESH_LOCK: held across a whole ensure_session, renewal included, so one renewal at a
// time serves every caller. It also guards the back-off of failed renewals.
struct SessionRefreshLock {
  struct BackOff {
    std::optional<base::SteadyTime> next_retry;  // no renewal before it
    std::uint32_t failures = 0;                  // in a row, 401 aside; saturates
  };
  std::mutex mutex;
  BackOff back_off;
  // Why the last token was held back (another student's, or the database unreadable), told once until it changes.
  std::string held_back_told;
};

// APP_HANDLE: set by the first get_auth_headers and kept; before that nobody listens for "auth-expired".
class AppHandle {
 public:
  // Keeps the first handle it is given.
  void remember(platform::App& app) {
    platform::App* none = nullptr;
    app_.compare_exchange_strong(none, &app);
  }
  platform::App* get() const { return app_.load(); }

 private:
  std::atomic<platform::App*> app_{nullptr};
};

}  // namespace ovaro::service
