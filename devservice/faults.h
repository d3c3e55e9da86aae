#pragma once
// Failures a test asks the service to produce: per route (method and path pattern), answer a status, wait,
// drop the connection without a reply, or let the route do its work and then lose its reply (closed before
// any byte, or cut off halfway through the body), for a number of matching requests or until cleared. A
// drop until cleared also breaks off the open event streams it matches (see Service::inject_fault).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "base/glob.h"
#include "devservice/refusal.h"
#include "devservice/request_log.h"

namespace ovaro::devservice {

struct FaultSpec {
  std::string method = {};    // "" matches every method
  std::string path = "*";     // '*' matches any run of characters, '/' included; the query is not part of it
  int status = 0;             // answer this status (with `body`) instead of the route; 0: let the route answer
  std::string body = {};      // sent with `status`, as application/json
  std::int64_t delay_ms = 0;  // wait this long first
  bool drop = false;          // close the connection without any reply (after the delay); the route never runs
  bool drop_reply = false;    // the route runs (and keeps what it did), then the connection closes before any reply
  bool truncate = false;      // the route runs; its head and half its body are sent, then the connection closes
  int times = 0;              // how many matching requests it applies to; 0 means every one until cleared
};

Json to_json(const FaultSpec& fault);
// Reads {"method", "path", "status", "body", "delay_ms", "drop", "drop_reply", "truncate", "times"}; every
// member is optional.
Checked<FaultSpec> fault_from_json(const Json& value);

using base::glob_match;

// Whether `fault` applies to a request of `method` on `path`.
bool fault_matches(const FaultSpec& fault, std::string_view method, std::string_view path);
// A fault that drops every request it matches until cleared: a service that drops its connections, which
// breaks off the connections it holds open as well as the new ones.
bool drops_every_connection(const FaultSpec& fault);

class FaultTable {
 public:
  void add(FaultSpec fault);
  // The first fault that matches, counting this request against its `times`.
  std::optional<FaultSpec> take(std::string_view method, std::string_view path);
  std::vector<FaultSpec> list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<FaultSpec, int>> faults_;  // with the number of requests it still applies to
};

// Before the route: waits, then answers true when the fault took the request over (a status or a dropped
// connection), noting it in `log`.
bool apply_fault(const FaultSpec& fault, const httplib::Request& request, httplib::Response& response, RequestLog& log);
// After the route answered: loses the reply as the fault asks (drop_reply, truncate); nothing otherwise.
void apply_fault_to_reply(const FaultSpec& fault, const httplib::Request& request, httplib::Response& response,
                          RequestLog& log);

}  // namespace ovaro::devservice
