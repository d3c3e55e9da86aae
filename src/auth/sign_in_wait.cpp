#include "auth/sign_in_wait.h"

#include "auth/session.h"

namespace ovaro::auth {

SignInWait::SignInWait(service::Services& services) : SignInWait(services, own_) {}

SignInWait::SignInWait(service::Services& services, base::WakeSignal& wake) : services_(services), signed_in_(wake) {
  services_.session_fence().wake_at_sign_in(signed_in_);
}

SignInWait::~SignInWait() { services_.session_fence().stop_waking(signed_in_); }

bool SignInWait::nobody_signed_in() {
  auto& fence = services_.session_fence();
  if (!fence.is_open()) return true;
  // The number is read before the keychain: a sign-in or sign-out that stores or removes the session after
  // the read ends its change with a new number, and the keychain is read again.
  const auto number = fence.current();
  if (read_under_ == number) return !stored_;
  auto loaded = load_session_from_keychain(services_.keychain());
  if (!loaded) return false;
  read_under_ = number;
  stored_ = loaded->has_value();
  return !stored_;
}

base::PauseEnd SignInWait::until_sign_in(std::stop_token stop) {
  return base::pause_for(services_.clock(), base::SteadyDuration::max(), &signed_in_, stop);
}

base::PauseEnd SignInWait::pause(base::SteadyDuration pause, base::WakeSignal* wake, std::stop_token stop) {
  if (nobody_signed_in()) return until_sign_in(stop);
  return base::pause_for(services_.clock(), pause, wake, stop);
}

}  // namespace ovaro::auth
