#include "db/flags.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::flags {
namespace {

using testing::error_of;
using testing::TempDb;

TEST(QuestionFlags, ToggleFlagsAndUnflags) {
  TempDb db;
  EXPECT_EQ(get_flags_for_attempt(*db, "A"), "[]");
  ASSERT_TRUE(toggle_question_flag(*db, "A", "Q1"));
  EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 1);
  EXPECT_EQ(get_flags_for_attempt(*db, "A"), R"(["Q1"])");
  ASSERT_TRUE(toggle_question_flag(*db, "A", "Q1"));
  EXPECT_EQ(get_flags_for_attempt(*db, "A"), "[]");
  EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 0);
  // Nothing of a flag goes to the service.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sync_queue"), 0);
}

TEST(QuestionFlags, AttemptsAreIndependentAndIdsComeInByteOrder) {
  TempDb db;
  for (const char* id : {"9", "b", "10", "B", "a", "Z"}) ASSERT_TRUE(toggle_question_flag(*db, "A", id));
  ASSERT_TRUE(toggle_question_flag(*db, "B", "10"));
  ASSERT_TRUE(toggle_question_flag(*db, "B", "x"));
  ASSERT_TRUE(toggle_question_flag(*db, "B", "10"));

  EXPECT_EQ(get_flags_for_attempt(*db, "A"), R"(["10","9","B","Z","a","b"])");
  EXPECT_EQ(get_flags_for_attempt(*db, "B"), R"(["x"])");
}

TEST(QuestionFlags, FailedLookupCountsAsUnflaggedSoTheQuestionEndsFlagged) {
  // `flags` becomes a view whose every read fails at run time (malformed JSON), while its writes reach
  // the real rows through triggers.
  TempDb db;
  db.exec(
      "ALTER TABLE flags RENAME TO real_flags;"
      "CREATE VIEW flags AS SELECT attempt_id, question_id FROM real_flags WHERE json_extract('not json', '$') IS NULL;"
      "CREATE TRIGGER flags_insert INSTEAD OF INSERT ON flags BEGIN "
      "  INSERT OR IGNORE INTO real_flags (attempt_id, question_id) VALUES (NEW.attempt_id, NEW.question_id); END;"
      "CREATE TRIGGER flags_delete INSTEAD OF DELETE ON flags BEGIN "
      "  DELETE FROM real_flags WHERE attempt_id = OLD.attempt_id AND question_id = OLD.question_id; END;"
      "INSERT INTO real_flags (attempt_id, question_id) VALUES ('A', 'flagged');");
  for (const char* question : {"flagged", "new"}) {
    ASSERT_TRUE(toggle_question_flag(*db, "A", question)) << question;
  }
  EXPECT_EQ(db.rows("SELECT question_id FROM real_flags ORDER BY question_id"),
            (std::vector<std::string>{"flagged", "new"}));
}

TEST(QuestionFlags, FailuresLeaveTheFlagAsItWas) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  {
    TempDb db;
    db.exec("CREATE TRIGGER no_flags BEFORE INSERT ON flags BEGIN SELECT RAISE(ABORT, 'flags closed'); END");
    EXPECT_EQ(error_of(toggle_question_flag(*db, "A", "Q")), "flags closed");
    EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 0);
  }
  {
    TempDb db;
    db.drop_table("flags");
    EXPECT_EQ(error_of(toggle_question_flag(*db, "A", "Q")), "no such table: flags");
    EXPECT_EQ(error_of(get_flags_for_attempt(*db, "A")), "no such table: flags");
  }
  {
    TempDb db;
    ASSERT_TRUE(toggle_question_flag(*db, "A", "Q"));
    db.poison_writer();
    EXPECT_EQ(error_of(toggle_question_flag(*db, "A", "Q")), poisoned);
    EXPECT_EQ(get_flags_for_attempt(*db, "A"), R"(["Q"])");
    db.poison_reader();
    EXPECT_EQ(error_of(get_flags_for_attempt(*db, "A")), poisoned);
  }
}

}  // namespace
}  // namespace ovaro::db::flags
