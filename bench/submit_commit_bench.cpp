// The local submission of an attempt on a real encrypted database file (WAL, NORMAL) beside its floor,
// one durable sync, measured in the same run. The attempt holds 200 answers as the exam page saves them,
// 1,000 unsent activity events of the kinds the proctoring sends most and 100 environment snapshots.
// The floor is a one-row transaction committed with the same full sync on the same file, taken right
// after each submission so that both meet the same disk.
//
//   submit_p50_ms, floor_p50_ms: medians of the single calls; beyond_floor_ms: their difference;
//   submit_cpu_p50_ms: the submission's own CPU time (its thread's), which a loaded machine disturbs less.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "assessment/submit.h"
#include "db/handle.h"
#include "median.h"
#include "platform/fake/keychain.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The rows of one attempt of an assessment of its own ("S" and the attempt's id) ready to be handed in,
// written in one transaction as one batch of text.
std::string attempt_rows(const std::string& attempt) {
  const std::string text(300, 'w');
  std::string sql = "BEGIN; INSERT INTO assessments (id, data, max_attempts) VALUES ('S" + attempt +
                    "', '{}', 3); INSERT INTO attempts (id, assessment_id, data) VALUES ('" + attempt + "', 'S" +
                    attempt + "', '{\"assessment_id\":\"S" + attempt + "\",\"elapsed_time\":1800,\"id\":\"" + attempt +
                    "\",\"status\":\"in_progress\"}');";
  for (int q = 0; q < 200; ++q) {
    const std::string question = "question-" + std::to_string(q);
    sql += "INSERT INTO answers (question_id, attempt_id, data, timestamp, synced) VALUES ('" + question + "', '" +
           attempt + "', '{\"attempt_id\":\"" + attempt + "\",\"question_id\":\"" + question +
           "\",\"student_answer\":{\"metadata\":{\"editor\":\"rich\",\"files\":[],\"wordCount\":54},\"text\":\"" +
           text + "\",\"url\":null},\"synced\":false,\"timestamp\":1797171038000}', " + std::to_string(q + 1) + ", 0);";
  }
  const char* kinds[] = {"gaze_away_detected', '{\"direction\":\"left\"}",
                         "multiple_faces_detected', '{\"faceCount\":2}",
                         "tab_switch', '{\"hidden\":true,\"url\":\"https://example.org/notes\"}",
                         "location', '{\"accuracy\":12.5,\"latitude\":52.52,\"longitude\":13.405}"};
  for (int e = 0; e < 1000; ++e)
    sql += "INSERT INTO activity_events (attempt_id, event_type, metadata, timestamp) VALUES ('" + attempt + "', '" +
           kinds[e % 50 == 0 ? 3 : e % 3] + "', " + std::to_string(1797171038000 + e * 1000) + ");";
  for (int n = 0; n < 100; ++n)
    sql +=
        "INSERT INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac) "
        "VALUES ('" +
        attempt + "', " + std::to_string(n) +
        ", 1797171038000, '[{\"bssid_hash\":\"9f86d081884c7d65\",\"rssi\":-50,\"ssid\":\"campus\"}]', "
        "'{\"count\":3,\"strongest\":-61}', 'h" +
        std::to_string(n) + "', 'h" + std::to_string(n - 1) + "');";
  return sql + "COMMIT;";
}

void BM_SubmissionCommitBesideDurableSync(benchmark::State& state) {
  ovaro::bench::ScratchDir dir;
  auto db = ovaro::db::DbState::init(dir.path(), ovaro::db::Key{});
  if (!db) {
    state.SkipWithError(db.error().c_str());
    return;
  }
  auto exec = [&](const std::string& sql) -> ovaro::Status {
    auto conn = (*db)->writer();
    if (!conn) return ovaro::fail(conn.error());
    return (*conn)->exec(sql);
  };
  if (auto made = exec("CREATE TABLE floor_rows (n INTEGER);"); !made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  ovaro::platform::fake::MemoryKeychain keychain;
  std::vector<double> submits, submit_cpus, floors;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string attempt = "A" + std::to_string(n++);
    if (auto filled = exec(attempt_rows(attempt)); !filled) {
      state.SkipWithError(filled.error().c_str());
      return;
    }
    state.ResumeTiming();
    const double cpu_start = thread_cpu_ms();
    auto start = Clock::now();
    auto result = ovaro::assessment::submit::submit_offline_first(**db, keychain, attempt, "S" + attempt);
    submits.push_back(ms_since(start));
    submit_cpus.push_back(thread_cpu_ms() - cpu_start);
    if (!result || !result->success) {
      state.SkipWithError("submission failed");
      return;
    }
    state.PauseTiming();
    if (auto ok = exec("PRAGMA synchronous=FULL"); !ok) {
      state.SkipWithError(ok.error().c_str());
      return;
    }
    start = Clock::now();
    auto synced = exec("BEGIN; INSERT INTO floor_rows VALUES (" + std::to_string(n) + "); COMMIT;");
    floors.push_back(ms_since(start));
    (void)exec("PRAGMA synchronous=NORMAL");
    if (!synced) {
      state.SkipWithError(synced.error().c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.counters["submit_p50_ms"] = ovaro::bench::median(submits);
  state.counters["submit_cpu_p50_ms"] = ovaro::bench::median(submit_cpus);
  state.counters["floor_p50_ms"] = ovaro::bench::median(floors);
  state.counters["beyond_floor_ms"] = ovaro::bench::median(submits) - ovaro::bench::median(floors);
}
BENCHMARK(BM_SubmissionCommitBesideDurableSync)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
