#pragma once
// The local service: the exam, proctoring and authentication APIs on one port of 127.0.0.1, with the demo
// institution seeded, a request log and fault injection for tests. Bases: EXAM and AUTH = <host>/api,
// PROCTORING = <host>/api/proctoring. Runs in-process (tests) or as the `devservice` program.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devservice/faults.h"
#include "devservice/request_log.h"
#include "devservice/store.h"

namespace ovaro::devservice {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                         // 0: an ephemeral port, read back with port()
  bool log_requests = false;            // one line per request on stderr
  std::int64_t access_ttl_secs = 3600;  // lifetime of the bearer tokens it issues
  // Where the service keeps its signing key across restarts; none: a new random key at every start.
  std::optional<std::filesystem::path> data_dir = std::nullopt;
};

class Service {
 public:
  explicit Service(Options options = {});
  ~Service();  // stops
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Seeds the store, binds the port and serves on a thread of its own.
  Status start();
  void stop();
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // A fault that drops every request it matches until cleared also breaks off the open event streams it
  // matches.
  void inject_fault(FaultSpec fault);
  void clear_faults();
  // Back to the seeded state: store, log and faults; open event streams are ended.
  Status reset();

  // Queues one frame on the event streams of `user_id` (all streams without one); answers how many.
  std::size_t push_event(const std::string& event, const Json& data, const std::optional<std::string>& user_id = {});
  // Queues raw bytes, for frames split or framed in unusual ways.
  std::size_t push_raw(const std::string& bytes, const std::optional<std::string>& user_id = {});
  std::size_t close_event_streams();
  std::size_t open_event_streams() const;

  // Signs a user in without a password: {"accessToken", "refreshToken", "expiresIn"}. A negative lifetime
  // gives a token that has already expired. Fails for an unknown user.
  Result<Json> issue_tokens(const std::string& user_id, std::int64_t ttl_secs);
  // Answers the details of an attempt (or of every attempt of an assessment) encrypted, or in the clear.
  void set_encrypted_details(const std::string& id, bool encrypted);
  // What the clients created: attempts, submissions, objects, sessions, chunks, reports.
  Json state() const;
  std::optional<StoredObject> object(const std::string& key) const;

 private:
  struct Running;
  Options options_;
  std::unique_ptr<Running> running_;
};

}  // namespace ovaro::devservice
