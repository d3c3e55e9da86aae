#pragma once
// The ways the service fails a request, as the fault suites apply them to each area: answers of a status
// (with the refusal body the service would send), a stall past the client's time limit, a connection
// closed before the route runs, one closed after it ran but before any reply, and a reply cut off halfway
// through its body. Each fault applies to one request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devservice/service.h"
#include "testing/eventually.h"

namespace ovaro::testing::faults {

using namespace std::chrono_literals;

enum class Kind { Status, Stall, Drop, DropReply, Truncate };

struct Fault {
  std::string name;
  Kind kind = Kind::Status;
  int status = 0;
  std::string body = "{}";
};

// The client time limit the quick suites give the clients they build for a stall case, and the stall that
// outlasts it. The limit also applies to the case's other requests, so it leaves a loaded machine room.
inline constexpr auto kShortTimeout = 1500ms;
inline constexpr std::int64_t kStallMs = 3500;

inline devservice::FaultSpec spec(const Fault& fault, std::string method, std::string path,
                                  std::int64_t stall_ms = kStallMs) {
  devservice::FaultSpec spec{.method = std::move(method), .path = std::move(path), .times = 1};
  switch (fault.kind) {
    case Kind::Status:
      spec.status = fault.status;
      spec.body = fault.body;
      break;
    case Kind::Stall: spec.delay_ms = stall_ms; break;
    case Kind::Drop: spec.drop = true; break;
    case Kind::DropReply: spec.drop_reply = true; break;
    case Kind::Truncate: spec.truncate = true; break;
  }
  return spec;
}

// A stall just past a real time limit of the client, for the long suite.
inline std::int64_t stall_ms_past(std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() + 1500;
}

// Whether the route ran (and kept what it did) although the client saw a failure.
inline bool route_ran(const Fault& fault) {
  return fault.kind == Kind::Stall || fault.kind == Kind::DropReply || fault.kind == Kind::Truncate;
}

inline Fault status(int code, std::string error_code = {}) {
  std::string body =
      error_code.empty() ? R"({"error":"injected"})" : R"({"error":"injected","code":")" + error_code + R"("})";
  return {std::to_string(code) + (error_code.empty() ? "" : " " + error_code), Kind::Status, code, std::move(body)};
}

// What any request can meet on the way, whatever its route: the service's transient answers and the
// network's failures.
inline std::vector<Fault> transient_faults() {
  return {status(500),
          status(502),
          status(503),
          status(429),
          {"stall", Kind::Stall},
          {"dropped mid-request", Kind::Drop},
          {"dropped mid-response", Kind::DropReply},
          {"truncated body", Kind::Truncate}};
}

// Waits until every request the service logged has ended; a stalled request runs on after the client gave
// up, and what it did must be in place before the service's state is read.
inline void wait_until_settled(devservice::Service& service, std::chrono::milliseconds give_up_after = 20s) {
  auto open = [&] {
    std::string listed;
    for (const auto& request : service.requests())
      if (request.status == 0 && request.fault != "drop")
        listed += " " + request.method + " " + request.path + " (fault \"" + request.fault + "\", arrived " +
                  std::to_string(request.time_ms) + ")";
    return listed;
  };
  ASSERT_TRUE(eventually([&] { return open().empty(); }, give_up_after))
      << "requests to the service that never ended:" << open();
}

}  // namespace ovaro::testing::faults
