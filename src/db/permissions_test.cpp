/*
 * Runs the permission state functions against a temporary database and checks both their answers
 * and the rows they leave. The raw column is read beside the public getter where the getter would
 * hide a difference, as for a state that is not text. The last test breaks the table, and then the
 * lock, to pin the error text of each call and the connection it takes.
 */
#include "db/permissions.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "testing/temp_db.h"

namespace ovaro::db::permissions {
namespace {

using testing::TempDb;
// What a call answers when the connection it asks for has been poisoned, with no prefix even for
// save_permission_state.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Reads the column directly, so a check of what was written does not depend on
// get_permission_state.
std::string stored(TempDb& db, const std::string& attempt) {
  return db.scalar("SELECT state FROM permission_states WHERE attempt_id = '" + attempt + "'");
}

TEST(PermissionStates, SavedTextIsKeptVerbatimAndListed) {
  TempDb db;
  // An attempt that was never saved is an ordinary answer in all three lookups, not an error.
  EXPECT_EQ(get_permission_state(*db.db, "A").value(), std::nullopt);
  EXPECT_EQ(has_permission_state(*db.db, "A").value(), false);
  EXPECT_EQ(get_all_permission_states(*db.db).value(), "[]");

  // "abc" is not JSON; saving has to accept it and hand it back unchanged.
  ASSERT_TRUE(save_permission_state(*db.db, "A", "abc"));
  ASSERT_TRUE(save_permission_state(*db.db, "B", R"({ "camera" : "granted" })"));
  EXPECT_EQ(get_permission_state(*db.db, "A").value(), "abc");
  EXPECT_EQ(has_permission_state(*db.db, "A").value(), true);
  // The spaces inside the state of B survive and its quotes are escaped, which shows that the text
  // is carried as a string and not parsed.
  EXPECT_EQ(get_all_permission_states(*db.db),
            R"([{"attemptId":"A","data":"abc"},{"attemptId":"B","data":"{ \"camera\" : \"granted\" }"}])");

  // Saving A again must replace its row: the count stays at 2, for A and B.
  ASSERT_TRUE(save_permission_state(*db.db, "A", "{}"));
  EXPECT_EQ(get_permission_state(*db.db, "A").value(), "{}");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM permission_states"), "2");

  ASSERT_TRUE(clear_permission_state(*db.db, "A"));
  // Clearing an attempt without a row has to succeed as well.
  ASSERT_TRUE(clear_permission_state(*db.db, "never-saved"));
  EXPECT_EQ(has_permission_state(*db.db, "A").value(), false);
  ASSERT_TRUE(clear_all_permission_states(*db.db));
  EXPECT_EQ(get_all_permission_states(*db.db).value(), "[]");
}

TEST(PermissionStates, UpdateMergesTopLevelMembers) {
  struct Case {
    std::optional<std::string> before;  // none: no row
    std::string update;
    std::string after;
  };
  // The first four cases merge objects: a nested object is replaced and not joined, null is kept
  // as a value, and 1.0 does not turn into 1 when rewritten. Members come out sorted by name, so
  // "b" before "a" in an update still ends as "a" before "b".
  const Case cases[] = {
      {std::nullopt, R"({"b":1, "a":{"x":1}})", R"({"a":{"x":1},"b":1})"},
      {R"({"a":1,"b":{"x":1,"y":2},"c":3})", R"({"b":{"z":1},"a":2})", R"({"a":2,"b":{"z":1},"c":3})"},
      {R"({"uploaded":1})", R"({"uploadError":null})", R"({"uploadError":null,"uploaded":1})"},
      {R"({"a":1.0,"b":1})", "{}", R"({"a":1.0,"b":1})"},
      // whatever is not an object on either side leaves the current value as it is, rewritten compactly
      {"[1, 2]", R"({"a":1})", "[1,2]"},
      {R"({ "a" : 1 })", "[1]", R"({"a":1})"},
      {R"({ "a" : 1 })", "5", R"({"a":1})"},
      {std::nullopt, "[1]", "{}"},
      // a stored text that is not JSON counts as {}
      {"abc", R"({"a":1})", R"({"a":1})"},
      {"abc", "\"text\"", "{}"},
  };
  TempDb db;
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets an attempt of its own, "A1", "A2" and so on, so that they can share one
    // database without seeing each other's rows.
    auto attempt = "A" + std::to_string(++n);
    // Skipping the save leaves the attempt without a row, which is a different start from a stored
    // "{}".
    if (c.before) {
      ASSERT_TRUE(save_permission_state(*db.db, attempt, *c.before));
    }
    auto updated = update_permission_state(*db.db, attempt, c.update);
    ASSERT_TRUE(updated) << c.update << ": " << updated.error();
    EXPECT_EQ(stored(db, attempt), c.after) << c.before.value_or("<none>") << " + " << c.update;
  }
}

