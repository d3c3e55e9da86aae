/*
 * Checks the attachment store from outside: a case saves through the public calls on a temporary
 * database, then compares both halves of an attachment, its file and its row, with what the read,
 * list, status and delete calls answer. Small helpers fold a value, an absence and an error into
 * one string, so that a single comparison tells the three apart. The later cases break one layer
 * at a time, from ids through the file system and the table to the locks, and pin down which half
 * of a save is in place afterwards.
 */
#include "db/attachments.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/base64.h"
#include "base/file.h"
#include "testing/temp_db.h"

namespace ovaro::db::attachments {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TempDb;
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Builds the expected path independently of the stored file_path. The attempt is the folder and
// the question the file in it, the reverse of the argument order of save_attachment.
fs::path file_of(TempDb& db, std::string_view attempt, std::string_view question) {
  return db.dir.path() / "attachments" / attempt / question;
}

// The answer of get_attachment as compact JSON, "null" for none, or "error: <text>".
std::string got(TempDb& db, std::string_view question, std::string_view attempt) {
  // Two layers are unwrapped: the outer result says whether the lookup worked, the inner optional
  // whether there is such an attachment.
  auto found = get_attachment(*db.db, question, attempt);
  if (!found) return "error: " + found.error();
  return *found ? base::json::dump(**found) : "null";
}

// The list is JSON text already, so a failure just needs a prefix that no array text can start
// with.
std::string listed_pending(TempDb& db) {
  auto list = get_pending_attachments(*db.db);
  return list ? *list : "error: " + list.error();
}

std::string listed_for(TempDb& db, std::string_view attempt) {
  auto list = get_attachments_for_attempt(*db.db, attempt);
  return list ? *list : "error: " + list.error();
}

TEST(Attachments, SavedFileReadsBackWithItsRowAndPath) {
  TempDb db;
  // The length is given because the content holds a zero byte: built from the literal alone, the
  // string would end after four bytes instead of 13.
  const std::string bytes("PK\x03\x04\x00\xff binary", 13);
  ASSERT_TRUE(save_attachment(*db.db, "Q1", "A", base::base64_encode(bytes), "hash-1", R"({"name":"essay.docx"})"));

  EXPECT_EQ(base::read_file(file_of(db, "A", "Q1")), bytes);
  // The helper joins columns with '|' and prints a missing value as NULL. A fresh save stands as
  // not uploaded (0) and without an upload time.
  EXPECT_EQ(db.rows("SELECT question_id, attempt_id, file_path, file_hash, metadata, uploaded, uploaded_at "
                    "FROM attachments"),
            (std::vector<std::string>{"Q1|A|" + file_of(db, "A", "Q1").string() +
                                      R"(|hash-1|{"name":"essay.docx"}|0|NULL)"}));
  // The metadata goes back as the stored text, not parsed.
  EXPECT_EQ(got(db, "Q1", "A"),
            R"({"fileBase64":")" + base::base64_encode(bytes) + R"(","metadata":"{\"name\":\"essay.docx\"}"})");
  // Both parts of the key have to match. Another question or another attempt is an absence, not an
  // error.
  EXPECT_EQ(got(db, "Q2", "A"), "null");
  EXPECT_EQ(got(db, "Q1", "B"), "null");
  EXPECT_EQ(verify_attachment(*db.db, "Q1", "A"), true);
  // Compared with a bool, not tested for truth: the answer must be a successful false, which a
  // failed call would not equal.
  EXPECT_EQ(verify_attachment(*db.db, "Q1", "B"), false);
}

TEST(Attachments, SavingAgainReplacesFileAndRowAndStartsTheUploadOver) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", base::base64_encode("first version"), "h1", R"({"v":1})"));
  // Marked as uploaded first, so that the second save has a state to reset.
  ASSERT_TRUE(update_attachment_status(*db.db, "Q", "A", true, 1700000000000));
  // Three bytes over thirteen: a write that kept the old length would read back as "2ndst
  // version".
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", base::base64_encode("2nd"), "h2", R"({"v":2})"));

  EXPECT_EQ(base::read_file(file_of(db, "A", "Q")), "2nd");  // truncated, not overwritten in place
  // The new file has not been uploaded: the old upload state would keep it from ever being sent.
  EXPECT_EQ(db.rows("SELECT file_hash, metadata, uploaded, uploaded_at FROM attachments"),
            (std::vector<std::string>{R"(h2|{"v":2}|0|NULL)"}));
  // With the upload state back at 0 the attachment is pending again, and it is listed once with
  // its new metadata.
  EXPECT_EQ(listed_pending(db), R"([{"v":2}])");
}

