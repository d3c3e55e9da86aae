// A synchronous command through the dispatcher: argument parse, lookup, call and the JSON answer.
#include <benchmark/benchmark.h>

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
    ovaro::platform::CommandCall call{"get_tier_config", std::move(*args),
                                      [&answer](ovaro::platform::CommandCall::Outcome o) { answer = std::move(o.text); }};
    core.dispatch(app, call);
    benchmark::DoNotOptimize(answer);
  }
  if (answer.empty()) state.SkipWithError("no answer");
}
BENCHMARK(BM_DispatchGetTierConfig);

}  // namespace

BENCHMARK_MAIN();
