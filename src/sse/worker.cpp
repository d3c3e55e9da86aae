#include "sse/worker.h"

#include <algorithm>
#include <chrono>

#include "auth/refresh.h"
#include "auth/sign_in_wait.h"
#include "base/either_stop.h"
#include "base/log.h"
#include "http/unreachable.h"
#include "network/state.h"
#include "sse/frame.h"
#include "sse/hints.h"

namespace ovaro::sse {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 5s;
constexpr auto kWaitPause = 10s;       // offline, or no session to be had
constexpr auto kNotFoundQuiet = 120s;  // a service without an event stream
constexpr std::int64_t kFirstRetrySeconds = 5;
constexpr std::int64_t kMaxRetrySeconds = 60;
// A stream open at least this long was a working one: its clean end starts the pauses afresh.
constexpr auto kSteadyStream = std::chrono::seconds(kMaxRetrySeconds);
// A stream open at least this long that breaks off is opened again at once.
constexpr auto kOpenLongEnough = std::chrono::seconds(kFirstRetrySeconds);
// One unfinished frame may not grow without end; a stream that tries is broken off.
constexpr std::size_t kMaxFrameBytes = 1 << 20;

std::string events_url(const service::Services& services) {
  return services.bases().exam + "/assessments/student-events";
}

void run_worker(std::stop_token stop, service::Services& services, const StreamLimits& limits) {
  auto client = http::Client::build(std::nullopt);
  if (!client) {
    base::log_line("SSE", "client build failed: " + client.error());
    return;
  }
  base::Clock& clock = services.clock();
  if (base::pause_for(clock, kFirstPause, nullptr, stop) == base::PauseEnd::Stopped) return;
  // Nobody signed in, no stream is opened: the worker sleeps until a sign-in rather than looking again on
  // its pause, whatever the network.
  auth::SignInWait sign_in(services);
  std::int64_t retry_seconds = kFirstRetrySeconds;
  while (!stop.stop_requested()) {
    if (sign_in.nobody_signed_in()) {
      sign_in.until_sign_in(stop);
      continue;
    }
    // Counted before the quality is read, so that a change announced between the two still ends the waits
    // below. Back online, the stream opens at once: while it is open, a service that goes away is noticed
    // the moment it drops the stream.
    const std::uint64_t changes = network::QUALITY_CHANGES.count();
    if (network::QUALITY.load(std::memory_order_relaxed) != network::kOnline) {
      network::pause_until_back_online(clock, kWaitPause, changes, stop);
      continue;
    }
    const auto opened = clock.now();
    Result<StreamEnd> ended;
    bool was_open = false;
    {
      auto session = auth::signed_in_request(services);
      if (!session) {
        base::pause_for(clock, kWaitPause, nullptr, stop);
        continue;
      }
      // The stream is the student's: a sign-out ends it (and waits for it to end), and the next sign-in's
      // session opens its own. The lease goes before any pause below.
      const base::EitherStop stream_stop(stop, session->lease.stop_token());
      ended = connect_and_consume(*client, services, session->headers, stream_stop.token(), limits);
      was_open = is_connected();
      if (session->lease.ended() && !stop.stop_requested()) {
        set_connected(false);
        continue;
      }
    }
    if (stop.stop_requested()) break;
    set_connected(false);
    const auto lasted = clock.now() - opened;
    // A connection that stayed up or brought events was a working one: whatever ended it, the pauses start
    // afresh. A service that answers and closes at once, or fails again and again, waits longer each time.
    const bool working = lasted >= kSteadyStream || (ended && ended->delivered);
    if (working) retry_seconds = kFirstRetrySeconds;
    // A stream that was open a while and broke off is opened again at once: a service that only cut it
    // streams on, and one that cannot be reached any more fails the new connection, which tells the network
    // monitor at once. One that breaks sooner waits its pause, so a service that cuts every stream is asked
    // at most once per first pause.
    if (!ended && was_open && lasted >= kOpenLongEnough) {
      base::log_line("SSE", "disconnected: " + ended.error() + " (reconnecting at once)");
      continue;
    }
    if (!ended)
      base::log_line("SSE", "disconnected: " + ended.error() + " (retry in " + std::to_string(retry_seconds) + "s)");
    else if (ended->idle_cut)
      // A quiet service (no keep-alives) is no failing one: the stream is opened again after the first pause.
      base::log_line("SSE", "nothing received for " + std::to_string(limits.idle.count()) + " s, reconnecting");
    // A network lost since the stream opened and found again ends the pause: the stream was lost with the
    // network, through no fault of the service's, and opens at once with its pauses afresh.
    if (network::pause_until_back_online(clock, std::chrono::seconds(retry_seconds), changes, stop) ==
        base::PauseEnd::Woken) {
      retry_seconds = kFirstRetrySeconds;
      continue;
    }
    if (!working) retry_seconds = std::min(retry_seconds * 2, kMaxRetrySeconds);
  }
  set_connected(false);
}

}  // namespace