TEST(Attachments, EmptyContentIsAnEmptyFile) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", "", "", "{}"));
  // Equal to "" just when the read succeeds, so this also proves that the file was created.
  EXPECT_EQ(base::read_file(file_of(db, "A", "Q")), "");
  EXPECT_EQ(got(db, "Q", "A"), R"({"fileBase64":"","metadata":"{}"})");
}

TEST(Attachments, ContentThatIsNotCanonicalBase64WritesNoFileAndNoRow) {
  // Each text breaks one rule: no padding, one '=' where two are due, '-' (45) from the URL
  // alphabet, a line break (10). In "Zh==" two symbols carry 12 bits for one byte, so the low four
  // bits of the second must be zero; 'h' stands for 33, which leaves a 1 there, while 'g' (32)
  // would pass.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zm8", "base64 decode: Invalid padding"},
      {"Zg=", "base64 decode: Invalid padding"},
      {"-_-_", "base64 decode: Invalid symbol 45, offset 0."},
      {"Zm9v\nYmFy", "base64 decode: Invalid symbol 10, offset 4."},
      {"Zh==", "base64 decode: Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A database per case, so that a file or row left by one text cannot be taken for the work of
    // the next.
    TempDb db;
    auto saved = save_attachment(*db.db, "Q", "A", c.text, "h", "{}");
    EXPECT_EQ(error_of(saved), c.error);
    // Holds as long as the text is decoded before the file is opened; otherwise a refused save
    // could leave an empty file.
    EXPECT_FALSE(fs::exists(file_of(db, "A", "Q")));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attachments"), "0");
  }
}

TEST(Attachments, IdsThatCouldLeaveTheFolderWriteNothing) {
  // The ids are std::string because one contains a zero byte: as a C string "A\0B" would shrink to
  // "A", a valid id. The last row has two bad ids and shows that the attempt is checked first.
  const struct {
    std::string question;
    std::string attempt;
    const char* error;
  } cases[] = {
      {"Q", "", "invalid id: attemptId"},
      {"Q", ".", "invalid id: attemptId"},
      {"Q", "..", "invalid id: attemptId"},
      {"Q", "../escape", "invalid id: attemptId"},
      {"Q", "..\\escape", "invalid id: attemptId"},
      {"Q", std::string("A\0B", 3), "invalid id: attemptId"},
      {"", "A", "invalid id: questionId"},
      {"..", "A", "invalid id: questionId"},
      {"../../ovaro.db", "A", "invalid id: questionId"},
      {"sub/Q", "A", "invalid id: questionId"},
      {"..", "..", "invalid id: attemptId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question + " / " + c.attempt);
    TempDb db;
    EXPECT_EQ(error_of(save_attachment(*db.db, c.question, c.attempt, base::base64_encode("x"), "h", "{}")), c.error);
    // Not even the parent folder may appear, so the ids have to be checked before any directory is
    // created.
    EXPECT_FALSE(fs::exists(db.dir.path() / "attachments"));
    // "../escape" taken from the attachments folder would land here, beside it.
    EXPECT_FALSE(fs::exists(db.dir.path() / "escape"));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attachments"), "0");
  }
  // Ids that only look unusual are names like any other.
  TempDb db;
  // "..q" merely starts with two dots. The rule concerns the whole name, so a check for ".."
  // anywhere in the id would wrongly refuse it.
  ASSERT_TRUE(save_attachment(*db.db, "..q", "A.b", base::base64_encode("x"), "h", "{}"));
  EXPECT_EQ(base::read_file(file_of(db, "A.b", "..q")), "x");
}

TEST(Attachments, ReadingAFileThatIsGoneAnswersTheSystemText) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", base::base64_encode("x"), "h", "{}"));
  fs::remove(file_of(db, "A", "Q"));
  // The row is still there, so a lost file is an error and not the "null" of an unknown
  // attachment.
  EXPECT_EQ(got(db, "Q", "A"), "error: No such file or directory");
  EXPECT_EQ(verify_attachment(*db.db, "Q", "A"), true);  // the row alone decides
}

