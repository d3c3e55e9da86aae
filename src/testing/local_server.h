#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a port of its own, standing in for the service in the
// tests of its peers. Routes are added before start(); every request is recorded as it arrives.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace ovaro::testing {

class LocalServer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent, percent-encoding kept
    httplib::Headers headers;
    std::string body;  // filled in once the request has been answered
    const void* request = nullptr;

    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  };

  LocalServer() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.target, req.headers, {}, &req});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read after the pre-routing step, so it is taken once the route has run (and before the
    // answer leaves, so that a client that has its answer finds the body recorded).
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
        if (it->request != &req) continue;
        it->body = req.body;
        break;
      }
    });
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& routes() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("local server: no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The bases of the real service's layout on this server.
  std::string api() const { return host() + "/api"; }

  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& seen : seen_) n += seen.path == path ? 1 : 0;
    return n;
  }
  // Waits until `path` was asked `n` times; the limit (stretched by the test time factor) only keeps a
  // broken test from hanging.
  bool wait_for(const std::string& path, std::size_t n,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually([&] { return count(path) >= n; }, limit);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace ovaro::testing
