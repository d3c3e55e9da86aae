#pragma once
// What the core needs to talk to the service for the student: the three bases, the keychain that
// holds the sign-in, the clock of its waits and the sign-in's process-wide refresh state. The set-up
// hook makes the one instance of the process; tests make their own against a local service.
#include <memory>
#include <string>
#include <string_view>

#include "base/pause.h"
#include "platform/keychain.h"
#include "service/session_fence.h"
#include "service/session_state.h"

namespace ovaro::service {

struct ServiceBases {
  std::string exam;        // "<host>/api"
  std::string auth;        // "<host>/api"
  std::string proctoring;  // "<host>/api/proctoring"

  // The bases the program was built with.
  static ServiceBases built_in();
  // The bases of a service on `host` ("http://127.0.0.1:8787"), laid out like the real one.
  static ServiceBases on_host(std::string_view host);
};

// The proctoring base for a configured base: trailing slashes dropped, then "/proctoring" or
// "/api/proctoring" added unless it already ends so.
std::string normalize_proctoring_url(std::string_view base);

class Services {
 public:
  Services(ServiceBases bases, std::shared_ptr<platform::Keychain> keychain,
           std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>())
      : bases_(std::move(bases)), keychain_(std::move(keychain)), clock_(std::move(clock)) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const ServiceBases& bases() const { return bases_; }
  platform::Keychain& keychain() const { return *keychain_; }
  base::Clock& clock() const { return *clock_; }
  SessionRefreshLock& session_refresh_lock() { return refresh_lock_; }
  AppHandle& app_handle() { return app_handle_; }
  SessionFence& session_fence() { return session_fence_; }

 private:
  ServiceBases bases_;
  std::shared_ptr<platform::Keychain> keychain_;
  std::shared_ptr<base::Clock> clock_;
  SessionRefreshLock refresh_lock_;
  AppHandle app_handle_;
  SessionFence session_fence_;
};

}  // namespace ovaro::service
