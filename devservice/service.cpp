/*
 * Runs the demo institution as an HTTP server on a thread of its own, and gives the owning program
 * handles to watch and steer it. What one run needs (server, store, event streams, request log,
 * faults, signing key) sits in a single Running object, which exists from a successful start()
 * until stop(). Requests reach the routes through the router and its context, and the server's
 * logger then closes their log entries. The control methods work on those same objects while the
 * server is answering. When nothing runs, they do nothing or return an empty value or an error.
 */
#include "devservice/service.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/digest.h"
#include "base/ids.h"
#include "base/log.h"
#include "config/settings.h"
#include "devservice/admin_routes.h"
#include "devservice/auth_routes.h"
#include "devservice/content_routes.h"
#include "devservice/cors.h"
#include "devservice/event_hub.h"
#include "devservice/exam_routes.h"
#include "devservice/proctoring_routes.h"
#include "devservice/router.h"
#include "devservice/seed.h"
#include "devservice/signing_key.h"
#include "devservice/upload_routes.h"

namespace ovaro::devservice {
namespace {

// Event streams each hold a worker for as long as they are open, so the pool is larger than the server's
// default.
constexpr std::size_t kWorkers = 32;
// 256 * 1024 * 1024 is 268,435,456 bytes, the largest request body the server accepts.
constexpr std::size_t kMaxBody = 256u * 1024 * 1024;
// Counted in bytes of the dumped JSON, before the "..." is added, so a shortened text is 303 bytes
// long.
constexpr std::size_t kClaimsShown = 300;

// The closing slash is part of the test: "/__admin/x" matches, "/__admin" alone does not.
bool is_admin_path(const std::string& path) { return path.starts_with("/__admin/"); }

// Builds one line per request, such as "GET /api/health 200 3ms", and adds the headers, fault and
// claims only where the entry has them.
void log_request(const RecordedRequest& entry) {
  std::string line = entry.method + " " + entry.path + (entry.query.empty() ? "" : "?" + entry.query) + " " +
                     std::to_string(entry.status) + " " + std::to_string(entry.duration_ms) + "ms";
  for (const auto* name : {"Idempotency-Key", "Content-Type"}) {
    if (auto it = entry.headers.find(name); it != entry.headers.end())
      line += " " + std::string(name) + "=" + it->second;
  }
  if (!entry.fault.empty()) line += " fault=" + entry.fault;
  if (!entry.claims.is_null()) {
    auto claims = base::json::dump(entry.claims);
    if (claims.size() > kClaimsShown) claims = claims.substr(0, kClaimsShown) + "...";
    line += " claims=" + claims;
  }
  base::log_line("devservice", line);
}

}  // namespace

// Members are constructed in the order they are declared, whatever the initialiser list says. The
// store, events, log, faults and key must therefore stand above the context built from them, and
// the server and context above the router. The thread comes last and must be joined before this
// object goes, because destroying a joinable std::thread ends the program.
struct Service::Running {
  // The context is given the member service_key, not the parameter, which has been moved from by
  // then. Its base_url starts empty because the port is not known until start() has bound the
  // socket.
  Running(const Options& options, std::string key)
      : service_key(std::move(key)),
        context{store,
                events,
                log,
                faults,
                service_key,
                config::settings::payload_signing_secret(),
                config::settings::transport_key(),
                "",
                options.access_ttl_secs},
        router(server, context) {}

