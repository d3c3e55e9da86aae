// What start-up spends to learn whether the screen can be captured, on a private Xvfb of 1920 x 1080 and
// of 3840 x 2160: the probe of the first monitor beside the whole picture it used to take, in one run.
//
//   probe_p50_ms, picture_p50_ms: medians of the single calls, taken in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "median.h"
#include "platform/linux/x11_screen.h"
#include "testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ScreenProbeBesidePicture(benchmark::State& state) {
  ovaro::testing::Xvfb xvfb(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
  auto screen = ovaro::platform::linux_::make_x11_screen_capture(true);
  auto monitors = screen->monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  std::vector<double> probes, pictures;
  for (auto _ : state) {
    auto start = Clock::now();
    bool probed = screen->probe_capture(monitors->front()).has_value();
    probes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    bool pictured = screen->capture_image(monitors->front()).has_value();
    pictures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!probed || !pictured) return state.SkipWithError("capture failed");
  }
  state.counters["probe_p50_ms"] = ovaro::bench::median(probes);
  state.counters["picture_p50_ms"] = ovaro::bench::median(pictures);
}
BENCHMARK(BM_ScreenProbeBesidePicture)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
