#include "db/answers.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::answers {
namespace {

using base::json::Json;
using testing::error_of;
using testing::TempDb;

constexpr const char* kQueueRows =
    "SELECT attempt_id, queue_type, status, retries, ifnull(last_error, 'NULL'), data FROM sync_queue ORDER BY id";

std::vector<std::string> queue(TempDb& db) { return db.rows(kQueueRows); }

Json parsed(const Result<std::string>& text) {
  EXPECT_TRUE(text) << text.error();
  auto value = base::json::parse(text ? *text : "null");
  EXPECT_TRUE(value);
  return value ? *value : Json();
}

// The question ids of a JSON array text of answer documents, sorted (the reads promise no order).
std::vector<std::string> question_ids(const Result<std::string>& text) {
  std::vector<std::string> ids;
  for (const auto& document : parsed(text)) ids.push_back(document.at("question_id").get<std::string>());
  std::ranges::sort(ids);
  return ids;
}

Status save(DbState& db, const std::string& attempt, const std::string& question, const std::string& text = "t") {
  return save_answer(db, attempt, question, text, std::nullopt, std::nullopt);
}

TEST(SaveAnswer, StoresTheDocumentWithSortedKeysAsUnsynced) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> metadata;
    const char* student_answer;
  };
  const Case cases[] = {
      {"https://files/x", R"({"z":1,"a":[true]})",
       R"({"metadata":{"a":[true],"z":1},"text":"t\"1","url":"https://files/x"})"},
      {std::nullopt, std::nullopt, R"({"metadata":null,"text":"t\"1","url":null})"},
      // Metadata that is not JSON is stored as null and the save goes on.
      {std::nullopt, "abc", R"({"metadata":null,"text":"t\"1","url":null})"},
      {std::nullopt, "", R"({"metadata":null,"text":"t\"1","url":null})"},
      // Any JSON value is kept.
      {"", " 5 ", R"({"metadata":5,"text":"t\"1","url":""})"},
      // Metadata already in the writer's form is kept as sent; other forms as the writer writes them; a URL
      // that is not whole UTF-8 with the writer's replacement character.
      {"ü\xff", R"({"a":{"b":[1,null]},"c":"é"})",
       R"({"metadata":{"a":{"b":[1,null]},"c":"é"},"text":"t\"1","url":"ü)"
       "\xef\xbf\xbd"
       R"("})"},
      {std::nullopt, R"({"a":"\u00e9","b":[1.50, 2e2]})",
       R"({"metadata":{"a":"é","b":[1.5,200.0]},"text":"t\"1","url":null})"},
  };
  for (const auto& c : cases) {
    TempDb db;
    auto before = now_ms();
    ASSERT_TRUE(save_answer(*db, "A", "Q", "t\"1", c.url, c.metadata));
    auto after = now_ms();
    ASSERT_EQ(db.integer("SELECT count(*) FROM answers"), 1);
    EXPECT_EQ(db.scalar("SELECT synced FROM answers"), "0");
    auto row_time = db.integer("SELECT timestamp FROM answers");
    EXPECT_GE(row_time, before);
    EXPECT_LE(row_time, after);

    auto data = db.scalar("SELECT data FROM answers WHERE attempt_id = 'A' AND question_id = 'Q'");
    auto document_time = parsed(data).at("timestamp").get<std::int64_t>();
    EXPECT_GE(document_time, before);
    EXPECT_LE(document_time, row_time);
    EXPECT_EQ(data, std::string(R"({"attempt_id":"A","question_id":"Q","student_answer":)") + c.student_answer +
                        R"(,"synced":false,"timestamp":)" + std::to_string(document_time) + "}");
  }
}

TEST(SaveAnswer, FirstSaveQueuesOnePendingAnswerItemCarryingOnlyTheAttempt) {
  TempDb db;
  auto before = now_ms();
  ASSERT_TRUE(save(*db, "A", "Q1"));
  EXPECT_EQ(queue(db), std::vector<std::string>{R"(A|answer|pending|0|NULL|{"attemptId":"A"})"});
  EXPECT_GE(db.integer("SELECT timestamp FROM sync_queue"), before);
}

