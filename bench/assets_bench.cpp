// Serving an embedded page file: key lookup, Brotli decoding of the whole file and the answer.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/asset_table.h"
#include "config/assets.h"

namespace {

void BM_ServeLargestEmbeddedFile(benchmark::State& state) {
  const auto& table = ovaro::config::assets::embedded();
  auto largest = std::ranges::max_element(table.entries, {}, [&table](const ovaro::config::assets::Entry& entry) {
    return table.values[entry.value].decoded_size;
  });
  const std::string path(largest->key);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = ovaro::config::assets::serve(path);
    if (!response) {
      state.SkipWithError("not served");
      break;
    }
    bytes = response->body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetLabel(path);
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeLargestEmbeddedFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
