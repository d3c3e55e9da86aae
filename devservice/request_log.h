#pragma once
// Every request the service received, in arrival order, for tests to read back: method, path, headers,
// body, the claims of the signed tokens it carried, and the status it was answered with.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace ovaro::devservice {

using Json = base::json::Json;

struct RecordedRequest {
  std::int64_t id = 0;
  std::int64_t time_ms = 0;  // Unix ms at arrival
  std::string method;
  std::string path;                            // decoded, without the query
  std::string query;                           // "a=1&b=2" as sent, without "?"
  std::map<std::string, std::string> headers;  // as sent by the client
  std::string body;                            // at most kBodyKept bytes
  std::size_t body_size = 0;
  Json claims;        // the verified payload token's claims; null when the request carried none
  std::string fault;  // "", or the injected fault that answered it: "status", "drop", "drop_reply", "truncate"
  int status = 0;     // 0 while the reply is still being written (an open event stream)
  std::int64_t duration_ms = 0;
};

Json to_json(const RecordedRequest& request);

class RequestLog {
 public:
  static constexpr std::size_t kBodyKept = 64 * 1024;
  static constexpr std::size_t kEntriesKept = 5000;

  // Starts the entry of the request identified by `request_key` (the server's request object).
  void open(const void* request_key, RecordedRequest entry);
  void note_claims(const void* request_key, const Json& claims);
  void note_fault(const void* request_key, std::string fault);
  // Sets the status the route answered with, before the reply is written, so that a client that has the
  // reply finds the request logged in full.
  void finish(const void* request_key, int status);
  // Called once the reply was written: forgets the request key and answers its entry. A request no route
  // took (404) gets its entry, `fallback`, here.
  RecordedRequest close(const void* request_key, RecordedRequest fallback, int status);

  std::vector<RecordedRequest> entries() const;
  void clear();

 private:
  RecordedRequest& append(RecordedRequest entry);  // numbers and trims it, drops the oldest beyond the cap
  RecordedRequest* find(const std::map<const void*, std::int64_t>& keys, const void* request_key);
  RecordedRequest* entry_with_id(std::int64_t id);  // none once cleared or trimmed away

  mutable std::mutex mutex_;
  std::int64_t next_id_ = 1;
  std::deque<RecordedRequest> entries_;
  std::map<const void*, std::int64_t> open_;      // arrived, status not known yet
  std::map<const void*, std::int64_t> finished_;  // status known, reply being written
};

}  // namespace ovaro::devservice