// What one save does to the attempt's queue, from each state the queue can be in.
TEST(SaveAnswer, KeepsExactlyOneOpenAnswerItemPerAttempt) {
  const std::string answer_item = R"(A|answer|pending|0|NULL|{"attemptId":"A"})";
  struct Case {
    const char* label;
    const char* existing;  // rows of sync_queue before the save
    std::vector<std::string> after;
    const char* submitted = nullptr;  // the attempt of a submission row, if any
  };
  const Case cases[] = {
      {"pending item: unchanged", "('A','answer','{}',1,2,'pending',NULL)", {"A|answer|pending|2|NULL|{}"}},
      {"deferred item: unchanged", "('A','answer','{}',1,2,'deferred','later')", {"A|answer|deferred|2|later|{}"}},
      {"failed item: reset, not duplicated",
       "('A','answer','{}',1,4,'failed','HTTP 500')",
       {"A|answer|pending|0|NULL|{}"}},
      {"item being sent: a second one",
       "('A','answer','{}',1,0,'processing',NULL)",
       {"A|answer|processing|0|NULL|{}", answer_item}},
      {"item waiting for sign-in: a second one",
       "('A','answer','{}',1,0,'needs_signin',NULL)",
       {"A|answer|needs_signin|0|NULL|{}", answer_item}},
      {"finished item: a new one", "('A','answer','{}',1,0,'done',NULL)", {"A|answer|done|0|NULL|{}", answer_item}},
      {"another attempt's item: one for this attempt",
       "('B','answer','{}',1,0,'pending',NULL)",
       {"B|answer|pending|0|NULL|{}", answer_item}},
      {"another kind of item: an answer item beside it",
       "('A','start','{}',1,0,'pending',NULL)",
       {"A|start|pending|0|NULL|{}", answer_item}},
      // Only the newest open item is looked at: a newer pending one leaves an older failed one alone.
      {"failed then pending: unchanged",
       "('A','answer','{}',1,3,'failed','x'), ('A','answer','{}',2,0,'pending',NULL)",
       {"A|answer|failed|3|x|{}", "A|answer|pending|0|NULL|{}"}},
      {"pending then failed: the newer failed one is reset",
       "('A','answer','{}',1,0,'pending',NULL), ('A','answer','{}',2,3,'failed','x')",
       {"A|answer|pending|0|NULL|{}", "A|answer|pending|0|NULL|{}"}},
      // Once the attempt has a submit item in any status, the submission carries the answers.
      {"submit item pending", "('A','submit','{}',1,0,'pending',NULL)", {"A|submit|pending|0|NULL|{}"}},
      {"submit item failed", "('A','submit','{}',1,5,'failed','x')", {"A|submit|failed|5|x|{}"}},
      {"submit item done beside a failed answer item",
       "('A','submit','{}',1,0,'done',NULL), ('A','answer','{}',2,3,'failed','x')",
       {"A|submit|done|0|NULL|{}", "A|answer|failed|3|x|{}"}},
      // The submission was sent and its item is gone: the attempt's answer queue stays stopped.
      {"submitted, the submit item sent",
       "('A','stop_session','{}',1,0,'pending',NULL)",
       {"A|stop_session|pending|0|NULL|{}"},
       "A"},
      {"another attempt submitted",
       "('B','submit','{}',1,0,'done',NULL)",
       {"B|submit|done|0|NULL|{}", answer_item},
       "B"},
  };
  for (const auto& c : cases) {
    TempDb db;
    db.exec(std::string("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status, last_error) "
                        "VALUES ") +
            c.existing);
    if (c.submitted)
      db.exec(std::string("INSERT INTO submissions (attempt_id, submission_number, submitted_at) VALUES ('") +
              c.submitted + "', 1, 1)");
    ASSERT_TRUE(save(*db, "A", "Q")) << c.label;
    EXPECT_EQ(queue(db), c.after) << c.label;
    EXPECT_EQ(db.scalar("SELECT synced FROM answers WHERE attempt_id = 'A' AND question_id = 'Q'"), "0") << c.label;
  }
}

TEST(SaveAnswer, FurtherSavesAddNoItemAndReplaceTheRow) {
  TempDb db;
  ASSERT_TRUE(save(*db, "A", "Q1", "first"));
  ASSERT_TRUE(save(*db, "A", "Q2"));
  ASSERT_TRUE(save(*db, "A", "Q1", "second"));
  EXPECT_EQ(queue(db).size(), 1u);
  EXPECT_EQ(db.integer("SELECT count(*) FROM answers"), 2);
  auto document = parsed(db.scalar("SELECT data FROM answers WHERE question_id = 'Q1'"));
  EXPECT_EQ(document["student_answer"]["text"], "second");
}

