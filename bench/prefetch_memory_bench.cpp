// What a hostile course service can make one prefetch pass cost: the pass runs in a child process
// (helpers/bench_prefetch_pass_child) against a stand-in service of this program's own on 127.0.0.1,
// and the kernel's account of the child at its end gives its peak resident memory and CPU time.
//
// Counters: peak_rss_mb (the child's peak, VmHWM, as it reports it), cpu_s (user + system from the kernel),
// requests (what the pass asked for).
// The real time of an iteration is the whole pass, set-up of the child included.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "scratch_dir.h"

extern char** environ;

namespace {

// Just below the client's 8 MiB limit for one reply, as the hostile probes sent it.
constexpr std::size_t kReplyBytes = 8'388'595;

// `open`, then `item` repeated with `separator` between, then `close`: as many items as fit in kReplyBytes.
std::string filled(std::string_view open, std::string_view item, std::string_view separator, std::string_view close) {
  std::string text(open);
  text.reserve(kReplyBytes);
  while (text.size() + separator.size() + item.size() + close.size() <= kReplyBytes) {
    if (text.size() > open.size()) text += separator;
    text += item;
  }
  return text += close;
}

std::string enrolled_courses(int count) {
  std::string text = R"({"courses":[)";
  for (int i = 0; i < count; ++i) {
    auto n = std::to_string(i);
    if (i > 0) text += ',';
    text += R"({"id":"crs_)" + n + R"(","name":"Course )" + n + R"(","code":"C)" + n + R"("})";
  }
  return text + "]}";
}

enum class Lists { GradesOnly, All };

struct Probe {
  std::string body;  // what the hostile lists answer
  Lists lists;
  std::string courses = R"({"courses":[]})";
};

// The seven lists of a refresh and the student's profile.
constexpr const char* kListPaths[] = {"/api/users/students/usr_probe/profile",
                                      "/api/grades/student",
                                      "/api/courses/enrolled",
                                      "/api/courses/student/overview-stats",
                                      "/api/stats/student-grades",
                                      "/api/grades/student/comment-summaries",
                                      "/api/assessments/student-history",
                                      "/api/courses/student/recent-materials"};

class StandIn {
 public:
  explicit StandIn(const Probe& probe) : body_(std::make_shared<std::string>(probe.body)) {
    auto hostile = [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      auto body = body_;
      res.set_content_provider(body->size(), "application/json",
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
    };
    auto answer = [this](std::string text) {
      return [this, text](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        res.set_content(text, "application/json");
      };
    };
    server_.Post("/api/assessments/student-content", answer(R"({"changed":false})"));
    if (probe.lists == Lists::All) {
      for (const char* path : kListPaths) server_.Get(path, hostile);
    } else {
      server_.Get("/api/grades/student", hostile);
      server_.Get("/api/courses/enrolled", answer(probe.courses));
    }
    server_.Get(".*", answer("[]"));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StandIn() {
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long requests() const { return requests_; }

 private:
  std::shared_ptr<std::string> body_;
  httplib::Server server_;
  std::atomic<long> requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

void BM_PassInChild(benchmark::State& state, const Probe& probe) {
  StandIn stand_in(probe);
  ovaro::bench::ScratchDir dir;
  auto peak_file = (dir / "peak").string();
  double peak_mb = 0;
  double cpu_s = 0;
  for (auto _ : state) {
    auto host = stand_in.host();
    std::string program = OVARO_PASS_CHILD;
    char* argv[] = {program.data(), host.data(), peak_file.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
      return state.SkipWithError("the pass's program did not start");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("the pass's program failed");
    long peak_kib = 0;
    if (!(std::ifstream(peak_file) >> peak_kib)) return state.SkipWithError("the pass's program told no peak");
    peak_mb = std::max(peak_mb, peak_kib / 1024.0);
    cpu_s += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  state.counters["peak_rss_mb"] = peak_mb;
  state.counters["cpu_s"] = benchmark::Counter(cpu_s, benchmark::Counter::kAvgIterations);
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(stand_in.requests()), benchmark::Counter::kAvgIterations);
}

const Probe kEightListsOfObjects{filled("[", "{}", ",", "]"), Lists::All};
const Probe kGradesOfObjects{filled("[", "{}", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfArrays{filled("[", "[]", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfZeros{filled("[", "0", ",", "]"), Lists::GradesOnly};
const Probe kGradesOfOneString{filled("\"", "a", "", "\""), Lists::GradesOnly};
const Probe kTwentyThousandCourses{"[]", Lists::GradesOnly, enrolled_courses(20'000)};

BENCHMARK_CAPTURE(BM_PassInChild, eight_lists_of_objects, kEightListsOfObjects)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_objects, kGradesOfObjects)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_arrays, kGradesOfArrays)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_zeros, kGradesOfZeros)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, grades_of_one_string, kGradesOfOneString)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PassInChild, twenty_thousand_courses, kTwentyThousandCourses)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
