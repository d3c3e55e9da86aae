#include "db/submissions.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::submissions {
namespace {

using base::json::Json;
using testing::error_of;
using testing::TempDb;

using None = std::optional<std::string>;

// "attempt:number:grade:synced" of every record of a JSON array text, in the answer's order.
std::vector<std::string> summary(const Result<std::string>& text) {
  EXPECT_TRUE(text) << error_of(text);
  std::vector<std::string> out;
  if (!text) return out;
  auto records = base::json::parse(*text);
  EXPECT_TRUE(records);
  if (!records) return out;
  for (const auto& r : *records) {
    out.push_back(r.at("attempt_id").get<std::string>() + ":" + r.at("submission_number").dump() + ":" +
                  (r.at("grade_id").is_null() ? "null" : r.at("grade_id").get<std::string>()) + ":" +
                  r.at("synced").dump());
  }
  return out;
}

TEST(Submissions, TrackAddsARowPerCallAcknowledgedOnlyWithAGrade) {
  TempDb db;
  auto before = now_ms();
  ASSERT_TRUE(track_submission(*db, "A", 1, None(), "S"));
  ASSERT_TRUE(track_submission(*db, "A", 1, None(), None()));
  ASSERT_TRUE(track_submission(*db, "A", 2, "", None()));
  ASSERT_TRUE(track_submission(*db, "A", -1, "G", None()));
  EXPECT_EQ(
      db.rows("SELECT attempt_id, submission_number, ifnull(grade_id, 'NULL'), synced, ifnull(assessment_id, 'NULL') "
              "FROM submissions ORDER BY id"),
      (std::vector<std::string>{"A|1|NULL|0|S", "A|1|NULL|0|NULL", "A|2||1|NULL", "A|-1|G|1|NULL"}));
  EXPECT_GE(db.integer("SELECT min(submitted_at) FROM submissions"), before);
  EXPECT_EQ(get_local_submission_count(*db, "A"), 4);
  EXPECT_EQ(get_local_submission_count(*db, "B"), 0);
}

TEST(Submissions, RecordsHaveSortedKeysAndComeHighestNumberFirst) {
  TempDb db;
  ASSERT_TRUE(track_submission(*db, "A", 1, None(), None()));
  ASSERT_TRUE(track_submission(*db, "B", 3, "G3", None()));
  ASSERT_TRUE(track_submission(*db, "A", 2, "G2", None()));

  auto listed = get_local_submissions(*db, "A");
  ASSERT_TRUE(listed);
  auto records = *base::json::parse(*listed);
  ASSERT_EQ(records.size(), 2u);
  auto id = records[0].at("id").get<std::int64_t>();
  auto at = records[0].at("submitted_at").get<std::int64_t>();
  EXPECT_EQ(base::json::dump(records[0]), R"({"attempt_id":"A","grade_id":"G2","id":)" + std::to_string(id) +
                                              R"(,"submission_number":2,"submitted_at":)" + std::to_string(at) +
                                              R"(,"synced":true})");
  EXPECT_EQ(*listed, "[" + base::json::dump(records[0]) + "," + base::json::dump(records[1]) + "]");
  EXPECT_EQ(summary(listed), (std::vector<std::string>{"A:2:G2:true", "A:1:null:false"}));
  EXPECT_EQ(summary(get_local_submissions(*db, None())),
            (std::vector<std::string>{"B:3:G3:true", "A:2:G2:true", "A:1:null:false"}));
  EXPECT_EQ(get_local_submissions(*db, "none"), "[]");
}

TEST(Submissions, RowsThatCannotBeReadAreLeftOut) {
  TempDb db;
  ASSERT_TRUE(track_submission(*db, "A", 1, None(), None()));
  db.exec(
      "INSERT INTO submissions (attempt_id, submission_number, grade_id, submitted_at, synced) VALUES "
      "('A', 2.5, NULL, 1, 0), ('A', 3, x'00', 1, 0), ('A', 4, NULL, 'soon', 0)");
  EXPECT_EQ(summary(get_local_submissions(*db, "A")), std::vector<std::string>{"A:1:null:false"});
  EXPECT_EQ(get_local_submission_count(*db, "A"), 4);
}

TEST(Submissions, OfAnAssessmentByOwnColumnOrThroughTheAttempt) {
  TempDb db;
  db.exec(R"(INSERT INTO attempts (id, assessment_id, data) VALUES ('A', 'S', '{}'), ('B', 'T', '{}'))");
  ASSERT_TRUE(track_submission(*db, "A", 1, None(), None()));  // found through its attempt
  ASSERT_TRUE(track_submission(*db, "X", 4, None(), "S"));     // its own column, attempt not stored
  ASSERT_TRUE(track_submission(*db, "A", 2, None(), "T"));     // own column names another assessment
  ASSERT_TRUE(track_submission(*db, "B", 3, None(), None()));  // attempt of another assessment
  EXPECT_EQ(summary(get_submissions_for_assessment(*db, "S")),
            (std::vector<std::string>{"X:4:null:false", "A:1:null:false"}));

  db.exec("DELETE FROM attempts WHERE id = 'A'");
  EXPECT_EQ(summary(get_submissions_for_assessment(*db, "S")), std::vector<std::string>{"X:4:null:false"});
  EXPECT_EQ(get_submissions_for_assessment(*db, "none"), "[]");
}

TEST(Submissions, MarkSentChangesOnlyTheHighestNumberedRow) {
  struct Case {
    const char* label;
    None grade;
    std::vector<std::string> after;  // in the order the rows were tracked
  };
  const Case cases[] = {
      {"no grade keeps the stored one", None(), {"A:1:null:false", "A:3:G0:true", "A:2:null:false", "B:9:null:false"}},
      {"a grade replaces it", "G1", {"A:1:null:false", "A:3:G1:true", "A:2:null:false", "B:9:null:false"}},
  };
  for (const auto& c : cases) {
    TempDb db;
    ASSERT_TRUE(track_submission(*db, "A", 1, None(), None()));
    ASSERT_TRUE(track_submission(*db, "A", 3, None(), None()));
    ASSERT_TRUE(track_submission(*db, "A", 2, None(), None()));
    ASSERT_TRUE(track_submission(*db, "B", 9, None(), None()));
    db.exec("UPDATE submissions SET grade_id = 'G0' WHERE submission_number = 3");
    ASSERT_TRUE(db_mark_submission_sent(*db, "A", c.grade)) << c.label;
    EXPECT_EQ(db.rows("SELECT attempt_id || ':' || submission_number || ':' || ifnull(grade_id, 'null') || ':' || "
                      "CASE synced WHEN 1 THEN 'true' ELSE 'false' END FROM submissions ORDER BY id"),
              c.after)
        << c.label;
  }
  TempDb db;
  ASSERT_TRUE(db_mark_submission_sent(*db, "nothing", "G"));
  EXPECT_EQ(db.integer("SELECT count(*) FROM submissions"), 0);
}

TEST(Submissions, DatabaseFailuresAndPoisonedLocks) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  {
    TempDb db;
    db.drop_table("submissions");
    const std::string cause = "no such table: submissions";
    EXPECT_EQ(error_of(track_submission(*db, "A", 1, None(), None())), "track_submission: " + cause);
    EXPECT_EQ(error_of(get_local_submissions(*db, "A")), cause);
    EXPECT_EQ(error_of(get_local_submissions(*db, None())), cause);
    EXPECT_EQ(error_of(get_local_submission_count(*db, "A")), cause);
    EXPECT_EQ(error_of(get_submissions_for_assessment(*db, "S")), cause);
    EXPECT_EQ(error_of(db_mark_submission_sent(*db, "A", None())), "mark_submission_sent: " + cause);
  }
  {
    TempDb db;
    ASSERT_TRUE(track_submission(*db, "A", 1, None(), "S"));
    db.poison_writer();
    EXPECT_EQ(error_of(track_submission(*db, "A", 2, None(), None())), poisoned);
    EXPECT_EQ(error_of(get_submissions_for_assessment(*db, "S")), poisoned);
    EXPECT_EQ(error_of(db_mark_submission_sent(*db, "A", "G")), poisoned);
    // The attempt's reads use the reader.
    EXPECT_EQ(summary(get_local_submissions(*db, "A")), std::vector<std::string>{"A:1:null:false"});
    EXPECT_EQ(get_local_submission_count(*db, "A"), 1);
    db.poison_reader();
    EXPECT_EQ(error_of(get_local_submissions(*db, "A")), poisoned);
    EXPECT_EQ(error_of(get_local_submission_count(*db, "A")), poisoned);
  }
}

}  // namespace
}  // namespace ovaro::db::submissions