// Covers the two ways an update stops before its write: an update text that does not parse, and a
// stored value that cannot be read.
TEST(PermissionStates, UpdateThatCannotBeReadOrParsedWritesNothing) {
  TempDb db;
  ASSERT_TRUE(save_permission_state(*db.db, "A", R"({"a":1})"));
  auto bad = update_permission_state(*db.db, "A", "{not json");
  ASSERT_FALSE(bad);
  // Compared with the parser's own error, so the test holds that the text is passed through and
  // does not fix its wording.
  EXPECT_EQ(bad.error(), base::json::parse("{not json").error());
  EXPECT_EQ(stored(db, "A"), R"({"a":1})");

  // A stored value the reader cannot take must not be mistaken for "no state" and overwritten.
  db.exec("INSERT INTO permission_states VALUES ('B', X'7B7D')");
  auto unreadable = update_permission_state(*db.db, "B", R"({"camera":"granted"})");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "permission_states.state is not text");
  // The type is checked because a write would have replaced the blob with text.
  EXPECT_EQ(db.scalar("SELECT typeof(state) = 'blob' FROM permission_states WHERE attempt_id = 'B'"), "1");
  // get answers none for it, as for a missing one
  EXPECT_EQ(get_permission_state(*db.db, "B").value(), std::nullopt);
}

TEST(PermissionStates, CleanupKeepsOnlyTheListedAttempts) {
  struct Case {
    std::vector<std::string> active;
    std::string left;
  };
  // An empty list keeps all three rows. Ids listed twice or without a row do no harm: C, X, C, A
  // leaves A and C. A list that names none of the stored attempts clears the table.
  const Case cases[] = {
      {{}, "A,B,C"},
      {{"B"}, "B"},
      {{"C", "X", "C", "A"}, "A,C"},
      {{"X"}, ""},
  };
  for (const auto& c : cases) {
    TempDb db;
    for (auto id : {"A", "B", "C"}) {
      ASSERT_TRUE(save_permission_state(*db.db, id, "{}"));
    }
    ASSERT_TRUE(cleanup_completed_assessment_permissions(*db.db, c.active));
    // group_concat over no rows is NULL, which coalesce turns into the empty text the last case
    // expects. The inner ORDER BY gives the ids a steady order to compare.
    EXPECT_EQ(db.scalar("SELECT coalesce(group_concat(attempt_id, ','), '') FROM "
                        "(SELECT attempt_id FROM permission_states ORDER BY attempt_id)"),
              c.left);
  }
}

TEST(PermissionStates, CleanupBeyondTheParameterLimitDeletesNothing) {
  TempDb db;
  ASSERT_TRUE(save_permission_state(*db.db, "A", "{}"));
  // 40000 ids are past the limit of 32766 named in the error. A is not among them, so a cleanup
  // that went through would have deleted it; the row still being there shows that nothing ran.
  std::vector<std::string> ids(40000, "B");
  auto cleaned = cleanup_completed_assessment_permissions(*db.db, ids);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(), "variable number must be between ?1 and ?32766");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM permission_states"), "1");
}

TEST(PermissionStates, ErrorTexts) {
  using Call = std::function<std::string(DbState&)>;
  // Brings results of different types down to one text, so that calls returning a Status, a bool
  // or a string fit the same table of cases.
  auto error_of = [](auto result) { return result ? std::string("<ok>") : result.error(); };
  struct Case {
    const char* name;
    Call call;
    const char* broken;  // with the table gone; a lookup that fails is no error for `get`
    // Tells which connection the call is expected to take, and so which one is poisoned for it.
    bool on_reader;
  };
  const Case cases[] = {
      {"get", [&](DbState& d) { return error_of(get_permission_state(d, "A")); }, "<ok>", true},
      {"has", [&](DbState& d) { return error_of(has_permission_state(d, "A")); }, "no such table: permission_states",
       true},
      {"list", [&](DbState& d) { return error_of(get_all_permission_states(d)); }, "no such table: permission_states",
       true},
      {"save", [&](DbState& d) { return error_of(save_permission_state(d, "A", "{}")); },
       "save_permission_state: no such table: permission_states", false},
      {"update", [&](DbState& d) { return error_of(update_permission_state(d, "A", "{}")); },
       "no such table: permission_states", false},
      {"clear", [&](DbState& d) { return error_of(clear_permission_state(d, "A")); },
       "no such table: permission_states", false},
      {"clear all", [&](DbState& d) { return error_of(clear_all_permission_states(d)); },
       "no such table: permission_states", false},
      {"cleanup", [&](DbState& d) { return error_of(cleanup_completed_assessment_permissions(d, {"A"})); },
       "no such table: permission_states", false},
  };
  for (const auto& c : cases) {
    {
      // A new database for each call and each fault, so that a dropped table or a poisoned lock
      // does not reach the next check.
      TempDb db;
      db.exec("DROP TABLE permission_states");
      EXPECT_EQ(c.call(*db.db), c.broken) << c.name;
    }
    {
      TempDb db;
      // Just the expected connection is poisoned: a call moved to the other one would not give
      // this error, and the case would fail.
      if (c.on_reader)
        db.poison_reader();
      else
        db.poison_writer();
      EXPECT_EQ(c.call(*db.db), kPoisoned) << c.name;
    }
  }
  // An empty cleanup list takes no lock at all.
  TempDb db;
  // With the writer poisoned, success is possible only if the call returns before asking for it.
  db.poison_writer();
  EXPECT_TRUE(cleanup_completed_assessment_permissions(*db.db, {}));
}

}  // namespace
}  // namespace ovaro::db::permissions