Result<StreamEnd> connect_and_consume(http::Client& client, service::Services& services, const http::HeaderMap& headers,
                                      std::stop_token stop, const StreamLimits& limits) {
  const std::string url = events_url(services);
  // The stream has no end to bound: each unfinished frame is bounded below instead.
  http::Request request{.url = url,
                        .headers = {{"Accept", "text/event-stream"}},
                        .max_body = std::nullopt,
                        .max_bytes_per_second = limits.bytes_per_second};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());

  base::Clock& clock = services.clock();
  auto last_heard = clock.now();
  // Since the head or the last whole frame: bytes that never make a frame keep no stream alive.
  auto last_frame = last_heard;
  bool idle = false;
  bool unfinished = false;
  int status = 0;
  bool too_large = false;
  StreamEnd end;
  FrameCutter cutter;
  http::StreamHandlers handlers{
      .on_head =
          [&](const http::Response& head) {
            last_heard = last_frame = clock.now();
            status = head.status;
            if (status < 200 || status > 299) return false;
            base::out_line("SSE", "connected to " + url);
            set_connected(true);
            return true;
          },
      .on_body =
          [&](std::string_view chunk) {
            last_heard = clock.now();
            for (const auto& frame : cutter.feed(chunk)) {
              last_frame = last_heard;
              end.delivered = true;
              if (auto hint = parse_frame(frame)) HINTS.send(std::move(*hint));
            }
            too_large = cutter.buffered() > kMaxFrameBytes;
            return !too_large;
          },
      .on_wait =
          [&] {
            const auto now = clock.now();
            idle = now - last_heard >= limits.idle;
            unfinished = !idle && now - last_frame >= limits.idle;
            return !idle && !unfinished;
          },
      // A quiet stream is looked at when its limit runs out, not every second: a keep-alive or an event
      // wakes the reader before that, and the reader then sleeps again.
      .next_wait = [&] { return quiet_sleep(clock.now() - last_frame, limits); },
  };
  auto done = client.stream(request, handlers, stop);
  // A stream whose connection could not be made, broke off or fell silent may be a service that cannot be
  // reached any more, and nothing else may ask it for a while: the network monitor is told, so that it
  // looks at once. The client tells it of most such failures itself, but not of a silent connection, nor
  // of an HTTP/2 stream cut off with its connection. A stream the program ended itself tells nothing.
  const auto connection_lost = [&stop] {
    if (!stop.stop_requested()) http::UNREACHABLE.report();
  };
  const std::string idle_text = std::to_string(limits.idle.count()) + " s";
  if (idle) {
    connection_lost();
    end.idle_cut = true;
    return end;
  }
  if (unfinished) return fail("stream", "no whole frame for " + idle_text);
  if (status == 0) {
    connection_lost();
    return fail("connect", done ? "no response" : done.error());
  }
  if (status == 404) {
    base::pause_for(services.clock(), kNotFoundQuiet, nullptr, stop);
    return fail("HTTP 404");
  }
  if (status < 200 || status > 299) return fail("HTTP " + std::to_string(status));
  if (too_large) return fail("stream", "frame larger than " + std::to_string(kMaxFrameBytes) + " bytes");
  if (!done) {
    connection_lost();
    return fail("stream", done.error());
  }
  return end;
}

std::chrono::milliseconds quiet_sleep(base::SteadyDuration since_frame, const StreamLimits& limits) {
  // Rounded up: a reader that woke a moment before the limit would only sleep again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.idle - since_frame);
  return std::clamp(left, std::chrono::milliseconds(1), std::max(limits.longest_sleep, std::chrono::milliseconds(1)));
}

std::jthread start_sse_worker(std::shared_ptr<service::Services> services, StreamLimits limits) {
  return std::jthread(
      [services = std::move(services), limits](std::stop_token stop) { run_worker(stop, *services, limits); });
}

}  // namespace ovaro::sse
