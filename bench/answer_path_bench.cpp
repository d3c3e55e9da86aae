// The exam page's answer commands through the dispatcher beside their floors, measured in the same run on
// the same encrypted file (WAL, NORMAL): the read of an attempt's 200 answers beside a raw walk of the
// same rows, and one save beside the bare upsert of its document. The floors run on a connection of
// their own, opened with the program's key statement, one call after each command call.
//
// A write on one connection empties the page cache of the other, so each save and each floor upsert reads
// and decrypts the pages it touches again: the save row measures both cold, and a save touches the queue's
// and the submissions' pages besides the answers'. In the program only the writer connection writes, and its
// cache stays warm from one save to the next.
//
//   command_p50_us, floor_p50_us: medians of the single calls; ratio: command over floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core.h"
#include "db/handle.h"
#include "median.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace json = ovaro::base::json;

// Medians of interleaved pairs of calls.
class Pairs {
 public:
  template <class F>
  bool time(std::vector<double>& into, F&& call) {
    auto start = Clock::now();
    bool ok = call();
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok;
  }
  void report(benchmark::State& state) {
    const double command = ovaro::bench::median(commands), floor = ovaro::bench::median(floors);
    state.counters["command_p50_us"] = command;
    state.counters["floor_p50_us"] = floor;
    state.counters["ratio"] = floor > 0 ? command / floor : 0;
  }
  std::vector<double> commands, floors;
};

ovaro::db::Key key() {
  ovaro::db::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(3 * i + 11);
  return k;
}

// A Core with its database managed, and a second keyed connection on the same file for the floors.
struct Exam {
  Exam() {
    auto db = ovaro::db::DbState::init(scratch.path(), key());
    if (!db) throw std::runtime_error(db.error());
    core.state().manage(*db);
    auto conn = ovaro::db::sql::Connection::open(scratch.path() / ovaro::db::kDatabaseFile);
    // Keyed and synchronised as the program's own connections are.
    if (!conn || !conn->exec(ovaro::db::key_statement(key()) + "PRAGMA synchronous=NORMAL;"))
      throw std::runtime_error("floor connection");
    raw = std::move(*conn);
  }

  bool command(const char* name, const json::Json& args, std::string& reply) {
    bool ok = false;
    ovaro::platform::CommandCall call{name, args, [&](ovaro::platform::CommandCall::Outcome o) {
                                        ok = o.ok;
                                        reply = std::move(o.text);
                                      }};
    core.dispatch(page, call);
    return ok;
  }

  static json::Json save_args(int question) {
    return {{"attemptId", "attempt-1"},
            {"questionId", "question-" + std::to_string(question)},
            {"answerText", std::string(320, 'a')},
            {"metadata", R"({"editor":"rich","files":[],"wordCount":54})"}};
  }

  ovaro::bench::ScratchDir scratch;
  ovaro::app::Core core{ovaro::platform::fake::facilities()};
  ovaro::platform::fake::FakeApp page;
  ovaro::db::sql::Connection raw;
};

void BM_AnswerReadBesideWalk(benchmark::State& state) {
  Exam exam;
  std::string reply;
  for (int q = 0; q < 200; ++q)
    if (!exam.command("save_answer", Exam::save_args(q), reply)) return state.SkipWithError(reply.c_str());
  const json::Json args = {{"attemptId", "attempt-1"}};
  Pairs pairs;
  std::size_t walked = 0;
  for (auto _ : state) {
    if (!pairs.time(pairs.commands, [&] { return exam.command("get_answers_for_attempt", args, reply); }))
      return state.SkipWithError(reply.c_str());
    bool walk_ok = pairs.time(pairs.floors, [&] {
      auto stmt = exam.raw.cached("SELECT data FROM answers WHERE attempt_id = ?1");
      if (!stmt || !stmt->bind(1, "attempt-1")) return false;
      walked = 0;
      for (auto row = stmt->step(); row && *row; row = stmt->step()) walked += stmt->text_view(0)->size();
      return true;
    });
    if (!walk_ok) return state.SkipWithError("walk failed");
  }
  benchmark::DoNotOptimize(walked);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
  pairs.report(state);
}
BENCHMARK(BM_AnswerReadBesideWalk)->UseRealTime()->MinTime(1.0);

void BM_AnswerSaveBesideUpsert(benchmark::State& state) {
  Exam exam;
  std::vector<json::Json> saves;
  for (int q = 0; q < 50; ++q) saves.push_back(Exam::save_args(q));
  // The document a save stores, for the floor's upsert of the same bytes under another attempt.
  const std::string document =
      json::dump(json::Json{{"attempt_id", "attempt-raw"},
                            {"question_id", "question-0"},
                            {"student_answer",
                             {{"metadata", json::Json::parse(saves[0]["metadata"].get<std::string>())},
                              {"text", saves[0]["answerText"]},
                              {"url", nullptr}}},
                            {"synced", false},
                            {"timestamp", ovaro::db::now_ms()}});
  Pairs pairs;
  std::string reply;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& args = saves[next++ % saves.size()];
    if (!pairs.time(pairs.commands, [&] { return exam.command("save_answer", args, reply); }))
      return state.SkipWithError(reply.c_str());
    bool upsert_ok = pairs.time(pairs.floors, [&] {
      return exam.raw
          .execute(
              "INSERT INTO answers (question_id, attempt_id, data, timestamp, synced) VALUES (?1, ?2, ?3, ?4, 0) "
              "ON CONFLICT(question_id, attempt_id) DO UPDATE SET data=excluded.data, "
              "timestamp=MAX(excluded.timestamp, answers.timestamp + 1), synced=0",
              args["questionId"].get<std::string>(), std::string("attempt-raw"), document, ovaro::db::now_ms())
          .has_value();
    });
    if (!upsert_ok) return state.SkipWithError(exam.raw.error_text().c_str());
  }
  pairs.report(state);
}
BENCHMARK(BM_AnswerSaveBesideUpsert)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
