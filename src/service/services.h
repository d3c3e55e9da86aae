#pragma once
// What the core needs to talk to the service for the student: the three bases, the keychain that
// holds the sign-in, the clock of its waits, the sign-in's process-wide refresh state and the database whose
// student owns the work sent. The set-up
// hook makes the one instance of the process; tests make their own against a local service.
#include <memory>
#include <string>
#include <string_view>

#include "base/pause.h"
#include "db/handle.h"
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
  // Without `data` no token is checked against a database's student: only for connections that send no one's
  // work (tests of the requests alone).
  Services(ServiceBases bases, std::shared_ptr<platform::Keychain> keychain,
           std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>(),
           std::shared_ptr<db::DbState> data = nullptr)
      : bases_(std::move(bases)), keychain_(std::move(keychain)), clock_(std::move(clock)), data_(std::move(data)) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const ServiceBases& bases() const { return bases_; }
  platform::Keychain& keychain() const { return *keychain_; }
  base::Clock& clock() const { return *clock_; }
  SessionRefreshLock& session_refresh_lock() { return refresh_lock_; }
  AppHandle& app_handle() { return app_handle_; }
  SessionFence& session_fence() { return session_fence_; }
  // The database whose student owns every row of work sent; none when not given.
  db::DbState* data() const { return data_.get(); }

 private:
  ServiceBases bases_;
  std::shared_ptr<platform::Keychain> keychain_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<db::DbState> data_;
  SessionRefreshLock refresh_lock_;
  AppHandle app_handle_;
  SessionFence session_fence_;
};

}  // namespace ovaro::service
