#pragma once
// The pause of a worker that has nothing to do while nobody is signed in: signed out, it sleeps with no time
// set until a sign-in wakes it (or its stop), rather than waking on its timer only to find nobody to act
// for; signed in, it keeps its own pause. The worker holds one for its whole life, from before it first asks
// who is signed in, so that a sign-in made while it is busy ends its next sleep at once.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/pause.h"
#include "service/services.h"

namespace ovaro::auth {

class SignInWait {
 public:
  explicit SignInWait(service::Services& services);
  // Sleeps on `wake`, which the fence notifies at a sign-in: a worker whose pauses also end on its own
  // signal (hints, requests) is woken by those while it sleeps until a sign-in too.
  SignInWait(service::Services& services, base::WakeSignal& wake);
  ~SignInWait();
  SignInWait(const SignInWait&) = delete;
  SignInWait& operator=(const SignInWait&) = delete;

  // The fence is closed or no session is stored. The keychain is read once for each sign-in or sign-out (the
  // fence's number tells them apart); one that cannot be read counts as someone signed in, so that a worker
  // never sleeps through work because of it.
  bool nobody_signed_in();
  // Until the next sign-in, or one made since the last sleep; Stopped when `stop` is requested.
  base::PauseEnd until_sign_in(std::stop_token stop);
  // The worker's pause: until a sign-in while nobody is signed in, otherwise `pause` or an earlier `wake`.
  base::PauseEnd pause(base::SteadyDuration pause, base::WakeSignal* wake, std::stop_token stop);

 private:
  service::Services& services_;
  base::WakeSignal own_;
  base::WakeSignal& signed_in_;
  // What the keychain said under the fence's number, when it could be read.
  std::optional<std::uint64_t> read_under_;
  bool stored_ = false;
};

}  // namespace ovaro::auth
