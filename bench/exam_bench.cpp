// The exam flow's heavy writes on a real encrypted database file (WAL, NORMAL): the local submission
// transaction of an attempt with 200 answers, 1000 unsent activity events and 100 environment
// snapshots, and logging one activity event.
#include <benchmark/benchmark.h>

#include <string>

#include "assessment/submit.h"
#include "db/activity.h"
#include "db/answers.h"
#include "db/handle.h"
#include "platform/fake/keychain.h"
#include "scratch_dir.h"

namespace {

// An encrypted database in a scratch folder.
struct Scratch {
  Scratch() : db(*ovaro::db::DbState::init(dir.path(), ovaro::db::Key{})) {}
  void exec(const std::string& sql) { (void)(*db->writer())->exec(sql); }

  ovaro::bench::ScratchDir dir;
  std::shared_ptr<ovaro::db::DbState> db;
};

// One attempt ready to be handed in, written in a single transaction.
void fill_attempt(Scratch& s, const std::string& attempt) {
  std::string sql = "BEGIN; INSERT INTO attempts (id, assessment_id, data) VALUES ('" + attempt +
                    "', 'S', '{\"id\":\"" + attempt + "\",\"assessment_id\":\"S\",\"status\":\"in_progress\"}');";
  for (int q = 0; q < 200; ++q)
    sql += "INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q" + std::to_string(q) + "', '" +
           attempt + "', '{\"question_id\":\"q" + std::to_string(q) + "\",\"student_answer\":\"" +
           std::string(200, 'a') + "\"}', 1);";
  for (int e = 0; e < 1000; ++e)
    sql += "INSERT INTO activity_events (attempt_id, event_type, metadata, timestamp) VALUES ('" + attempt +
           "', 'gaze_away_detected', '{\"direction\":\"left\"}', " + std::to_string(e) + ");";
  for (int n = 0; n < 100; ++n)
    sql +=
        "INSERT INTO environment_snapshots (attempt_id, sequence, timestamp, wifi_json, ble_json, hmac, prev_hmac) VALUES ('" +
        attempt + "', " + std::to_string(n) + ", 1, '[{\"ssid\":\"x\",\"rssi\":-50}]', '{\"count\":3}', 'h', 'p');";
  s.exec(sql + "COMMIT;");
}

void BM_SubmitTransaction(benchmark::State& state) {
  Scratch s;
  s.exec("INSERT INTO assessments (id, data, max_attempts) VALUES ('S', '{}', 1000000);");
  ovaro::platform::fake::MemoryKeychain keychain;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string attempt = "A" + std::to_string(n++);
    fill_attempt(s, attempt);
    state.ResumeTiming();
    auto result = ovaro::assessment::submit::submit_offline_first(*s.db, keychain, attempt, "S");
    if (!result || !result->success) state.SkipWithError("submission failed");
  }
}
BENCHMARK(BM_SubmitTransaction)->Unit(benchmark::kMillisecond)->Iterations(10);

// A new attempt every 1000 events, about what one long exam gathers, so the figure is that of an exam
// rather than of one attempt with an ever-growing log.
void BM_LogActivityEvent(benchmark::State& state) {
  Scratch s;
  ovaro::db::activity::EventSource source{"A0", "S", std::string("A0"), std::nullopt};
  std::int64_t t = 0;
  for (auto _ : state) {
    if (t % 1000 == 0) source.session_id = source.attempt_id = "A" + std::to_string(t);
    auto logged = ovaro::db::activity::log_activity_event(*s.db, source, "gaze_away_detected",
                                                          std::string(R"({"direction":"left"})"), ++t);
    if (!logged) state.SkipWithError("log failed");
  }
}
BENCHMARK(BM_LogActivityEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
