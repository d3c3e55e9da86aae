#pragma once
// Failures a test asks the service to produce: per route (method and path pattern), answer a status, wait,
// or drop the connection without a reply, for a number of matching requests or until cleared.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/glob.h"
#include "devservice/refusal.h"

namespace ovaro::devservice {

struct FaultSpec {
  std::string method = {};    // "" matches every method
  std::string path = "*";     // '*' matches any run of characters, '/' included; the query is not part of it
  int status = 0;             // answer this status (with `body`) instead of the route; 0: let the route answer
  std::string body = {};      // sent with `status`, as application/json
  std::int64_t delay_ms = 0;  // wait this long first
  bool drop = false;          // close the connection without any reply (after the delay)
  int times = 0;              // how many matching requests it applies to; 0 means every one until cleared
};

Json to_json(const FaultSpec& fault);
// Reads {"method", "path", "status", "body", "delay_ms", "drop", "times"}; every member is optional.
Checked<FaultSpec> fault_from_json(const Json& value);

using base::glob_match;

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

}  // namespace ovaro::devservice
