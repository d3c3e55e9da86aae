#include "devservice/faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace ovaro::devservice {
namespace {

constexpr int kUnlimited = -1;

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Ends the request's connection without a reply. The server does not hand the socket to handlers, so it is
// found among the process's descriptors by the two ports of the connection.
bool drop_connection(const httplib::Request& request) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    auto name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (port_of(local) == request.local_port && port_of(peer) == request.remote_port) {
      return shutdown(fd, SHUT_RDWR) == 0;
    }
  }
  return false;
}

template <class T>
Checked<void> read_member(const Json& value, const char* name, T& into) {
  auto it = value.find(name);
  if (it == value.end() || it->is_null()) return {};
  try {
    into = it->get<T>();
  } catch (const Json::exception&) {
    return refuse(400, std::string("fault member \"") + name + "\" has the wrong type");
  }
  return {};
}

}  // namespace

Json to_json(const FaultSpec& fault) {
  return {{"method", fault.method},
          {"path", fault.path},
          {"status", fault.status},
          {"body", fault.body},
          {"delay_ms", fault.delay_ms},
          {"drop", fault.drop},
          {"drop_reply", fault.drop_reply},
          {"truncate", fault.truncate},
          {"times", fault.times}};
}

Checked<FaultSpec> fault_from_json(const Json& value) {
  if (!value.is_object()) return refuse(400, "a fault is a JSON object");
  FaultSpec fault;
  Json body;
  for (auto check : {read_member(value, "method", fault.method), read_member(value, "path", fault.path),
                     read_member(value, "status", fault.status), read_member(value, "body", body),
                     read_member(value, "delay_ms", fault.delay_ms), read_member(value, "drop", fault.drop),
                     read_member(value, "drop_reply", fault.drop_reply), read_member(value, "truncate", fault.truncate),
                     read_member(value, "times", fault.times)}) {
    if (!check) return std::unexpected(check.error());
  }
  // A body given as JSON is sent as its text; a body given as a string is sent as it stands.
  if (!body.is_null()) fault.body = body.is_string() ? body.get<std::string>() : base::json::dump(body);
  if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) return refuse(400, "fault status out of range");
  if (fault.times < 0 || fault.delay_ms < 0) return refuse(400, "fault times and delay_ms must not be negative");
  if (fault.status == 0 && !fault.drop && !fault.drop_reply && !fault.truncate && fault.delay_ms == 0)
    return refuse(400, "a fault needs status, drop, drop_reply, truncate or delay_ms");
  if (static_cast<int>(fault.status != 0 || fault.drop) + static_cast<int>(fault.drop_reply) +
          static_cast<int>(fault.truncate) >
      1)
    return refuse(400, "a fault loses the request or its reply in one way only");
  return fault;
}

bool fault_matches(const FaultSpec& fault, std::string_view method, std::string_view path) {
  return (fault.method.empty() || fault.method == method) && glob_match(fault.path, path);
}

bool drops_every_connection(const FaultSpec& fault) { return fault.drop && fault.times == 0; }

void FaultTable::add(FaultSpec fault) {
  std::lock_guard lock(mutex_);
  int remaining = fault.times == 0 ? kUnlimited : fault.times;
  faults_.emplace_back(std::move(fault), remaining);
}

std::optional<FaultSpec> FaultTable::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    auto& [fault, remaining] = *it;
    if (!fault_matches(fault, method, path)) continue;
    FaultSpec taken = fault;
    if (remaining != kUnlimited && --remaining == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::vector<FaultSpec> FaultTable::list() const {
  std::lock_guard lock(mutex_);
  std::vector<FaultSpec> all;
  for (const auto& [fault, remaining] : faults_) all.push_back(fault);
  return all;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

bool apply_fault(const FaultSpec& fault, const httplib::Request& request, httplib::Response& response,
                 RequestLog& log) {
  if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
  if (fault.drop) {
    log.note_fault(&request, "drop");
    drop_connection(request);
    response.status = 0;
    return true;
  }
  if (fault.status != 0) {
    log.note_fault(&request, "status");
    response.status = fault.status;
    response.set_content(fault.body, "application/json");
    return true;
  }
  return false;
}

void apply_fault_to_reply(const FaultSpec& fault, const httplib::Request& request, httplib::Response& response,
                          RequestLog& log) {
  if (fault.drop_reply) {
    log.note_fault(&request, "drop_reply");
    drop_connection(request);
    return;
  }
  if (!fault.truncate) return;
  log.note_fault(&request, "truncate");
  // The head announces the whole length; the provider writes half of it and then fails, which makes the
  // server close the connection with the rest of the body missing.
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  auto type = response.get_header_value("Content-Type");
  const std::size_t whole = std::max<std::size_t>(body->size(), 2);
  response.set_content_provider(whole, type.empty() ? "application/json" : type,
                                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset == 0) sink.write(body->data(), body->size() / 2);
                                  return false;
                                });
}

}  // namespace ovaro::devservice