TEST(SaveAnswer, EverySaveGivesTheRowANewVersionMark) {
  // A row whose mark lies ahead of the clock (a clock set back, or a save in the same millisecond as
  // the last) still gets a newer mark, so a send of the older version cannot mark this one as sent.
  TempDb db;
  ASSERT_TRUE(save(*db, "A", "Q", "old"));
  const std::int64_t ahead = now_ms() + 3'600'000;
  db.exec("UPDATE answers SET timestamp = " + std::to_string(ahead) + ", synced = 0");
  ASSERT_TRUE(save(*db, "A", "Q", "new"));
  EXPECT_EQ(db.integer("SELECT timestamp FROM answers"), ahead + 1);

  ASSERT_TRUE(mark_answer_rows_synced(*db, "A", {{"Q", ahead}}));
  EXPECT_EQ(db.scalar("SELECT synced FROM answers"), "0");
}

TEST(SyncWorkerRound, MarksOnlyTheVersionsItSent) {
  TempDb db;
  ASSERT_TRUE(save(*db, "A", "Q1"));
  ASSERT_TRUE(save(*db, "A", "Q2"));
  ASSERT_TRUE(save(*db, "B", "Q1"));

  auto rows = unsynced_answer_rows(*db, "A");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  std::vector<std::pair<std::string, std::int64_t>> sent;
  for (const auto& row : *rows) {
    EXPECT_EQ(row.timestamp, db.integer("SELECT timestamp FROM answers WHERE attempt_id = 'A' AND question_id = '" +
                                        row.question_id + "'"));
    EXPECT_EQ(row.document.at("question_id"), row.question_id);
    EXPECT_EQ(row.document.at("attempt_id"), "A");
    sent.emplace_back(row.question_id, row.timestamp);
  }

  // The student changes Q1 while the worker sends.
  ASSERT_TRUE(save(*db, "A", "Q1", "changed"));
  ASSERT_TRUE(mark_answer_rows_synced(*db, "A", sent));

  EXPECT_EQ(db.rows("SELECT attempt_id, question_id, synced FROM answers ORDER BY attempt_id, question_id"),
            (std::vector<std::string>{"A|Q1|0", "A|Q2|1", "B|Q1|0"}));
  EXPECT_EQ(question_ids(get_unsynced_answers(*db, "A")), std::vector<std::string>{"Q1"});
  auto left = unsynced_answer_rows(*db, "A");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().document["student_answer"]["text"], "changed");
}

TEST(BulkSaveAnswers, StoresTheServicesAnswersAsSynced) {
  TempDb db;
  ASSERT_TRUE(save(*db, "A", "Q1", "local"));
  auto queued = queue(db);
  ASSERT_TRUE(bulk_save_answers(
      *db, "A",
      R"([{"question_id":"Q1","student_answer":{"text":"server","url":null},"extra":1,"attempt_id":"other"},)"
      R"( {"question_id":"Q2"}])"));

  EXPECT_EQ(db.rows("SELECT question_id, attempt_id, synced FROM answers ORDER BY question_id"),
            (std::vector<std::string>{"Q1|A|1", "Q2|A|1"}));
  auto q1 = db.scalar("SELECT data FROM answers WHERE question_id = 'Q1'");
  auto q1_time = parsed(q1).at("timestamp").get<std::int64_t>();
  EXPECT_EQ(q1, R"({"attempt_id":"A","question_id":"Q1","student_answer":{"text":"server","url":null},"synced":true,)"
                R"("timestamp":)" +
                    std::to_string(q1_time) + "}");
  EXPECT_TRUE(parsed(db.scalar("SELECT data FROM answers WHERE question_id = 'Q2'"))["student_answer"].is_null());
  EXPECT_EQ(queue(db), queued);
  EXPECT_EQ(get_unsynced_answers(*db, "A"), "[]");
}

