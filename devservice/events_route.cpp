// The event stream that tells a signed-in student's client when cached course data changed: one frame
// per change, "event: <name>\ndata: {...}\n\n", pushed by the service (a submission) or by a test.
#include "devservice/content_routes.h"

namespace ovaro::devservice {
namespace {

constexpr int kWaitSliceMs = 200;          // how often an idle stream looks at the connection and the stop
constexpr int kKeepAliveEveryMs = 15'000;  // a comment line keeps proxies from closing an idle stream

Checked<Reply> student_events(Call& call) {
  if (call.request.get_header_value("Accept").find("text/event-stream") == std::string::npos) {
    return refuse(406, "This endpoint only serves text/event-stream", "NOT_ACCEPTABLE");
  }
  auto stream = call.context.events.open(call.user_id, call.request.path);
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  auto* events = &call.context.events;
  auto idle_ms = std::make_shared<int>(0);
  reply.stream = [events, stream, idle_ms, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
    if (!greeted) {
      greeted = true;
      if (!sink.write(": connected\n\n", 13)) return false;
    }
    auto [bytes, then] = events->next(stream, kWaitSliceMs);
    // Failing the provider makes the server close the connection with the chunked body unfinished, which
    // its reader sees as a connection lost, not as the end of the stream.
    if (then == EventHub::Then::Drop) return false;
    if (!bytes.empty()) {
      *idle_ms = 0;
      if (!sink.write(bytes.data(), bytes.size())) return false;
    } else if ((*idle_ms += kWaitSliceMs) >= kKeepAliveEveryMs) {
      *idle_ms = 0;
      if (!sink.write(": keep-alive\n\n", 14)) return false;
    }
    if (then == EventHub::Then::Close) sink.done();
    return true;
  };
  reply.stream_ended = [events, stream] { events->release(stream); };
  return reply;
}

}  // namespace

void add_events_route(Router& router) { router.get("/api/assessments/student-events", Access::Bearer, student_events); }

}  // namespace ovaro::devservice