TEST(Attachments, ListsHoldTheParsedMetadataOfReadableRows) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q1", "A", "", "h", R"({"name":"a.pdf","size":3})"));
  // Text that does not parse drops out of the lists, while the "null" of the next row is valid
  // JSON and stays as an element.
  ASSERT_TRUE(save_attachment(*db.db, "Q2", "A", "", "h", "not json"));
  ASSERT_TRUE(save_attachment(*db.db, "Q3", "A", "", "h", "null"));
  ASSERT_TRUE(save_attachment(*db.db, "Q4", "A", "", "h", "[1, 2]"));
  ASSERT_TRUE(save_attachment(*db.db, "Q1", "B", "", "h", R"("b")"));
  db.exec(
      "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata) "
      "VALUES ('Q5', 'A', 'p', 'h', X'7B7D')");  // a blob, not text
  // Takes Q4 off the pending list but not off its attempt's list; an upload without a time is
  // accepted.
  ASSERT_TRUE(update_attachment_status(*db.db, "Q4", "A", true, std::nullopt));

  // Six rows less the uploaded Q4 and the unreadable Q2 and Q5 leave three, with attempt B among
  // them, as this list spans attempts. The next one keeps to A and brings Q4 back.
  EXPECT_EQ(listed_pending(db), R"([{"name":"a.pdf","size":3},null,"b"])");
  EXPECT_EQ(listed_for(db, "A"), R"([{"name":"a.pdf","size":3},null,[1,2]])");
  EXPECT_EQ(listed_for(db, "C"), "[]");
}

TEST(Attachments, UpdateStatusSetsBothColumnsAsGiven) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", "", "h", "{}"));
  ASSERT_TRUE(save_attachment(*db.db, "Q", "B", "", "h", "{}"));
  const std::string state = "SELECT uploaded, uploaded_at FROM attachments WHERE attempt_id = 'A'";

  ASSERT_TRUE(update_attachment_status(*db.db, "Q", "A", true, 1700000000123));
  EXPECT_EQ(db.rows(state), (std::vector<std::string>{"1|1700000000123"}));
  // The flag and the time are stored independently: a time may stand beside "not uploaded", and a
  // negative one is taken as it is.
  ASSERT_TRUE(update_attachment_status(*db.db, "Q", "A", false, -5));
  EXPECT_EQ(db.rows(state), (std::vector<std::string>{"0|-5"}));
  ASSERT_TRUE(update_attachment_status(*db.db, "Q", "A", false, std::nullopt));
  EXPECT_EQ(db.rows(state), (std::vector<std::string>{"0|NULL"}));
  // An unknown attempt matches no row, which counts as success and creates nothing.
  ASSERT_TRUE(update_attachment_status(*db.db, "Q", "unknown", true, 1));

  // Reads the whole table, since the query above would not show a change that spilled over to B.
  EXPECT_EQ(db.rows("SELECT attempt_id, uploaded, uploaded_at FROM attachments ORDER BY attempt_id"),
            (std::vector<std::string>{"A|0|NULL", "B|0|NULL"}));
}

TEST(Attachments, DeleteAndClearRemoveFilesAndRowsOfTheirScopeOnly) {
  TempDb db;
  for (auto [question, attempt] : {std::pair{"Q1", "A"}, {"Q2", "A"}, {"Q1", "B"}})
    ASSERT_TRUE(save_attachment(*db.db, question, attempt, base::base64_encode("x"), "h", "{}"));
  // A file without a row. Clearing the attempt goes by rows, so this one has to survive in the
  // same folder.
  std::ofstream(db.dir.path() / "attachments" / "A" / "unrelated") << "kept";

  ASSERT_TRUE(delete_attachment(*db.db, "Q1", "A"));
  EXPECT_FALSE(fs::exists(file_of(db, "A", "Q1")));
  EXPECT_TRUE(fs::exists(file_of(db, "A", "Q2")));
  EXPECT_TRUE(fs::exists(file_of(db, "B", "Q1")));
  EXPECT_TRUE(delete_attachment(*db.db, "Q1", "A"));  // nothing left to delete is no fault
  EXPECT_TRUE(delete_attachment(*db.db, "Q9", "Z"));

  // A file that is already gone does not keep the row.
  fs::remove(file_of(db, "A", "Q2"));
  // The clear now meets both kinds of row: Q2, whose file is gone, and Q3, whose file exists. The
  // missing file must not stop it from removing the other.
  ASSERT_TRUE(save_attachment(*db.db, "Q3", "A", base::base64_encode("y"), "h", "{}"));
  ASSERT_TRUE(clear_attachments_for_attempt(*db.db, "A"));
  EXPECT_FALSE(fs::exists(file_of(db, "A", "Q3")));
  EXPECT_TRUE(fs::exists(db.dir.path() / "attachments" / "A" / "unrelated"));
  EXPECT_EQ(db.rows("SELECT question_id || '/' || attempt_id FROM attachments"), (std::vector<std::string>{"Q1/B"}));
  EXPECT_TRUE(fs::exists(file_of(db, "B", "Q1")));

  EXPECT_TRUE(clear_attachments_for_attempt(*db.db, "A"));  // no rows: still fine, folder stays
  EXPECT_TRUE(fs::is_directory(db.dir.path() / "attachments" / "A"));
}

