// What a hostile event stream costs the program: a server on 127.0.0.1 that writes as fast as the
// connection takes it, either frames of about 1 MB (JSON data with a course id) or a flood of small
// hints. The reader runs with the worker's limits and, for comparison, unlimited. The counter
// cpu_percent is the CPU time of the reading thread and of a subscriber that drains every hint, over
// the wall time, in percent of one core; hints_per_s how many hints reached the subscriber.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/pause.h"
#include "base/time.h"
#include "platform/fake/keychain.h"
#include "service/services.h"
#include "sse/hints.h"
#include "sse/worker.h"

namespace {

using namespace ovaro;
using namespace std::chrono_literals;

constexpr auto kRunFor = 6s;  // two of the transport's three-second rate windows and then some

double thread_cpu_seconds(pthread_t thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread, &id) != 0) return 0;
  timespec t{};
  ::clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string megabyte_frame() {
  std::string frame = "event: grade\ndata: {\"courseId\":\"c1\",\"note\":\"";
  frame.append(1'000'000 - frame.size() - 5, 'a');
  frame += "\"}\n\n";
  return frame;
}

std::string hint_flood_piece() {
  std::string piece;
  while (piece.size() < (64u << 10)) piece += "event: grade\ndata: {\"courseId\":\"c1\"}\n\n";
  return piece;
}

// Writes `piece` again and again on every connection to the events route, until the reader hangs up.
class FloodingService {
 public:
  explicit FloodingService(std::string piece) : piece_(std::make_shared<std::string>(std::move(piece))) {
    server_.Get("/api/assessments/student-events", [piece = piece_](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [piece](std::size_t, httplib::DataSink& sink) {
        return sink.write(piece->data(), piece->size());
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FloodingService() {
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::shared_ptr<std::string> piece_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Drains the hint channel as the prefetch worker would, waking on each send.
class Subscriber {
 public:
  Subscriber()
      : receiver_(sse::HINTS.subscribe()), thread_([this](std::stop_token stop) {
          base::SystemClock clock;
          while (!stop.stop_requested()) {
            while (receiver_.try_receive()) received_.fetch_add(1, std::memory_order_relaxed);
            base::pause_for(clock, 1s, &receiver_.wake(), stop);
          }
        }) {}
  ~Subscriber() {
    thread_.request_stop();
    receiver_.wake().notify();
  }
  std::jthread& thread() { return thread_; }
  std::uint64_t received() const { return received_.load(); }

 private:
  sse::HintChannel::Receiver receiver_;
  std::atomic<std::uint64_t> received_{0};
  std::jthread thread_;
};

void run(benchmark::State& state, const std::string& piece, const sse::StreamLimits& limits) {
  FloodingService service(piece);
  auto keychain = std::make_shared<platform::fake::MemoryKeychain>();
  service::Services services(service::ServiceBases::on_host(service.host()), keychain,
                             std::make_shared<base::SystemClock>());
  auto client = http::Client::build(std::nullopt);
  if (!client) return state.SkipWithError(client.error().c_str());
  for (auto _ : state) {
    Subscriber subscriber;
    std::stop_source stop;
    std::jthread reader([&] { (void)sse::connect_and_consume(*client, services, {}, stop.get_token(), limits); });
    const double before =
        thread_cpu_seconds(reader.native_handle()) + thread_cpu_seconds(subscriber.thread().native_handle());
    const std::uint64_t received_before = subscriber.received();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRunFor);
    const double cpu =
        thread_cpu_seconds(reader.native_handle()) + thread_cpu_seconds(subscriber.thread().native_handle()) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["hints_per_s"] = static_cast<double>(subscriber.received() - received_before) / wall;
    stop.request_stop();
  }
  sse::set_connected(false);
}

constexpr sse::StreamLimits kUnlimited{.bytes_per_second = std::nullopt};

void BM_MegabyteFrames(benchmark::State& state) { run(state, megabyte_frame(), {}); }
void BM_MegabyteFramesUnlimited(benchmark::State& state) { run(state, megabyte_frame(), kUnlimited); }
void BM_HintFlood(benchmark::State& state) { run(state, hint_flood_piece(), {}); }
void BM_HintFloodUnlimited(benchmark::State& state) { run(state, hint_flood_piece(), kUnlimited); }

BENCHMARK(BM_MegabyteFrames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MegabyteFramesUnlimited)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HintFlood)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HintFloodUnlimited)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
