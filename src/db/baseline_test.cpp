/*
 * Checks the baseline photo functions against a temporary database and data directory, looking at
 * the file, the row, the queue and the log lines together. The failure tests break one thing at a
 * time, such as the folder, the table, the file or a lock, and then verify both the exact error
 * text and what the earlier steps left behind. Log captures are started at the point from which
 * lines should count, so their position within a test matters.
 */
#include "db/baseline.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "base/file.h"
#include "base/log.h"
#include "testing/temp_db.h"

namespace ovaro::db::baseline {
namespace {

namespace fs = std::filesystem;
using testing::TempDb;
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Folds the three outcomes of the lookup into one string, so that a single comparison tells text,
// no row and error apart.
std::string calibration(DbState& db, std::string_view attempt) {
  auto got = get_baseline_calibration(db, attempt);
  if (!got) return "error: " + got.error();
  return got->value_or("<none>");
}

TEST(BaselinePhotos, SavingAgainReplacesFileAndRow) {
  TempDb db;
  const auto path = db.dir.path() / "baseline_photos" / "A.jpg";
  base::LogCapture log;
  ASSERT_TRUE(save_baseline_photo(*db.db, "A", base::base64_encode("first photo"), R"({"v":1})"));
  // Sets the timestamp far back so that the second save must visibly stamp the row anew; otherwise
  // two saves within one millisecond could look alike.
  db.exec("UPDATE baseline_photos SET timestamp = 1");
  auto first_id = db.scalar("SELECT id FROM baseline_photos");
  auto before = now_ms();
  ASSERT_TRUE(save_baseline_photo(*db.db, "A", base::base64_encode("2nd"), "not json at all"));

  EXPECT_EQ(base::read_file(path), "2nd");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM baseline_photos"), "1");
  // A new id shows that the row was replaced as a whole and not updated, so nothing may rely on
  // the id staying the same across saves.
  EXPECT_NE(db.scalar("SELECT id FROM baseline_photos"), first_id);
  // The size follows the decoded content: "2nd" is 3 bytes, while "first photo" was logged with
  // 11.
  EXPECT_EQ(db.scalar("SELECT photo_size FROM baseline_photos"), "3");
  EXPECT_GE(std::stoll(db.scalar("SELECT timestamp FROM baseline_photos")), before);
  EXPECT_EQ(db.scalar("SELECT synced FROM baseline_photos"), "0");
  EXPECT_EQ(db.scalar("SELECT file_path FROM baseline_photos"), path.string());
  EXPECT_EQ(calibration(*db.db, "A"), "not json at all");
  EXPECT_EQ(calibration(*db.db, "B"), "<none>");
  EXPECT_EQ(log.out_lines(), (std::vector<std::string>{"[Baseline] Saved photo for attempt A (11 bytes) at " +
                                                           path.string() + " — upload deferred until exam start",
                                                       "[Baseline] Saved photo for attempt A (3 bytes) at " +
                                                           path.string() + " — upload deferred until exam start"}));
}

TEST(BaselinePhotos, EveryCallThatFindsAPhotoQueuesOneItem) {
  TempDb db;
  // The length is given because the bytes include a zero: 3 bytes, the zero and "jpeg" make 8.
  // Without it the string would end after the third byte.
  const std::string photo("\xFF\xD8\xFF\x00jpeg", 8);
  ASSERT_TRUE(save_baseline_photo(*db.db, "A", base::base64_encode(photo), "{}"));
  ASSERT_TRUE(save_baseline_photo(*db.db, "E", "", "{}"));  // an empty photo is still a photo
  // Started after the two saves, so their "Saved photo" lines stay out of the expected list.
  base::LogCapture log;
  EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "none"), false);
  EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A"), true);
  EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A"), true);
  EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "E"), true);

  EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_queue WHERE attempt_id = 'A' AND queue_type = 'baseline_photo' "
                      "AND status = 'pending' AND retries = 0 AND last_error IS NULL"),
            "2");
  EXPECT_EQ(db.scalar("SELECT data FROM sync_queue WHERE attempt_id = 'A' LIMIT 1"),
            R"({"attemptId":"A","photoBase64":")" + base::base64_encode(photo) + R"("})");
  EXPECT_EQ(db.scalar("SELECT data FROM sync_queue WHERE attempt_id = 'E'"), R"({"attemptId":"E","photoBase64":""})");
  // A call that finds no photo answers false and leaves no item behind.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_queue WHERE attempt_id = 'none'"), "0");
  EXPECT_EQ(log.out_lines(), (std::vector<std::string>{
                                 "[Baseline] No pending baseline photo to upload for attempt none",
                                 "[Baseline] Queued baseline photo sync for attempt A",
                                 "[Baseline] Queued deferred upload for attempt A (8 bytes)",
                                 "[Baseline] Queued baseline photo sync for attempt A",
                                 "[Baseline] Queued deferred upload for attempt A (8 bytes)",
                                 "[Baseline] Queued baseline photo sync for attempt E",
                                 "[Baseline] Queued deferred upload for attempt E (0 bytes)",
                             }));
}