TEST(Attachments, FileSystemFailuresAnswerTheSystemText) {
  // The first breakage puts a plain file where the attachments folder belongs, the second a folder
  // where the attachment itself belongs, so the save fails at two different steps.
  const struct {
    const char* label;
    std::function<void(TempDb&)> breakage;
    const char* error;
  } cases[] = {
      {"folder is a file", [](TempDb& db) { std::ofstream(db.dir.path() / "attachments") << "x"; }, "Not a directory"},
      {"file is a folder", [](TempDb& db) { fs::create_directories(file_of(db, "A", "Q")); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDb db;
    c.breakage(db);
    EXPECT_EQ(error_of(save_attachment(*db.db, "Q", "A", base::base64_encode("x"), "h", "{}")), c.error);
    // The row comes after the file, so a failed write leaves no row pointing at a file that does
    // not exist.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM attachments"), "0");
  }
}

TEST(Attachments, DatabaseFailuresAnswerTheEngineTextExceptTheRead) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", base::base64_encode("x"), "h", "{}"));
  // Dropped after one good save, so that the file exists and the second save, with other bytes,
  // shows how far it got.
  db.drop_table("attachments");
  const std::string missing = "no such table: attachments";

  EXPECT_EQ(error_of(save_attachment(*db.db, "Q", "A", base::base64_encode("new"), "h", "{}")),
            "save_attachment: " + missing);
  EXPECT_EQ(base::read_file(file_of(db, "A", "Q")), "new");  // no rollback of the file
  // The read answers as if there were no attachment, where the calls below pass on the engine's
  // text. Of these, save_attachment alone puts its name before it.
  EXPECT_EQ(got(db, "Q", "A"), "null");
  EXPECT_EQ(error_of(verify_attachment(*db.db, "Q", "A")), missing);
  EXPECT_EQ(listed_pending(db), "error: " + missing);
  EXPECT_EQ(listed_for(db, "A"), "error: " + missing);
  EXPECT_EQ(error_of(update_attachment_status(*db.db, "Q", "A", true, 1)), missing);
  EXPECT_EQ(error_of(delete_attachment(*db.db, "Q", "A")), missing);
  EXPECT_EQ(error_of(clear_attachments_for_attempt(*db.db, "A")), missing);
}

TEST(Attachments, PoisonedLocksStopEveryCommandBeforeItActs) {
  TempDb db;
  ASSERT_TRUE(save_attachment(*db.db, "Q", "A", base::base64_encode("x"), "h", "{}"));
  // The writer is poisoned first and the reader later, which shows which lock each call takes. The
  // pending list fails here already, although it is a read.
  db.poison_writer();
  EXPECT_EQ(error_of(save_attachment(*db.db, "Q", "A", base::base64_encode("x"), "h", "{}")), kPoisoned);
  EXPECT_EQ(error_of(delete_attachment(*db.db, "Q", "A")), kPoisoned);
  EXPECT_EQ(error_of(update_attachment_status(*db.db, "Q", "A", true, 1)), kPoisoned);
  EXPECT_EQ(error_of(clear_attachments_for_attempt(*db.db, "A")), kPoisoned);
  EXPECT_EQ(listed_pending(db), std::string("error: ") + kPoisoned);
  // The delete and the clear stopped at the lock, before they touched the file.
  EXPECT_TRUE(fs::exists(file_of(db, "A", "Q")));
  // The reads that use the reader still work.
  EXPECT_EQ(verify_attachment(*db.db, "Q", "A"), true);
  EXPECT_EQ(listed_for(db, "A"), "[{}]");

  db.poison_reader();
  EXPECT_EQ(got(db, "Q", "A"), std::string("error: ") + kPoisoned);
  EXPECT_EQ(error_of(verify_attachment(*db.db, "Q", "A")), kPoisoned);
  EXPECT_EQ(listed_for(db, "A"), std::string("error: ") + kPoisoned);
}

}  // namespace
}  // namespace ovaro::db::attachments
