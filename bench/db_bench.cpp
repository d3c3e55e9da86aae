// The answer path on a real encrypted database file (WAL, NORMAL): `save_answer` and
// `get_answers_for_attempt` through the dispatcher (the read also right after a save), and the cost of
// the encryption itself, measured as the answer upsert on the encrypted file against the same statement
// on a plain SQLite file.
//
// Besides Google Benchmark's mean, each benchmark reports the median and the 99th percentile of the
// single calls (p50_us, p99_us), timed one by one.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include "scratch_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core.h"
#include "db/handle.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"

namespace {

using ovaro::bench::ScratchDir;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Samples {
 public:
  explicit Samples(size_t expected) { micros_.reserve(expected); }
  void add(Clock::duration d) { micros_.push_back(std::chrono::duration<double, std::micro>(d).count()); }

  void report(benchmark::State& state, const std::string& prefix = "") {
    if (micros_.empty()) return;
    std::ranges::sort(micros_);
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
  }
  double median() {
    std::ranges::sort(micros_);
    return at(0.50);
  }

 private:
  double at(double q) const { return micros_[std::min(micros_.size() - 1, static_cast<size_t>(q * micros_.size()))]; }
  std::vector<double> micros_;
};

ovaro::db::Key bench_key() {
  ovaro::db::Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// An answer of a few sentences, as a free-text question gets them.
const std::string kAnswerText(320, 'a');
const std::string kMetadata = R"({"files":[],"wordCount":54,"editor":"rich"})";

// The managed database of a Core, as the set-up hook registers it.
struct CommandRig {
  CommandRig() {
    auto db = ovaro::db::DbState::init(dir.path(), bench_key());
    if (!db) throw std::runtime_error(db.error());
    core.state().manage(*db);
  }

  // Dispatches one call the way the window shell delivers it: arguments parsed from the page's text.
  bool call(const std::string& name, const std::string& args_json, std::string& answer) {
    bool ok = false;
    ovaro::platform::CommandCall call{name, *ovaro::base::json::parse(args_json),
                                      [&](ovaro::platform::CommandCall::Outcome o) {
                                        ok = o.ok;
                                        answer = std::move(o.text);
                                      }};
    core.dispatch(app, call);
    return ok;
  }

  std::string save_answer_args(const std::string& attempt, int question) const {
    ovaro::base::json::Json args{{"attemptId", attempt},
                                 {"questionId", "question-" + std::to_string(question)},
                                 {"answerText", kAnswerText},
                                 {"metadata", kMetadata}};
    return ovaro::base::json::dump(args);
  }

  ScratchDir dir;
  ovaro::app::Core core{ovaro::platform::fake::facilities()};
  ovaro::platform::fake::FakeApp app;
};

void BM_SaveAnswerCommand(benchmark::State& state) {
  CommandRig rig;
  // The student moves between the questions of one exam, saving each again and again.
  constexpr int kQuestions = 50;
  std::vector<std::string> requests;
  for (int q = 0; q < kQuestions; ++q) requests.push_back(rig.save_answer_args("attempt-1", q));

  Samples samples(static_cast<size_t>(state.max_iterations));
  std::string answer;
  size_t next = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok = rig.call("save_answer", requests[next++ % requests.size()], answer);
    samples.add(Clock::now() - start);
    if (!ok) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
  samples.report(state);
}
BENCHMARK(BM_SaveAnswerCommand)->UseRealTime()->MinTime(2.0);

// The answers of an attempt of 200 questions read through the dispatcher. With `save_before_each`, one
// of them is saved again (untimed) before each read, as the exam page reads right after a save: the save
// leaves the reader connection's page cache cold, so this is the read as the student meets it.
void get_answers_for_attempt_200(benchmark::State& state, bool save_before_each) {
  CommandRig rig;
  std::string answer;
  std::vector<std::string> saves;
  for (int q = 0; q < 200; ++q) {
    saves.push_back(rig.save_answer_args("attempt-1", q));
    if (!rig.call("save_answer", saves.back(), answer)) {
      state.SkipWithError(answer.c_str());
      return;
    }
  }
  const std::string request = R"({"attemptId":"attempt-1"})";

  Samples samples(static_cast<size_t>(state.max_iterations));
  size_t next = 0;
  for (auto _ : state) {
    bool saved = true;
    if (save_before_each) {
      state.PauseTiming();
      saved = rig.call("save_answer", saves[next++ % saves.size()], answer);
      state.ResumeTiming();
    }
    auto start = Clock::now();
    bool ok = saved && rig.call("get_answers_for_attempt", request, answer);
    samples.add(Clock::now() - start);
    if (!ok) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  samples.report(state);
}

void BM_GetAnswersForAttempt200(benchmark::State& state) { get_answers_for_attempt_200(state, false); }
BENCHMARK(BM_GetAnswersForAttempt200)->UseRealTime()->MinTime(1.0);

void BM_GetAnswersForAttempt200AfterSave(benchmark::State& state) { get_answers_for_attempt_200(state, true); }
BENCHMARK(BM_GetAnswersForAttempt200AfterSave)->UseRealTime()->MinTime(1.0);

// The answer upsert of `save_answer`, the statement that dominates its writes.
constexpr const char* kAnswerUpsert =
    "INSERT INTO answers (question_id, attempt_id, data, timestamp, synced) VALUES (?1, ?2, ?3, ?4, 0) "
    "ON CONFLICT(question_id, attempt_id) DO UPDATE SET data=excluded.data, "
    "timestamp=MAX(excluded.timestamp, answers.timestamp + 1), synced=0";

// A plain SQLite file opened like the database's connections but without the key statement.
ovaro::Result<ovaro::db::sql::Connection> open_plain(const fs::path& path) {
  auto conn = ovaro::db::sql::Connection::open(path);
  if (!conn) return conn;
  if (auto ok = conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                           "CREATE TABLE answers (question_id TEXT NOT NULL, attempt_id TEXT NOT NULL, "
                           "data TEXT NOT NULL, timestamp INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0, "
                           "PRIMARY KEY (question_id, attempt_id));");
      !ok)
    return ovaro::fail(ok.error());
  return conn;
}

// Runs the upsert alternately on the encrypted and the plain file, so that both see the same machine
// state, and reports each one's percentiles and the ratio of their medians.
void BM_AnswerUpsertEncryptedVsPlain(benchmark::State& state) {
  ScratchDir dir;
  auto encrypted = ovaro::db::DbState::init(dir.path() / "encrypted", bench_key());
  fs::create_directories(dir.path() / "plain");
  auto plain = open_plain(dir.path() / "plain" / "plain.db");
  if (!encrypted || !plain) {
    state.SkipWithError(!encrypted ? encrypted.error().c_str() : plain.error().c_str());
    return;
  }
  auto writer = (*encrypted)->writer();
  if (!writer) {
    state.SkipWithError(writer.error().c_str());
    return;
  }

  const std::string document = R"({"attempt_id":"attempt-1","question_id":"q","student_answer":{"metadata":)" +
                               kMetadata + R"(,"text":")" + kAnswerText +
                               R"(","url":null},"synced":false,"timestamp":1})";
  Samples encrypted_samples(static_cast<size_t>(state.max_iterations));
  Samples plain_samples(static_cast<size_t>(state.max_iterations));
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string question = "question-" + std::to_string(n % 50);
    const std::int64_t now = ovaro::db::now_ms();
    ++n;
    for (auto* target : {&**writer, &*plain}) {
      auto start = Clock::now();
      auto done = target->execute(kAnswerUpsert, question, std::string("attempt-1"), document, now);
      (target == &*plain ? plain_samples : encrypted_samples).add(Clock::now() - start);
      if (!done) {
        state.SkipWithError(done.error().c_str());
        return;
      }
    }
  }
  const double ratio = encrypted_samples.median() / plain_samples.median();
  encrypted_samples.report(state, "encrypted_");
  plain_samples.report(state, "plain_");
  state.counters["encrypted_to_plain"] = ratio;
}
BENCHMARK(BM_AnswerUpsertEncryptedVsPlain)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
