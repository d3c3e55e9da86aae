// Commands through the dispatcher: a synchronous one (argument parse, lookup, call and the JSON answer),
// and the time from sending an asynchronous one to its answer, alone and while earlier tasks are stuck
// in the pool the way a stalled renewal, a held lock or a long upload holds its thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>

#include "app/core.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"

namespace {

void BM_DispatchGetTierConfig(benchmark::State& state) {
  ovaro::app::Core core(ovaro::platform::fake::facilities());
  ovaro::platform::fake::FakeApp app;
  const std::string request = R"({"tier":"average"})";
  std::string answer;
  for (auto _ : state) {
    auto args = ovaro::base::json::parse(request);
    ovaro::platform::CommandCall call{
        "get_tier_config", std::move(*args),
        [&answer](ovaro::platform::CommandCall::Outcome o) { answer = std::move(o.text); }};
    core.dispatch(app, call);
    benchmark::DoNotOptimize(answer);
  }
  if (answer.empty()) state.SkipWithError("no answer");
}
BENCHMARK(BM_DispatchGetTierConfig);

// `stop_screen_recording` with no recording running answers at once: what is left is the way through
// the dispatcher and the pool. The argument is the number of blocked tasks.
void BM_AsyncCommandLatency(benchmark::State& state) {
  const auto blocked = static_cast<std::ptrdiff_t>(state.range(0));
  ovaro::app::Core core(ovaro::platform::fake::facilities());
  ovaro::platform::fake::FakeApp app;
  std::latch release(1);
  for (std::ptrdiff_t i = 0; i < blocked; ++i) core.tasks().spawn([&release] { release.wait(); });

  for (auto _ : state) {
    // Shared with the reply: a command stuck behind the blocked tasks answers after this loop has gone.
    auto answered = std::make_shared<std::promise<void>>();
    auto future = answered->get_future();
    ovaro::platform::CommandCall call{"stop_screen_recording", ovaro::base::json::Json::object(),
                                      [answered](ovaro::platform::CommandCall::Outcome) { answered->set_value(); }};
    core.dispatch(app, call);
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      state.SkipWithError("no answer within 2 s: the command waited behind the blocked tasks");
      break;
    }
  }
  state.counters["threads"] = static_cast<double>(core.tasks().threads());
  release.count_down();
}
BENCHMARK(BM_AsyncCommandLatency)->Arg(0)->Arg(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