  httplib::Server server;
  // Takes the function that builds the state. start() calls reset() on the store before it adds a
  // route, and gives up if that fails.
  Store store{build_seeded_state};
  EventHub events;
  RequestLog log;
  FaultTable faults;
  std::string service_key;
  Context context;
  Router router;
  int port = 0;
  std::thread thread;
};

// Only keeps the options; no key is made and no port is bound before start().
Service::Service(Options options) : options_(std::move(options)) {}

// Harmless after an explicit stop(), which returns at once when nothing runs.
Service::~Service() { stop(); }

// Works on a local Running and hands it to running_ only at the end. Any earlier return destroys
// that local object, whose thread has not been started yet, and leaves the service stopped, so
// start() can be called again.
Status Service::start() {
  if (running_) return fail("devservice: already started");
  // With a data directory the key comes from there; without one, each start draws 32 fresh random
  // bytes.
  auto key = options_.data_dir ? load_or_create_signing_key(*options_.data_dir) : base::random_bytes(32);
  if (!key) return fail("devservice: " + key.error());
  // The loaded key is used as it is, while the random bytes are written as hex, which makes 64
  // characters.
  auto running = std::make_unique<Running>(options_, options_.data_dir ? std::move(*key) : base::to_hex(*key));
  if (auto seeded = running->store.reset(); !seeded) return seeded;

  // Refers to the server inside the heap object, which stays at its address when the unique_ptr is
  // moved into running_ below. The logger's raw pointer and the thread's reference rely on that.
  auto& server = running->server;
  // The server takes ownership of the pool returned here and deletes it when listening ends.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(kMaxBody);
  // A short keep-alive lets stop() finish soon even while a client holds an idle connection.
  server.set_keep_alive_timeout(1);
  // Runs once the response is settled, which is why the final status can be recorded here. Calls
  // to the admin paths are left out too, so steering the service does not show up among the
  // requests it recorded.
  server.set_logger([running = running.get(), echo = options_.log_requests](const httplib::Request& request,
                                                                            const httplib::Response& response) {
    // Preflights are the browser's, not requests of the client under test.
    if (is_admin_path(request.path) || is_preflight(request)) return;
    // The entry is closed whether or not echo is set; the option decides only about the printed
    // line.
    auto entry = running->log.close(&request, recorded(request), response.status);
    if (echo) log_request(entry);
  });
  allow_pages_origin(server);
  // All routes are registered before the listening thread starts, so no worker reads the handler
  // tables while they are still being filled.
  add_auth_routes(running->router);
  add_exam_routes(running->router);
  add_upload_routes(running->router);
  add_events_route(running->router);
  add_proctoring_routes(running->router);
  add_content_routes(running->router);
  add_inbox_routes(running->router);
  // These routes also receive the service itself, since the router alone does not offer its
  // control methods.
  add_admin_routes(running->router, *this);
  running->router.get("/api/health", Access::Public, [](Call&) -> Checked<Reply> {
    return json_reply({{"status", "ok"}});
  });

  // The HTTP library's default lets a second server share the port (SO_REUSEPORT), which would split one
  // client's calls between two services; address reuse alone still allows a quick restart.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // Both ways of binding come down to one value: the port in use, or -1 on failure. Port 0 lets
  // the system choose a free one; a fixed port such as 8080 gives 8080 if it could be bound and -1
  // if not.
  int port = options_.port == 0 ? server.bind_to_any_port(options_.host)
                                : (server.bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port < 0) return fail("devservice: cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  running->port = port;
  // Has to come after binding, as port 0 would otherwise end up in the address, and before the
  // thread starts, so that no request finds it empty.
  running->context.base_url = "http://" + options_.host + ":" + std::to_string(port);
  // Shared with the thread because listening normally ends long after start() has returned; a
  // plain local flag would be gone when the thread sets it.
  auto listened = std::make_shared<std::atomic<bool>>(false);
  running->thread = std::thread([&server, listened] {
    // Blocks until the server is stopped or fails, so the flag turns true when listening is over,
    // not when it begins.
    server.listen_after_bind();
    *listened = true;
  });
  // A stop() that comes before the thread listens finds nothing to stop, and the thread would then wait in
  // accept() for ever: the service counts as started once it listens (or has given up listening).
  while (!server.is_running() && !*listened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // From here on the control methods see a running service.
  running_ = std::move(running);
  return {};
}

// The order matters. Each open event stream occupies a worker, and the server waits for its
// workers before listening ends, so the streams are closed first. The thread is joined next, and
// only then is the object it uses destroyed, along with the state, log and faults of this run.
void Service::stop() {
  if (!running_) return;
  running_->events.close_all();
  running_->server.stop();
  if (running_->thread.joinable()) running_->thread.join();
  running_.reset();
}

// The port actually bound, which differs from the option when that was 0; it is 0 while nothing
// runs.
int Service::port() const { return running_ ? running_->port : 0; }

std::string Service::base_url() const { return running_ ? running_->context.base_url : ""; }

std::vector<RecordedRequest> Service::requests() const {
  return running_ ? running_->log.entries() : std::vector<RecordedRequest>{};
}

void Service::clear_requests() {
  if (running_) running_->log.clear();
}

// A fault given while the service is stopped is dropped, not kept for the next start.
void Service::inject_fault(FaultSpec fault) {
  if (!running_) return;
  // Requests come and go, but the event streams stay open: a service that drops its connections loses
  // those too (the streams are opened by GET).
  if (drops_every_connection(fault))
    running_->events.drop_where([&fault](const std::string& path) { return fault_matches(fault, "GET", path); });
  // Comes last because the fault is moved away here, while the filter above still reads it by
  // reference.
  running_->faults.add(std::move(fault));
}

void Service::clear_faults() {
  if (running_) running_->faults.clear();
}

// Returns the running service to its seeded state without a restart: port, signing key and routes
// stay as they are, while streams, faults, log and stored data are cleared or rebuilt. An error
// from rebuilding the store is passed to the caller.
Status Service::reset() {
  if (!running_) return fail("devservice: not started");
  running_->events.close_all();
  running_->faults.clear();
  running_->log.clear();
  return running_->store.reset();
}

// Wraps the event in a frame and leaves the rest, including the check for a running service, to
// push_raw().
std::size_t Service::push_event(const std::string& event, const Json& data, const std::optional<std::string>& user_id) {
  return push_raw(event_frame(event, data), user_id);
}

// Sends the bytes exactly as given, so the caller is responsible for the framing.
std::size_t Service::push_raw(const std::string& bytes, const std::optional<std::string>& user_id) {
  return running_ ? running_->events.push(bytes, user_id) : 0;
}

std::size_t Service::close_event_streams() { return running_ ? running_->events.close_all() : 0; }

std::size_t Service::open_event_streams() const { return running_ ? running_->events.open_count() : 0; }

// The lifetime comes from the caller here, not from the access_ttl_secs option. The user is looked
// up and used inside the same store callback, so the pointer into the state does not leave it.
Result<Json> Service::issue_tokens(const std::string& user_id, std::int64_t ttl_secs) {
  if (!running_) return fail("devservice: not started");
  return running_->store.with([&](State& state) -> Result<Json> {
    const auto* user = find_user(state, user_id);
    if (user == nullptr) return fail("devservice: no user " + user_id);
    // The namespace is spelled out because the bare name would find this member function instead.
    return devservice::issue_tokens(running_->context, *user, ttl_secs);
  });
}

// Repeating a call changes nothing: the set holds an id once, and erasing one that is not there
// has no effect. The id is not checked against the assessments.
void Service::set_encrypted_details(const std::string& id, bool encrypted) {
  if (!running_) return;
  running_->store.with([&](State& state) {
    if (encrypted) {
      state.encrypted_details.insert(id);
    } else {
      state.encrypted_details.erase(id);
    }
  });
}

// Gives a null Json while nothing runs.
Json Service::state() const {
  return running_ ? running_->store.with([](State& state) { return state_summary(state); }) : Json();
}

// Returns a copy, so the result stays valid after the store callback ends and the state changes.
// An empty result means either an unknown key or a stopped service.
std::optional<StoredObject> Service::object(const std::string& key) const {
  if (!running_) return std::nullopt;
  return running_->store.with([&](State& state) -> std::optional<StoredObject> {
    auto it = state.objects.find(key);
    return it == state.objects.end() ? std::nullopt : std::optional(it->second);
  });
}

}  // namespace ovaro::devservice