TEST(BaselinePhotos, IdsThatCouldLeaveTheFolderWriteNothing) {
  // The last id has an explicit length of 6 to keep its embedded zero; built as a plain C string
  // it would shrink to "A", which is a valid id.
  const std::string ids[] = {"", ".", "..", "../escape", "sub/A", "..\\escape", std::string("A\0.jpg", 6)};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    TempDb db;
    auto saved = save_baseline_photo(*db.db, id, base::base64_encode("photo"), "{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "invalid id: attemptId");
    // Not even the folder exists afterwards, because the id is checked before the folder is made.
    // The next check covers "../escape", which would resolve from the photo folder to escape.jpg
    // in the data directory.
    EXPECT_FALSE(fs::exists(db.dir.path() / "baseline_photos"));
    EXPECT_FALSE(fs::exists(db.dir.path() / "escape.jpg"));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM baseline_photos"), "0");
  }
}

TEST(BaselinePhotos, SaveStopsAtTheFirstFailedStepKeepingEarlierOnes) {
  // breakage prepares the fault before the save; the two flags say whether the folder is a
  // directory and A.jpg a regular file afterwards.
  struct Case {
    const char* label;
    std::function<void(TempDb&)> breakage;
    std::string photo_base64;
    std::string error;
    bool dir_exists;
    bool file_exists;
  };
  // The rows follow the order of the steps, so the flags turn true as the save gets further. The
  // second Base64 text lacks its padding. The third ends in "9", byte 57 at offset 6: its value 61
  // leaves a bit set that belongs to no whole byte, where "8" (60) leaves none. In the last two
  // rows the photo is already on disk when the database step fails.
  const Case cases[] = {
      {"folder is a file", [](TempDb& db) { std::ofstream(db.dir.path() / "baseline_photos") << "x"; },
       "cGhvdG8=", "create baseline dir: Not a directory", false, false},
      {"not Base64", [](TempDb&) {}, "cGhvdG8", "decode base64: Invalid padding", true, false},
      {"not canonical Base64", [](TempDb&) {}, "cGhvdG9=", "decode base64: Invalid last symbol 57, offset 6.", true,
       false},
      {"file is a folder", [](TempDb& db) { fs::create_directories(db.dir.path() / "baseline_photos" / "A.jpg"); },
       "cGhvdG8=", "write baseline photo: Is a directory", true, false},
      {"table missing", [](TempDb& db) { db.exec("DROP TABLE baseline_photos"); },
       "cGhvdG8=", "save_baseline_photo: no such table: baseline_photos", true, true},
      {"writer poisoned", [](TempDb& db) { db.poison_writer(); }, "cGhvdG8=", kPoisoned, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDb db;
    c.breakage(db);
    base::LogCapture log;
    auto saved = save_baseline_photo(*db.db, "A", c.photo_base64, "{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(fs::is_directory(db.dir.path() / "baseline_photos"), c.dir_exists);
    EXPECT_EQ(fs::is_regular_file(db.dir.path() / "baseline_photos" / "A.jpg"), c.file_exists);
    // The "Saved photo" line belongs to a complete save only, so a failure at whichever step must
    // log nothing.
    EXPECT_TRUE(log.out_lines().empty());
  }
}

TEST(BaselinePhotos, LookupAndQueueErrors) {
  {
    TempDb db;
    db.exec("DROP TABLE baseline_photos");
    // The same missing table is an error for the calibration lookup but a plain false for
    // queueing.
    EXPECT_EQ(calibration(*db.db, "A"), "error: get_baseline_calibration: no such table: baseline_photos");
    EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A"), false);  // a failed look-up finds nothing to send
  }
  {
    TempDb db;
    ASSERT_TRUE(save_baseline_photo(*db.db, "A", "cGhvdG8=", "{}"));
    fs::remove(db.dir.path() / "baseline_photos" / "A.jpg");
    // The row still says that a photo waits, but its file is gone: the error names the stored
    // path, and the queue stays empty.
    EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A").error(),
              "read baseline photo " + (db.dir.path() / "baseline_photos" / "A.jpg").string() +
                  ": No such file or directory");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_queue"), "0");
  }
  {
    TempDb db;
    ASSERT_TRUE(save_baseline_photo(*db.db, "A", "cGhvdG8=", "{}"));
    db.exec("DROP TABLE sync_queue");
    EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A").error(),
              "enqueue_baseline_photo_upload: queue_baseline_photo_sync: no such table: sync_queue");
  }
  {
    TempDb db;
    ASSERT_TRUE(save_baseline_photo(*db.db, "A", "cGhvdG8=", "{}"));
    db.poison_writer();
    EXPECT_EQ(calibration(*db.db, "A"), "{}");  // the look-ups use the reader
    // The lookup and the file read succeed here, so the error comes from taking the writer for the
    // insert. Once the reader is poisoned too, the call already fails at the lookup, with the same
    // text.
    EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A").error(), kPoisoned);
    db.poison_reader();
    EXPECT_EQ(calibration(*db.db, "A"), std::string("error: ") + kPoisoned);
    EXPECT_EQ(enqueue_baseline_photo_upload(*db.db, "A").error(), kPoisoned);
  }
}

}  // namespace
}  // namespace ovaro::db::baseline
