// What the store's paths cannot go below on this machine, for the benchmark table beside the program's own
// figures: one durable sync of a small write in the folder the database lives in (the floor of a commit
// that must survive a power cut), and the answers of an attempt of 200 questions walked straight from the
// encrypted file with the program's key and schema, each document appended as stored into one JSON array
// (the floor of `get_answers_for_attempt`).
//
// Each reports the median of the single calls (p50_us) besides Google Benchmark's mean.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "db/answers.h"
#include "db/handle.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ovaro::bench::ScratchDir;

void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::ranges::sort(micros);
  state.counters["p50_us"] = micros[micros.size() / 2];
}

void BM_FloorOneDurableSync(benchmark::State& state) {
  ScratchDir dir;
  const std::string path = (dir / "sync-floor").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return state.SkipWithError("cannot create the file");
  const std::string page(4096, 'x');  // one page appended, as a commit appends to the log
  std::vector<double> micros;
  off_t offset = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok =
        ::pwrite(fd, page.data(), page.size(), offset) == static_cast<ssize_t>(page.size()) && ::fdatasync(fd) == 0;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("write or sync failed");
      break;
    }
    offset = (offset + 4096) % (1 << 20);  // a log of at most 1 MiB, written round
  }
  ::close(fd);
  report_median(state, micros);
}
BENCHMARK(BM_FloorOneDurableSync)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_FloorWalkAnswers200(benchmark::State& state) {
  ScratchDir dir;
  ovaro::db::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto db = ovaro::db::DbState::init(dir.path(), key);
  if (!db) return state.SkipWithError(db.error().c_str());
  // The answers as `save_answer` leaves them: a few sentences of text and the editor's metadata.
  for (int q = 0; q < 200; ++q) {
    auto saved =
        ovaro::db::answers::save_answer(**db, "attempt-1", "question-" + std::to_string(q), std::string(320, 'a'),
                                        std::nullopt, std::string(R"({"files":[],"wordCount":54,"editor":"rich"})"));
    if (!saved) return state.SkipWithError(saved.error().c_str());
  }
  auto reader = (*db)->reader();
  if (!reader) return state.SkipWithError(reader.error().c_str());
  std::vector<double> micros;
  std::string array;
  for (auto _ : state) {
    auto start = Clock::now();
    auto statement = (*reader)->cached("SELECT data FROM answers WHERE attempt_id = ?1");
    if (!statement || !statement->bind(1, "attempt-1")) {
      state.SkipWithError("cannot prepare the walk");
      break;
    }
    array.assign("[");
    bool failed = false;
    for (;;) {
      auto row = statement->step();
      if (!row) failed = true;
      if (!row || !*row) break;
      if (array.size() > 1) array.push_back(',');
      array.append(statement->text_view(0).value_or("null"));
    }
    array.push_back(']');
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (failed) {
      state.SkipWithError("the walk failed");
      break;
    }
    benchmark::DoNotOptimize(array.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(array.size());
  report_median(state, micros);
}
BENCHMARK(BM_FloorWalkAnswers200)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
