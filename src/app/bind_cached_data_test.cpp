/*
 * Runs the commands by name with JSON arguments against a temporary database and compares the
 * whole outcome, success or rejection, as one string. The fixture hands the database's handle to a
 * core with fake facilities, and the tests also reach past the commands into that database to seed
 * rows, read them back or make the writer fail.
 */
#include "app/bind_cached_data.h"

#include <gtest/gtest.h>

#include "app/core.h"
#include "base/base64.h"
#include "base/log.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "testing/commands.h"
#include "testing/temp_db.h"

namespace ovaro::app {
namespace {

// The commands as the pages reach them: through the core's dispatcher, with a real handle managed.
class CachedDataCommands : public ::testing::Test {
 protected:
  CachedDataCommands() { core.state().manage(db.db); }

  // "ok <answer JSON>" or "rejected <text>".
  std::string call(const std::string& name, std::string_view args = "{}") {
    auto outcome = testing::call_command(core, app, name, args);
    return (outcome.ok ? "ok " : "rejected ") + outcome.text;
  }

  // Members are built in this order and destroyed in reverse, so the database is there before the
  // constructor body hands out its handle, and it goes only after the core.
  testing::TempDb db;
  Core core{platform::fake::facilities()};
  platform::fake::FakeApp app;
};

TEST_F(CachedDataCommands, AnswersAsThePagesExpectThem) {
  base::LogCapture quiet;
  // The steps share one database and run from top to bottom, so an answer depends on the lines
  // above it: get_cached_data gives null before the save and the text after it, and the cleanup
  // that keeps only B is what makes the later read of A null.
  const std::pair<std::string, std::string> steps[] = {
      {R"(get_cached_data {"cacheKey":"grades"})", "ok null"},
      {R"(save_cached_data {"cacheKey":"grades","data":"[{\"g\":1}]"})", "ok null"},
      {R"(get_cached_data {"cacheKey":"grades"})", R"(ok "[{\"g\":1}]")"},

      {R"(has_permission_state {"attemptId":"A"})", "ok false"},
      {R"(save_permission_state {"attemptId":"A","stateJson":"{\"camera\":true}"})", "ok null"},
      {R"(update_permission_state {"attemptId":"A","updates":"{\"mic\":false}"})", "ok null"},
      {R"(get_permission_state {"attemptId":"A"})", R"(ok "{\"camera\":true,\"mic\":false}")"},
      {R"(has_permission_state {"attemptId":"A"})", "ok true"},
      {R"(get_all_permission_states {})",
       R"(ok "[{\"attemptId\":\"A\",\"data\":\"{\\\"camera\\\":true,\\\"mic\\\":false}\"}]")"},
      {R"(cleanup_completed_assessment_permissions {"activeAttemptIds":["B"]})", "ok null"},
      {R"(get_permission_state {"attemptId":"A"})", "ok null"},
      {R"(clear_permission_state {"attemptId":"A"})", "ok null"},
      {R"(clear_all_permission_states {})", "ok null"},

      {R"(get_baseline_calibration {"attemptId":"A"})", "ok null"},
      {R"(save_baseline_photo {"attemptId":"A","photoBase64":"cGhvdG8=","calibrationJson":"{\"f\":1}"})", "ok null"},
      {R"(get_baseline_calibration {"attemptId":"A"})", R"(ok "{\"f\":1}")"},

      {R"(get_local_assessment {"assessmentId":"S"})", "ok null"},
      {R"(get_local_assessments {})", R"(ok "[]")"},
  };
  for (const auto& [line, answer] : steps) {
    // The first space ends the command's name, so the arguments may hold spaces of their own.
    // Every step needs one: without it npos + 1 wraps to 0 and the whole line would be passed as
    // the arguments.
    auto space = line.find(' ');
    EXPECT_EQ(call(line.substr(0, space), line.substr(space + 1)), answer) << line;
  }
  // The row goes in by SQL because the commands bound here only read assessments. Its keys are
  // deliberately out of alphabetical order, which shows the difference below: the single read
  // returns the stored text as it is (id, b, a), the list returns sorted keys (a, b, id).
  db.exec(R"(INSERT INTO assessments (id, data) VALUES ('S', '{"id":"S","b":1,"a":2}'))");
  EXPECT_EQ(call("get_local_assessment", R"({"assessmentId":"S"})"), R"(ok "{\"id\":\"S\",\"b\":1,\"a\":2}")");
  EXPECT_EQ(call("get_local_assessments"), R"(ok "[{\"a\":2,\"b\":1,\"id\":\"S\"}]")");
}

TEST_F(CachedDataCommands, TheCoresOwnKeysAreRefusedToThePages) {
  // Seeded by SQL, since save_cached_data refuses this key. The odd time 5 lets the check after
  // the loop notice a rewrite even if the data stayed the same.
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', 'u1', 5)");
  // The last key, "____", is the shortest one refused: two underscores in front, two behind and
  // nothing between.
  for (const char* key : {"__current_user_id__", "__assessment_baseline_completed_at__", "____"}) {
    SCOPED_TRACE(key);
    const std::string quoted = "\"" + std::string(key) + "\"";
    EXPECT_EQ(call("save_cached_data", R"({"cacheKey":)" + quoted + R"(,"data":"u2"})"),
              "rejected invalid args `cacheKey` for command `save_cached_data`: the key is kept by the core");
    EXPECT_EQ(call("get_cached_data", R"({"cacheKey":)" + quoted + "}"),
              "rejected invalid args `cacheKey` for command `get_cached_data`: the key is kept by the core");
  }
  // The account marker is as the sign-in left it, so the next account's sign-in still wipes.
  EXPECT_EQ(db.scalar("SELECT data || ' ' || updated_at FROM data_cache WHERE cache_key = '__current_user_id__'"),
            "u1 5");
  // Keys that only look alike stay the pages'.
  for (const char* key : {"__current_user_id_", "_current_user_id__", "__", "___", "course:__x__"}) {
    // "__" and "___" both begin and end with two underscores, but only by counting the same
    // characters twice, so they are allowed. The others lack a full pair at one end.
    SCOPED_TRACE(key);
    const std::string quoted = "\"" + std::string(key) + "\"";
    EXPECT_EQ(call("save_cached_data", R"({"cacheKey":)" + quoted + R"(,"data":"v"})"), "ok null");
    EXPECT_EQ(call("get_cached_data", R"({"cacheKey":)" + quoted + "}"), R"(ok "v")");
  }
}

TEST_F(CachedDataCommands, RejectionsReachThePageUnchanged) {
  EXPECT_EQ(call("save_baseline_photo", R"({"attemptId":"../A","photoBase64":"","calibrationJson":"{}"})"),
            "rejected invalid id: attemptId");
  // 37 is the byte value of '%', and offset 0 is the first of the four.
  EXPECT_EQ(call("save_baseline_photo", R"({"attemptId":"A","photoBase64":"%%%%","calibrationJson":"{}"})"),
            "rejected decode base64: Invalid symbol 37, offset 0.");
  // The expected text is taken from the parser itself, so the test holds that its message passes
  // through, whatever its wording.
  EXPECT_EQ(call("update_permission_state", R"({"attemptId":"A","updates":"{"})"),
            "rejected " + base::json::parse("{").error());
  EXPECT_EQ(call("cleanup_completed_assessment_permissions", R"({"activeAttemptIds":"A"})"),
            "rejected invalid args `activeAttemptIds` for command `cleanup_completed_assessment_permissions`: "
            "invalid type: string \"A\", expected a sequence");

  // This comes last because the commands that need the writer are rejected from here on.
  // get_local_assessment is among them although it answers a read. The save of "k" is refused too,
  // which is why the final read finds null.
  db.poison_writer();
  for (auto [name, args] : {std::pair{"save_cached_data", R"({"cacheKey":"k","data":"v"})"},
                            std::pair{"get_local_assessment", R"({"assessmentId":"S"})"},
                            std::pair{"save_permission_state", R"({"attemptId":"A","stateJson":"{}"})"}}) {
    EXPECT_EQ(call(name, args), "rejected poisoned lock: another task failed inside") << name;
  }
  // Commands on the reader still answer.
  EXPECT_EQ(call("get_cached_data", R"({"cacheKey":"k"})"), "ok null");
}

}  // namespace
}  // namespace ovaro::app
