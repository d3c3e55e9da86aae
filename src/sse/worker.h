#pragma once
// The event-stream worker: keeps one GET of the exam API's student events open while the network is
// online and a student is signed in, sends every hint it reads on HINTS and keeps CONNECTED up while a
// stream is open. While nobody is signed in it sleeps until a sign-in wakes it. The open stream is how the
// program notices at once a service that drops its connections, so the stream opens again as soon as the
// network monitor says online after a change, and at once when it broke off after a while. Tag "[SSE]".
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/pause.h"
#include "base/result.h"
#include "http/client.h"
#include "service/services.h"

namespace ovaro::sse {

// What one connection may cost: the service decides what it sends and how fast, so the stream is read
// at a bounded rate (a flood waits in the sender's buffers, not on this program's processor), and a
// stream that has sent nothing for `idle` is taken for broken, as a connection silently lost would be.
struct StreamLimits {
  std::chrono::seconds idle = std::chrono::seconds(120);
  std::optional<std::size_t> bytes_per_second = std::size_t{64} << 10;
  // A quiet stream's reader sleeps until `idle` would run out, but never longer than this: a test whose clock
  // moves without waking the reader shortens it.
  std::chrono::milliseconds longest_sleep = std::chrono::minutes(2);
};

// How long a quiet stream's reader may sleep, `since_frame` after the last whole frame: until `limits.idle`
// runs out (bytes that come before wake it anyway), at least a millisecond, at most `limits.longest_sleep`.
std::chrono::milliseconds quiet_sleep(base::SteadyDuration since_frame, const StreamLimits& limits);

// How a connection that was no failure ended: the service closed it, or it was quiet for `limits.idle`
// (no byte: taken for a connection silently lost, and opened again).
struct StreamEnd {
  bool delivered = false;  // at least one whole frame came
  bool idle_cut = false;
};

// One connection, from the request to the end of the stream; a connection that could not be made, broke off
// or fell silent is reported as a request that could not reach its server. Fails with "connect: <cause>", "HTTP
// <status>" (a 404 after 120 s of quiet) or "stream: <cause>" ("stream: no whole frame for 120 s" when
// bytes kept coming for `limits.idle` without ending a frame, measured on the services' clock).
Result<StreamEnd> connect_and_consume(http::Client& client, service::Services& services, const http::HeaderMap& headers,
                                      std::stop_token stop = {}, const StreamLimits& limits = {});

// Starts the worker on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_sse_worker(std::shared_ptr<service::Services> services, StreamLimits limits = {});

}  // namespace ovaro::sse