TEST(BulkSaveAnswers, StopsAtTheFirstBadElementKeepingTheOnesBefore) {
  struct Case {
    const char* answers;
    const char* error;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {R"({"question_id":"Q1"})", "invalid type: map, expected a sequence", {}},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence", {}},
      {R"([{"question_id":"Q1"},{"student_answer":"x"},{"question_id":"Q3"}])", "missing question_id", {"Q1"}},
      {R"([{"question_id":"Q1"},{"question_id":7}])", "missing question_id", {"Q1"}},
      {R"(["Q1"])", "missing question_id", {}},
      {"[]", nullptr, {}},
  };
  for (const auto& c : cases) {
    TempDb db;
    auto saved = bulk_save_answers(*db, "A", c.answers);
    if (c.error) {
      ASSERT_FALSE(saved) << c.answers;
      EXPECT_EQ(error_of(saved), c.error);
    } else {
      EXPECT_TRUE(saved) << c.answers;
    }
    EXPECT_EQ(db.rows("SELECT question_id FROM answers ORDER BY question_id"), c.stored) << c.answers;
  }
  TempDb db;
  auto broken = bulk_save_answers(*db, "A", "[{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(error_of(broken), base::json::parse("[{").error());
}

TEST(AnswerReads, ListTheAttemptsDocumentsAndSkipUnreadableRows) {
  TempDb db;
  EXPECT_EQ(get_unsynced_answers(*db, "A"), "[]");
  EXPECT_EQ(get_answers_for_attempt(*db, "A"), "[]");

  ASSERT_TRUE(save(*db, "A", "Q1"));
  ASSERT_TRUE(save(*db, "A", "Q2"));
  ASSERT_TRUE(save(*db, "B", "Q3"));
  db.exec("INSERT INTO answers VALUES ('Q4', 'A', 'not json', 1, 0), ('Q5', 'A', x'7b7d', 1, 0)");
  EXPECT_EQ(question_ids(get_answers_for_attempt(*db, "A")), (std::vector<std::string>{"Q1", "Q2"}));
  EXPECT_EQ(question_ids(get_unsynced_answers(*db, "A")), (std::vector<std::string>{"Q1", "Q2"}));
  auto rows = unsynced_answer_rows(*db, "A");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);

  // Each document is an object inside the array, not a string.
  auto all = parsed(get_answers_for_attempt(*db, "A"));
  ASSERT_TRUE(all.is_array());
  EXPECT_TRUE(all[0].is_object());

  ASSERT_TRUE(mark_answers_synced(*db, "A", {"Q1", "Q2", "unknown"}));
  EXPECT_EQ(get_unsynced_answers(*db, "A"), "[]");
  EXPECT_EQ(question_ids(get_answers_for_attempt(*db, "A")), (std::vector<std::string>{"Q1", "Q2"}));
  EXPECT_EQ(question_ids(get_unsynced_answers(*db, "B")), std::vector<std::string>{"Q3"});
}

TEST(ClearAnswers, RemoveOnlyTheAttemptsRows) {
  TempDb db;
  for (const char* attempt : {"A", "B"}) {
    ASSERT_TRUE(save(*db, attempt, "Q1"));
    db.exec(std::string("INSERT INTO flags (attempt_id, question_id) VALUES ('") + attempt + "', 'Q1')");
  }
  ASSERT_TRUE(clear_answers_for_attempt(*db, "A"));
  EXPECT_EQ(db.rows("SELECT attempt_id FROM answers"), std::vector<std::string>{"B"});
  EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 2);

  ASSERT_TRUE(save(*db, "A", "Q1"));
  ASSERT_TRUE(clear_attempt_data(*db, "A"));
  EXPECT_EQ(db.rows("SELECT attempt_id FROM answers"), std::vector<std::string>{"B"});
  EXPECT_EQ(db.rows("SELECT attempt_id FROM flags"), std::vector<std::string>{"B"});
  // Queue items stay for the sync worker to settle.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sync_queue WHERE attempt_id = 'A'"), 1);
}

TEST(ClearAttemptData, AnswersFirstThenFlags) {
  struct Case {
    const char* held;  // the table whose deletes are refused
    std::int64_t answers_left, flags_left;
  };
  // Refused answers leave the flags untouched; refused flags leave the answers deleted.
  const Case cases[] = {{"answers", 1, 1}, {"flags", 0, 1}};
  for (const auto& c : cases) {
    TempDb db;
    ASSERT_TRUE(save(*db, "A", "Q1"));
    db.exec("INSERT INTO flags (attempt_id, question_id) VALUES ('A', 'Q1')");
    db.exec(std::string("CREATE TRIGGER hold BEFORE DELETE ON ") + c.held + " BEGIN SELECT RAISE(ABORT, 'held'); END");
    EXPECT_EQ(error_of(clear_attempt_data(*db, "A")), "held") << c.held;
    EXPECT_EQ(db.integer("SELECT count(*) FROM answers"), c.answers_left) << c.held;
    EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), c.flags_left) << c.held;
  }
}

