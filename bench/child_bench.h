#pragma once
// What a hostile service can make one piece of work cost: the work runs in a helper program of its own
// (which writes its peak with child_peak.h) against a stand-in service on 127.0.0.1, and the kernel gives
// the helper's CPU time when it ends. Counters: peak_rss_mb (the helper's peak, VmHWM), cpu_s (user +
// system), requests (what the work asked for).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace ovaro::bench {

// Just below the client's 8 MiB limit for one reply, as the hostile probes sent it.
inline constexpr std::size_t kReplyBytes = 8'388'595;

// `open`, then `item` repeated with `separator` between, then `close`: as many items as fit in kReplyBytes.
inline std::string filled(std::string_view open, std::string_view item, std::string_view separator,
                          std::string_view close) {
  std::string text(open);
  text.reserve(kReplyBytes);
  while (text.size() + separator.size() + item.size() + close.size() <= kReplyBytes) {
    if (text.size() > open.size()) text += separator;
    text += item;
  }
  return text += close;
}

// A service of the benchmark's own on 127.0.0.1 that counts the requests its routes answer.
class StandIn {
 public:
  using Routes = std::function<void(StandIn&, httplib::Server&)>;
  explicit StandIn(const Routes& routes) {
    routes(*this, server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StandIn() {
    server_.stop();
    thread_.join();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // A route that answers `body`, handed out in the pieces the connection takes rather than copied whole.
  httplib::Server::Handler streamed(std::string body) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    return [this, shared](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content_provider(shared->size(), "application/json",
                               [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                               });
    };
  }
  // A route that answers `text`.
  httplib::Server::Handler answer(std::string text) {
    return [this, text](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(text, "application/json");
    };
  }

  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::atomic<long> requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

// Runs `argv` (the helper first) to its end with the path of its peak file as the last argument, once an
// iteration, and sets the counters.
inline void measure_in_child(benchmark::State& state, std::vector<std::string> argv, const StandIn& stand_in) {
  ScratchDir dir;
  argv.push_back((dir / "peak").string());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  double peak_mb = 0;
  double cpu_s = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.front().c_str(), nullptr, nullptr, pointers.data(), environ) != 0)
      return state.SkipWithError("the helper did not start");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("the helper failed");
    long peak_kib = 0;
    if (!(std::ifstream(argv.back()) >> peak_kib)) return state.SkipWithError("the helper told no peak");
    peak_mb = std::max(peak_mb, peak_kib / 1024.0);
    cpu_s += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  state.counters["peak_rss_mb"] = peak_mb;
  state.counters["cpu_s"] = benchmark::Counter(cpu_s, benchmark::Counter::kAvgIterations);
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(stand_in.requests()), benchmark::Counter::kAvgIterations);
}

}  // namespace ovaro::bench
