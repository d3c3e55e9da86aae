/*
 * Sends commands through a dispatcher with a fake app and checks how JSON arguments are converted
 * or rejected, which thread runs the handler and what answer comes back. The fixture binds one
 * echoing handler to a dozen commands, so a success shows the converted arguments and a rejection
 * shows its error text. The cases go through call(), which builds the command, dispatches it and
 * waits on a future for the reply. Handlers leave their traces in handler_runs and handler_thread,
 * which a case reads once call() has returned. Tests that need another behaviour bind their own
 * handler before calling.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/fake/app.h"

namespace ovaro::app {
namespace {

using base::json::Json;
using base::json::Ordered;
using Outcome = platform::CommandCall::Outcome;

// Writes back every argument as it was converted, so a case can see what the handler received.
Result<Ordered> echo(const Invocation& call, const CommandSpec& spec) {
  // Starts as an empty object and is filled in the order of spec.params, so the expected texts
  // list keys in declared order, whatever order the page sent them in.
  Ordered out = Ordered::object();
  for (const auto& p : spec.params) {
    // Injected values come from the managed state and not from the page, so there is no converted
    // argument to print.
    if (p.injected) continue;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>)
            out[p.key] = "<none>";
          else if constexpr (std::is_same_v<T, double>)
            out[p.key] = "f64 " + Json(v).dump();
          else
            out[p.key] = v;
        },
        call.args.find(p.key));
  }
  return out;
}

// Every test gets a fresh fixture, so a handler bound in one test is not seen by the next.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : dispatcher(state, facilities, pool) {
    // The handlers here never touch the managed values; only their registration is checked. The
    // aliasing constructor gives a non-null handle without needing the real types.
    static int token;
    // With an empty owner there is no reference count and no deleter, so nothing ever tries to
    // free the token, yet get() is non-null and ManagedState::has() answers true for Db and, after
    // the next call, for Timer. No CryptoState is managed, and the encrypt_data test at the end
    // depends on that.
    state.manage(std::shared_ptr<db::DbState>(std::shared_ptr<void>(), reinterpret_cast<db::DbState*>(&token)));
    state.manage(std::shared_ptr<assessment::timer::TimerState>(
        std::shared_ptr<void>(), reinterpret_cast<assessment::timer::TimerState*>(&token)));
    for (auto name : {"save_answer", "start_timer", "report_location", "save_chunk_blob", "start_screen_recording",
                      "mark_answers_synced", "update_attachment_status", "replace_answer", "start_assessment",
                      "get_tier_config", "bulk_delete_sync_queue_items", "run_screen_recording_test"}) {
      // The handler below dereferences this pointer, so a name added to the list must be one that
      // the dispatcher knows.
      const CommandSpec* spec = dispatcher.find(name);
      dispatcher.bind(name, [this, spec](const Invocation& call) {
        ++handler_runs;
        handler_thread = std::this_thread::get_id();
        return echo(call, *spec);
      });
    }
  }

  // Dispatches and waits for the one outcome; none when the name matched no command.
  // `bytes_answer`: as the page asks on the app's scheme for the answer's bytes.
  std::optional<Outcome> call(std::string name, platform::CallBody body, bool bytes_answer = false) {
    // A std::promise cannot be copied; holding it through a shared_ptr keeps the reply lambda
    // copyable and the promise alive for as long as a copy of the lambda exists.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answered = promise->get_future();
    int replies = 0;
    platform::CommandCall c{std::move(name), std::move(body),
                            [promise, &replies](Outcome o) {
                              // Counted before the promise is set, because set_value releases the
                              // waiting thread: an increment after it would race with the check of
                              // the count below.
                              ++replies;
                              promise->set_value(std::move(o));
                            },
                            std::nullopt, bytes_answer};
    // An unknown name gets no reply, so waiting on the future here would block forever.
    if (!dispatcher.dispatch(app, c)) return std::nullopt;
    // A command on the pool may still be running when dispatch() returns. This wait also orders
    // the threads: what the handler wrote before its reply is visible to the test afterwards.
    auto outcome = answered.get();
    EXPECT_EQ(replies, 1);
    return outcome;
  }

  // Takes the arguments as JSON text. The parse result is dereferenced unchecked, so args_json
  // must be valid JSON; wrong argument types are fine, since judging them is the dispatcher's
  // work.
  std::optional<Outcome> call(std::string name, std::string_view args_json, bool bytes_answer = false) {
    return call(std::move(name), platform::CallBody(*base::json::parse(args_json)), bytes_answer);
  }

  ManagedState state;
  platform::Facilities facilities;
  TaskPool pool;
  // Must stay below state, facilities and pool: members are initialised in declaration order, and
  // the constructor is handed all three.
  Dispatcher dispatcher;
  platform::fake::FakeApp app;
  // Atomic because the echoing handler increments it on a pool thread for asynchronous commands
  // and on the test's own thread for the others.
  std::atomic<int> handler_runs{0};
  // A plain value, so read it only after call() has returned; the future's wait is what makes the
  // handler's write visible.
  std::thread::id handler_thread;
};

// One row of the conversion table: the command, the raw arguments as a page would send them, and
// the exact outcome.
struct ArgCase {
  const char* command;
  const char* args;
  // Also fixes how often the handler must run: once for an accepted row, not at all for a rejected
  // one.
  bool ok;
  const char* answer;  // the echoed arguments, or the rejection text
};

TEST_F(DispatchTest, ArgumentConversionRules) {
  // The wording separates a wrong type from a wrong value. For uploadedAt, 5.0 is an "invalid
  // type" although it is whole, while 9223372036854775808 is an "invalid value", one past the
  // largest i64. The same number is accepted as initialElapsedMs, which is a u64. For maxHeight,
  // 4294967295 is the largest u32 and one more is rejected. A chunkIndex has two upper limits with
  // texts of their own: 9223372036854775807 still fits an i64 but exceeds 9007199254740991,
  // whereas 9223372036854775808 does not even fit the i64.
  const ArgCase cases[] = {
      // text
      {"save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x"})", true,
       R"({"attemptId":"A","questionId":"Q","answerText":"x","answerUrl":"<none>","metadata":"<none>"})"},
      {"save_answer", R"({"questionId":"Q","answerText":"x"})", false,
       "invalid args `attemptId` for command `save_answer`: command save_answer missing required key attemptId"},
      {"save_answer", R"({"attemptId":5,"questionId":"Q","answerText":"x"})", false,
       "invalid args `attemptId` for command `save_answer`: invalid type: integer `5`, expected a string"},
      {"save_answer", R"({"attemptId":null,"questionId":"Q","answerText":"x"})", false,
       "invalid args `attemptId` for command `save_answer`: invalid type: null, expected a string"},
      // optional text: absent or null is none, a number is not text
      {"save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x","answerUrl":null,"metadata":"m"})", true,
       R"({"attemptId":"A","questionId":"Q","answerText":"x","answerUrl":"<none>","metadata":"m"})"},
      {"save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x","answerUrl":7})", false,
       "invalid args `answerUrl` for command `save_answer`: invalid type: integer `7`, expected a string"},
      // the first bad argument in declared order is the one reported
      {"save_answer", R"({"answerText":1,"attemptId":"A","questionId":2})", false,
       "invalid args `questionId` for command `save_answer`: invalid type: integer `2`, expected a string"},
      // extra members and members named like injected values are ignored
      {"save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x","state":1,"db":2,"app":3,"z":4})", true,
       R"({"attemptId":"A","questionId":"Q","answerText":"x","answerUrl":"<none>","metadata":"<none>"})"},
      // number: an integer is read as a float
      {"report_location", R"({"attemptId":"A","latitude":12,"longitude":-3.5,"accuracy":0})", true,
       R"({"attemptId":"A","sessionId":"<none>","examId":"<none>","userId":"<none>","latitude":"f64 12.0","longitude":"f64 -3.5","accuracy":"f64 0.0"})"},
      {"report_location", R"({"attemptId":"A","latitude":"12","longitude":1,"accuracy":1})", false,
       "invalid args `latitude` for command `report_location`: invalid type: string \"12\", expected f64"},
      // signed integer bounds and forms
      {"update_attachment_status",
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":9223372036854775807})", true,
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":9223372036854775807})"},
      {"update_attachment_status",
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":-9223372036854775808})", true,
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":-9223372036854775808})"},
      {"update_attachment_status",
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":9223372036854775808})", false,
       "invalid args `uploadedAt` for command `update_attachment_status`: invalid value: integer `9223372036854775808`, expected i64"},
      {"update_attachment_status", R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":5.0})", false,
       "invalid args `uploadedAt` for command `update_attachment_status`: invalid type: floating point `5.0`, expected i64"},
      // an index counts from 0 (a negative one would name a file "camera_-00001.webm") up to what a page's
      // counter numbers
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":0,"dataBase64":""})", true,
       R"({"attemptId":"A","chunkType":"camera","chunkIndex":0,"dataBase64":""})"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":9007199254740991,"dataBase64":""})",
       true, R"({"attemptId":"A","chunkType":"camera","chunkIndex":9007199254740991,"dataBase64":""})"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":9223372036854775807,"dataBase64":""})",
       false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid value: integer `9223372036854775807`, expected a "
       "chunk index of at most 9007199254740991"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":-1,"dataBase64":""})", false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid value: integer `-1`, expected a non-negative i64"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":-9223372036854775808,"dataBase64":""})",
       false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid value: integer `-9223372036854775808`, expected a "
       "non-negative i64"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":9223372036854775808,"dataBase64":""})",
       false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid value: integer `9223372036854775808`, expected a "
       "non-negative i64"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":5.0,"dataBase64":""})", false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid type: floating point `5.0`, expected a non-negative "
       "i64"},
      {"save_chunk_blob", R"({"attemptId":"A","chunkType":"camera","chunkIndex":"7","dataBase64":""})", false,
       "invalid args `chunkIndex` for command `save_chunk_blob`: invalid type: string \"7\", expected a non-negative i64"},
      // unsigned 64-bit
      {"start_timer", R"({"attemptId":"A","initialElapsedMs":9223372036854775808,"durationMs":0})", true,
       R"({"attemptId":"A","initialElapsedMs":9223372036854775808,"durationMs":0})"},
      {"start_timer", R"({"attemptId":"A","initialElapsedMs":-1,"durationMs":0})", false,
       "invalid args `initialElapsedMs` for command `start_timer`: invalid value: integer `-1`, expected u64"},
      {"start_timer", R"({"attemptId":"A","initialElapsedMs":0,"durationMs":2.5})", false,
       "invalid args `durationMs` for command `start_timer`: invalid type: floating point `2.5`, expected u64"},
      {"start_timer", R"({"attemptId":"A","initialElapsedMs":"5","durationMs":1})", false,
       "invalid args `initialElapsedMs` for command `start_timer`: invalid type: string \"5\", expected u64"},
      // boolean: never 0, 1 or a string
      {"update_attachment_status", R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":null})", true,
       R"({"questionId":"Q","attemptId":"A","uploaded":true,"uploadedAt":"<none>"})"},
      {"update_attachment_status", R"({"questionId":"Q","attemptId":"A","uploaded":1})", false,
       "invalid args `uploaded` for command `update_attachment_status`: invalid type: integer `1`, expected a boolean"},
      {"update_attachment_status", R"({"questionId":"Q","attemptId":"A","uploaded":"true"})", false,
       "invalid args `uploaded` for command `update_attachment_status`: invalid type: string \"true\", expected a boolean"},
      // JSON value: null is present, absence is not
      {"replace_answer", R"({"answerId":"N","attemptId":"A","answer":null})", true,
       R"({"answerId":"N","attemptId":"A","answer":null})"},
      {"replace_answer", R"({"answerId":"N","attemptId":"A"})", false,
       "invalid args `answer` for command `replace_answer`: command replace_answer missing required key answer"},
      // lists
      {"mark_answers_synced", R"({"attemptId":"A","questionIds":[]})", true, R"({"attemptId":"A","questionIds":[]})"},
      {"mark_answers_synced", R"({"attemptId":"A","questionIds":["q",1]})", false,
       "invalid args `questionIds` for command `mark_answers_synced`: invalid type: integer `1`, expected a string"},
      {"mark_answers_synced", R"({"attemptId":"A","questionIds":"q"})", false,
       "invalid args `questionIds` for command `mark_answers_synced`: invalid type: string \"q\", expected a sequence"},
      {"bulk_delete_sync_queue_items", R"({"itemIds":[1,2.0]})", false,
       "invalid args `itemIds` for command `bulk_delete_sync_queue_items`: invalid type: floating point `2.0`, expected i64"},
      // unsigned 32-bit, optional
      {"start_screen_recording", R"({"attemptId":"A","maxHeight":4294967295})", true,
       R"({"attemptId":"A","maxHeight":4294967295})"},
      {"start_screen_recording", R"({"attemptId":"A","maxHeight":4294967296})", false,
       "invalid args `maxHeight` for command `start_screen_recording`: invalid value: integer `4294967296`, expected u32"},
      {"start_screen_recording", R"({"attemptId":"A","maxHeight":null})", true,
       R"({"attemptId":"A","maxHeight":"<none>"})"},
      {"start_screen_recording", R"({"attemptId":"A"})", true, R"({"attemptId":"A","maxHeight":"<none>"})"},
      // tier names
      {"get_tier_config", R"({"tier":"Low"})", false,
       "invalid args `tier` for command `get_tier_config`: unknown variant `Low`, expected one of `low`, `average`, `good`, `high`"},
      {"get_tier_config", R"({"tier":"medium"})", false,
       "invalid args `tier` for command `get_tier_config`: unknown variant `medium`, expected one of `low`, `average`, `good`, `high`"},
      // an asynchronous command answers its argument errors from its task
      {"start_assessment", R"({})", false,
       "invalid args `assessmentId` for command `start_assessment`: command start_assessment missing required key assessmentId"},
      {"run_screen_recording_test", R"({"durationSecs":3})", true, R"({"durationSecs":3})"},
  };
  for (const auto& c : cases) {
    // Reset for each row, since the count is compared with 0 or 1 and would otherwise add up over
    // the table.
    handler_runs = 0;
    auto outcome = call(c.command, c.args);
    // ASSERT and not EXPECT, because the lines below dereference the outcome. The later checks use
    // EXPECT, so one failing row does not hide the rest.
    ASSERT_TRUE(outcome) << c.command;
    EXPECT_EQ(outcome->ok, c.ok) << c.command << " " << c.args << " -> " << outcome->text;
    EXPECT_EQ(outcome->text, c.answer) << c.command << " " << c.args;
    // A handler may start only when all its arguments have converted; a rejected row that still
    // ran it would have had side effects before the error.
    EXPECT_EQ(handler_runs.load(), c.ok ? 1 : 0) << c.command << " " << c.args;
  }
}

TEST_F(DispatchTest, NamesMatchExactly) {
  // Near misses of save_answer: a capital letter, a trailing space, camel case, an empty name and
  // a plural. None of them may be normalised into a match.
  for (auto name : {"Save_answer", "save_answer ", "saveAnswer", "", "save_answers"}) {
    EXPECT_FALSE(call(name, "{}")) << name;
  }
  // The empty object lacks attemptId, so the outcome is a rejection. It still counts as true here,
  // because only an unmatched name gives an empty optional.
  EXPECT_TRUE(call("save_answer", "{}"));
  EXPECT_EQ(platform::command_not_found("saveAnswer"), "Command saveAnswer not found");
}

TEST_F(DispatchTest, BytesPayloadIsReportedForTheFirstPageArgument) {
  // A bytes body has no keys to look up, so the first argument taken from the page, attemptId,
  // already fails. Its text differs from the one for a key missing from a JSON object.
  auto outcome = call("save_answer", platform::CallBody(std::string("\x01\x02", 2)));
  EXPECT_EQ(outcome->text,
            "invalid args `attemptId` for command `save_answer`: command save_answer expected a value for key "
            "attemptId but the IPC call used a bytes payload");
}

TEST_F(DispatchTest, AsynchronousCommandsRunOnThePoolAndSyncOnesOnTheCaller) {
  // The arguments must be valid: after a rejection the handler would not run and handler_thread
  // would keep its earlier value.
  call("start_assessment", R"({"assessmentId":"X"})");
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  call("save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x"})");
  // Equal ids mean that the handler ran inside dispatch() itself, on the thread that called it.
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, HandlerErrorsPassUnchangedAndUnbuiltCommandsSaySo) {
  // The fixture leaves this command unbound, so the test supplies the handler. The failure text
  // must come back without the "invalid args" framing that argument errors get.
  dispatcher.bind("submit_assessment",
                  [](const Invocation&) -> Result<Ordered> { return fail("busy: submission already in progress"); });
  auto busy = call("submit_assessment", R"({"attemptId":"A","assessmentId":"S"})");
  EXPECT_FALSE(busy->ok);
  EXPECT_EQ(busy->text, "busy: submission already in progress");

  // The name is known but no handler is bound to it. That gives a failed outcome, unlike an
  // unknown name, for which call() returns nothing.
  auto unbuilt = call("get_session", "{}");
  EXPECT_FALSE(unbuilt->ok);
  EXPECT_EQ(unbuilt->text, "not implemented: get_session");
}

// A command that also answers as bytes: the page's call on the app's scheme reaches its bytes handler with the
// arguments a bridge call would get, and the bytes come back as they are, with their type.
TEST_F(DispatchTest, AnswersAsBytesComeFromTheirOwnHandlerUnderTheSameRules) {
  // The length is given because the fifth byte is NUL: built from the literal alone, the string
  // would end after "\x89PNG". The bytes 0x89 and 0xff are not valid UTF-8 here either, so the
  // content shows that the answer is not treated as text.
  const std::string image("\x89PNG\0\xff\r\n", 8);
  // The JSON handler and the bytes handler are bound separately under one name. Their answers have
  // nothing in common, so a call that took the wrong path would show.
  dispatcher.bind("fetch_rich_text_asset", [](const Invocation&) -> Result<Ordered> {
    return Ordered{{"dataUrl", "d"}};
  });
  dispatcher.bind_bytes("fetch_rich_text_asset", [&](const Invocation& call) -> Result<BytesAnswer> {
    handler_thread = std::this_thread::get_id();
    const std::string key = call.args.text("key");
    // The key selects the way to fail: "gone" returns an error, whose text passes unchanged, and
    // "bug" throws, which must become a failed outcome with the command's name in front of the
    // message.
    if (key == "gone") return fail("rich-text asset HTTP 404 \u2014 gone");
    if (key == "bug") throw std::runtime_error("a handler bug");
    // Appending the key proves that the argument reached this handler: for "k" the answer is the
    // eight image bytes followed by one more.
    return BytesAnswer{"image/png", image + key};
  });

  auto bytes = call("fetch_rich_text_asset", R"({"key":"k"})", true);
  ASSERT_TRUE(bytes->ok) << bytes->text;
  EXPECT_EQ(bytes->text, image + "k");
  EXPECT_EQ(bytes->content_type, "image/png");
  EXPECT_NE(handler_thread, std::this_thread::get_id());  // a large answer is made on the pool

  // The same name and arguments without the bytes flag go to the JSON handler. Its outcome has an
  // empty content type, which tells a JSON answer from a bytes answer.
  auto bridged = call("fetch_rich_text_asset", R"({"key":"k"})");
  EXPECT_EQ(bridged->text, R"({"dataUrl":"d"})");
  EXPECT_EQ(bridged->content_type, "");

  struct Case {
    const char* command;
    const char* args;
    // A std::string, unlike the other members, because the first row takes its text from a
    // temporary outcome; a pointer into that would dangle after the initialiser.
    std::string rejection;
  };
  // The first expectation is whatever the bridge call answers for a missing key, so the two paths
  // must agree without the wording being repeated here.
  const Case rejected[] = {
      {"fetch_rich_text_asset", "{}", call("fetch_rich_text_asset", "{}")->text},  // as the bridge words it
      {"fetch_rich_text_asset", R"({"key":"gone"})", "rich-text asset HTTP 404 \u2014 gone"},
      {"fetch_rich_text_asset", R"({"key":"bug"})", "fetch_rich_text_asset: a handler bug"},
      {"save_answer", R"({"attemptId":"A","questionId":"Q","answerText":"x"})", "Command save_answer answers no bytes"},
  };
  // Only the fixture's echoing handler counts runs, and save_answer is the one command in these
  // rows bound to it, so a changed count would mean that a bytes request fell back to its JSON
  // handler.
  const int runs_before = handler_runs.load();
  for (const auto& c : rejected) {
    auto outcome = call(c.command, c.args, true);
    EXPECT_FALSE(outcome->ok) << c.args;
    EXPECT_EQ(outcome->text, c.rejection) << c.args;
    // A failure carries no content type, even for a command whose successful answer would be
    // image/png.
    EXPECT_EQ(outcome->content_type, "") << c.args;
  }
  // Comparing the two paths alone would also pass if both gave the same unhelpful text, so the
  // message must at least name the missing argument.
  EXPECT_NE(rejected[0].rejection.find("key"), std::string::npos) << rejected[0].rejection;
  EXPECT_EQ(handler_runs.load(), runs_before);  // save_answer's bridge handler never ran for bytes
}

TEST_F(DispatchTest, UnregisteredManagedValueNamesKeyAndCommand) {
  // A handler is bound so that the failure cannot be the "not implemented" answer. The fixture
  // manages Db and Timer, and App is always present, which leaves Crypto as the injected value
  // without a registration.
  dispatcher.bind("encrypt_data", [](const Invocation&) -> Result<Ordered> { return Ordered(nullptr); });
  auto outcome = call("encrypt_data", R"({"plaintext":"x"})");
  EXPECT_FALSE(outcome->ok);
  // The message must give the key of the injected value and the command; only these parts are
  // compared, so the rest of the wording may change.
  EXPECT_NE(outcome->text.find("`state`"), std::string::npos) << outcome->text;
  EXPECT_NE(outcome->text.find("encrypt_data"), std::string::npos) << outcome->text;
}

}  // namespace
}  // namespace ovaro::app