TEST(SaveAnswer, QueueFailuresAreReportedAfterTheAnswerIsStored) {
  struct Case {
    const char* label;
    const char* setup;
    const char* error;
  };
  const Case cases[] = {
      {"no queue table", "DROP TABLE sync_queue", "save_answer queue: no such table: sync_queue"},
      {"item insert refused",
       "CREATE TRIGGER no_items BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue full'); END",
       "save_answer queue: queue full"},
      {"item reset refused",
       "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('A','answer','{}',1,'failed');"
       "CREATE TRIGGER no_resets BEFORE UPDATE ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue locked'); END",
       "save_answer queue: queue locked"},
      // The lookup of the open item fails here (no status column): that counts as none, so the insert
      // is tried and its failure is the one reported.
      {"lookup fails, insert fails",
       "DROP TABLE sync_queue; CREATE TABLE sync_queue (id INTEGER PRIMARY KEY, attempt_id TEXT, queue_type TEXT)",
       "save_answer queue: table sync_queue has no column named data"},
  };
  for (const auto& c : cases) {
    TempDb db;
    db.exec(c.setup);
    auto saved = save(*db, "A", "Q");
    ASSERT_FALSE(saved) << c.label;
    EXPECT_EQ(error_of(saved), c.error) << c.label;
    EXPECT_EQ(db.scalar("SELECT synced FROM answers WHERE attempt_id = 'A'"), "0") << c.label;
  }
}

TEST(AnswersStore, DatabaseFailuresCarryTheirOperationsText) {
  TempDb db;
  db.exec("INSERT INTO flags (attempt_id, question_id) VALUES ('A', 'Q')");
  db.drop_table("answers");
  const std::string cause = "no such table: answers";
  EXPECT_EQ(error_of(save(*db, "A", "Q")), "save_answer: " + cause);
  EXPECT_EQ(error_of(bulk_save_answers(*db, "A", R"([{"question_id":"Q"}])")), "bulk_save_answers row: " + cause);
  EXPECT_EQ(error_of(mark_answers_synced(*db, "A", {"Q"})), "mark_answers_synced: " + cause);
  EXPECT_EQ(error_of(mark_answer_rows_synced(*db, "A", {{"Q", 1}})), "mark_answer_rows_synced: " + cause);
  EXPECT_EQ(error_of(get_unsynced_answers(*db, "A")), cause);
  EXPECT_EQ(error_of(get_answers_for_attempt(*db, "A")), cause);
  EXPECT_EQ(error_of(unsynced_answer_rows(*db, "A")), cause);
  EXPECT_EQ(error_of(clear_answers_for_attempt(*db, "A")), cause);
  EXPECT_EQ(error_of(clear_attempt_data(*db, "A")), cause);
  // The failed save queued nothing; the failed clear left the flags.
  EXPECT_EQ(db.integer("SELECT count(*) FROM sync_queue"), 0);
  EXPECT_EQ(db.integer("SELECT count(*) FROM flags"), 1);
}

TEST(AnswersStore, PoisonedLocksAreReportedAndNothingIsDone) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  {
    TempDb db;
    db.poison_writer();
    EXPECT_EQ(error_of(save(*db, "A", "Q")), poisoned);
    EXPECT_EQ(error_of(bulk_save_answers(*db, "A", R"([{"question_id":"Q"}])")), poisoned);
    EXPECT_EQ(error_of(bulk_save_answers(*db, "A", "not json")), poisoned);
    EXPECT_EQ(error_of(mark_answers_synced(*db, "A", {"Q"})), poisoned);
    EXPECT_EQ(error_of(mark_answer_rows_synced(*db, "A", {{"Q", 1}})), poisoned);
    EXPECT_EQ(error_of(clear_answers_for_attempt(*db, "A")), poisoned);
    EXPECT_EQ(error_of(clear_attempt_data(*db, "A")), poisoned);
    EXPECT_EQ(db.integer("SELECT count(*) FROM answers"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sync_queue"), 0);
    // The reads use the reader, which still works.
    EXPECT_EQ(get_answers_for_attempt(*db, "A"), "[]");
  }
  {
    TempDb db;
    db.poison_reader();
    EXPECT_EQ(error_of(get_unsynced_answers(*db, "A")), poisoned);
    EXPECT_EQ(error_of(get_answers_for_attempt(*db, "A")), poisoned);
    EXPECT_EQ(error_of(unsynced_answer_rows(*db, "A")), poisoned);
    EXPECT_TRUE(save(*db, "A", "Q"));
  }
}

}  // namespace
}  // namespace ovaro::db::answers
