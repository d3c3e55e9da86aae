/*
 * Checks which attempts count as unsent work and how they are described, by writing rows straight
 * into a temporary database and comparing the answers. Small builders return SQL text for queue
 * items, recording pieces, attachments and kept files, and a case joins them into the state it
 * needs. One table of cases drives both the id list and the JSON listing over the same rows, since
 * the two can rightly disagree about an attempt. A second test counts the kept files by reason,
 * then again once a sign-out is recorded. Paths to pieces are finished only when a case runs,
 * because its data folder is not known before.
 */
#include "db/kept/unsent_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/file.h"
#include "testing/temp_db.h"

namespace ovaro::db::kept::unsent_work {
namespace {

using testing::TempDb;

// The attempt `att` of the assessment "Midterm", with `document` as its stored record (none: no row), of the
// student `u1`.
void put_attempt(TempDb& db, const char* document) {
  // This row is what makes `u1` the signed-in student; kept files of `u2` are measured against it.
  db.exec(R"(INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', 'u1', 5))");
  // The assessment is stored even when the attempt's row is not. With no attempt row nothing links
  // `att` to `asm`, which is why those cases expect an empty assessment id and "Unknown
  // Assessment".
  db.exec(R"(INSERT INTO assessments (id, data) VALUES ('asm', '{"title":"Midterm"}'))");
  // The document is pasted between single quotes, so it must hold none itself. The assessment id
  // goes into a column of its own, so a record that is not JSON still leads to the title
  // "Midterm".
  if (document)
    db.exec(std::string("INSERT INTO attempts (id, assessment_id, data) VALUES ('att', 'asm', '") + document + "')");
}

// Ends with a semicolon, as the other builders do, so that a case can join several with `+` and
// run them as one script.
std::string item(const char* kind, const char* status) {
  return std::string("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('att', '") +
         kind + "', '{}', 1, '" + status + "');";
}

// The data folder in a case's rows, replaced by the test's own.
constexpr std::string_view kData = "$DATA/";
// Where a piece's file lies: every case's data folder holds it.
constexpr const char* kPieceFile = "chunks/att/p";

// A piece of the attempt's recording at `file` below the data folder: uploaded or not, after `tries` tries (99
// marks a piece the uploader found gone for good).
std::string piece(const char* table, int uploaded, int tries, const char* file = kPieceFile) {
  // The insert for `audio_chunks` goes without `chunk_type`, so the column and its value must be
  // left out together or the two lists no longer match in length.
  const bool audio = std::string(table) == "audio_chunks";
  // The path is written whole, data folder included, whereas `kept_file` writes one relative to
  // that folder. A piece and its sealed copy are the same file only once the folder is put before
  // the second.
  return std::string("INSERT INTO ") + table + " (attempt_id, session_id, chunk_index, file_path, size, " +
         (audio ? "" : "chunk_type, ") + "created_at, uploaded, retry_count) VALUES ('att', 1, 0, '" +
         std::string(kData) + file + "', 5, " + (audio ? "" : "'screen', ") + "1, " + std::to_string(uploaded) + ", " +
         std::to_string(tries) + ");";
}

// A file of the attempt at `file` below the data folder, kept for `owner` in the kept store's `state`.
// It stays for `because` ("no_room", "unreadable"), or, with none, for no failure of its own (a return not made
// yet).
std::string kept_file(const char* owner, const char* state, const char* file = "attachments/att/old.pdf",
                      const char* because = nullptr) {
  // The quotes belong to the value: without a reason the column must receive SQL's NULL, not the
  // text 'NULL'.
  const std::string held = because ? std::string("'") + because + "'" : "NULL";
  // The sealed name is random so that several kept files in one case do not share one.
  return std::string(
             "INSERT INTO kept_sealed_files (owner_id, attempt_id, file_path, sealed_name, file_key, nonce, "
             "state, kept_at, held_because) VALUES ('") +
         owner + "', 'att', '" + file + "', hex(randomblob(16)), '00', '00', '" + state + "', 1, " + held + ");";
}

// No such file is written to the data folder, yet the cases expect "in_progress" or "uploading"
// and no lost file: the unsent row is enough to count as waiting.
const std::string kUnsentAttachment =
    "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded) "
    "VALUES ('q3', 'att', 'attachments/att/cell.pdf', 'h', '{}', 0);";

// The exact JSON expected for `att`, compared as text, so the order of the members matters as much
// as their values. `because` is used only when `kept` is not 0: `listed("uploading", 1)` gives one
// lost piece, no kept files and an empty reason.
std::string listed(const char* state, int lost = 0, const char* title = "Midterm", const char* assessment = "asm",
                   int kept = 0, const char* because = "not_returned") {
  return std::string(R"({"attempt_id":"att","assessment_id":")") + assessment + R"(","title":")" + title +
         R"(","state":")" + state + R"(","lost_pieces":)" + std::to_string(lost) + R"(,"kept_files":)" +
         std::to_string(kept) + R"(,"kept_because":")" + (kept == 0 ? "" : because) + R"(","lost_files":0})";
}

// `sql` with the data folder `data` in place of kData.
std::string in_folder(std::string sql, const std::filesystem::path& data) {
  // Joining with an empty name leaves a separator at the end, which is needed because `kData`
  // takes its own slash away with it: with the folder `/tmp/x`, `$DATA/chunks/att/p` becomes
  // `/tmp/x/chunks/att/p`.
  const std::string folder = (data / "").string();
  // The search goes on after the inserted folder, so a folder whose own path held the marker could
  // not make this loop for ever.
  for (auto at = sql.find(kData); at != std::string::npos; at = sql.find(kData, at + folder.size()))
    sql.replace(at, kData.size(), folder);
  return sql;
}

TEST(UnsentWork, EachAttemptIsKeptAndNamedByWhatTheServiceStillLacks) {
  // This status does not settle the outcome alone: with only the creation queued the attempt is
  // not listed, with an answer queued as well it is "in_progress".
  constexpr const char* kOpened = R"({"status":"prefetched"})";
  constexpr const char* kAnswering = R"({"status":"in_progress"})";
  constexpr const char* kHandedIn = R"({"status":"submitted"})";
  struct Case {
    const char* what;
    const char* document;
    std::string rows;
    bool kept;           // among the ids a sign-out sets aside
    std::string listed;  // what the dialog is given, "" for nothing
  };
  // `kept` and `listed` are set apart on purpose. A finished attempt with a lost piece or a kept
  // file is listed but is not among the ids. A waiting piece whose file is gone leaves its attempt
  // among the ids, while the listing calls it "sent" with one lost piece. Of the kept store's
  // states, "kept" and "returning" count as kept files and "keeping" does not, though a piece
  // sealed under "keeping" still counts as waiting, not lost.
  const std::vector<Case> cases = {
      {"only opened, its creation not yet told", kOpened, item("create_attempt", "pending"), false, ""},
      {"only opened, the service out of reach", kOpened, item("create_attempt", "failed"), false, ""},
      {"opened and answered before its start was confirmed", kOpened,
       item("create_attempt", "pending") + item("answer", "pending"), true, listed("in_progress")},
      {"being answered, all of it received so far", kAnswering,
       item("create_attempt", "completed") + item("answer", "completed"), true, listed("in_progress_received")},
      {"being answered, an answer not yet received", kAnswering, item("answer", "completed") + item("answer", "failed"),
       true, listed("in_progress")},
      {"being answered, a piece of its recording still to send", kAnswering, piece("video_chunks", 0, 1), true,
       listed("in_progress")},
      {"being answered, an attached file still to send", kAnswering, kUnsentAttachment, true, listed("in_progress")},
      {"being answered, a proctoring report still queued", kAnswering, item("activity", "pending"), true,
       listed("in_progress_received")},
      {"being answered, a piece of its recording lost", kAnswering, piece("video_chunks", 0, 99), true,
       listed("in_progress_received", 1)},
      {"handed in, nothing of it sent", kHandedIn,
       item("create_attempt", "pending") + item("start_attempt", "pending") + item("submit", "deferred"), true,
       listed("submitted")},
      {"handed in, its submission waiting for a sign-in", kHandedIn, item("submit", "needs_signin"), true,
       listed("submitted")},
      {"handed in, an answer being sent", kHandedIn, item("submit", "completed") + item("answer", "processing"), true,
       listed("submitted")},
      {"received, a piece of its recording still to send", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 0, 2), true, listed("uploading")},
      {"received, a piece that ran out of tries (Sync now sends it)", kHandedIn,
       item("submit", "completed") + piece("audio_chunks", 0, 5), true, listed("uploading")},
      {"received, an attached file still to send", kHandedIn, item("submit", "completed") + kUnsentAttachment, true,
       listed("uploading")},
      {"received, pieces still to send and one lost", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 0, 0) + piece("audio_chunks", 0, 99), true,
       listed("uploading", 1)},
      {"received whole but for lost pieces", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 0, 99) + piece("audio_chunks", 0, 99) +
           piece("video_chunks", 1, 0),
       false, listed("sent", 2)},
      {"received, a report of the proctoring still queued", kHandedIn,
       item("submit", "completed") + item("activity", "pending"), false, ""},
      {"refused by the service", kHandedIn, item("submit", "refused"), false, ""},
      {"its row gone, its submission queued", nullptr, item("submit", "pending"), true,
       listed("submitted", 0, "Unknown Assessment", "")},
      {"its row gone, only a lost piece left", nullptr, piece("video_chunks", 0, 99), false,
       listed("sent", 1, "Unknown Assessment", "")},
      {"a damaged record, an answer queued", "{not json", item("answer", "pending"), true, listed("submitted")},
      // Found gone before the uploader tried it: neither at its place nor kept.
      {"received, a piece waiting whose file is gone", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 0, 0, "chunks/att/gone"), true, listed("sent", 1)},
      {"being answered, a piece waiting whose file is gone beside one at its place", kAnswering,
       piece("video_chunks", 0, 0) + piece("audio_chunks", 0, 2, "chunks/att/gone"), true, listed("in_progress", 1)},
      {"received, a piece whose file a sign-out under way has sealed", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 0, 0, "chunks/att/sealed") +
           kept_file("u1", "keeping", "chunks/att/sealed"),
       true, listed("uploading")},
      {"received, an uploaded piece whose file is cleaned up", kHandedIn,
       item("submit", "completed") + piece("video_chunks", 1, 0, "chunks/att/gone"), false, ""},
      // Files the last return could not bring back, counted for the signed-in student only.
      {"received whole, a file still kept", kHandedIn, item("submit", "completed") + kept_file("u1", "kept"), false,
       listed("sent", 0, "Midterm", "asm", 1)},
      {"being answered, files kept and one being brought back", kAnswering,
       item("answer", "pending") + kept_file("u1", "kept") + kept_file("u1", "kept", "chunks/att/q") +
           kept_file("u1", "returning", "baseline_photos/att.jpg"),
       true, listed("in_progress", 0, "Midterm", "asm", 3)},
      {"received whole, a file being kept by a sign-out under way", kHandedIn,
       item("submit", "completed") + kept_file("u1", "keeping"), false, ""},
      {"received whole, a file kept for another student", kHandedIn,
       item("submit", "completed") + kept_file("u2", "kept"), false, ""},
      {"its rows all kept but a file", nullptr, kept_file("u1", "kept"), false,
       listed("sent", 0, "Unknown Assessment", "", 1)},
      // Why they stay: a read that failed says the most, then want of room; a file held for neither waits for
      // a return not made yet, and is never told as a want of room.
      {"received whole, a file kept for want of room", kHandedIn,
       item("submit", "completed") + kept_file("u1", "kept", "attachments/att/old.pdf", "no_room"), false,
       listed("sent", 0, "Midterm", "asm", 1, "no_room")},
      {"received whole, files kept for want of room and with rows that could not come back", kHandedIn,
       item("submit", "completed") + kept_file("u1", "kept", "attachments/att/old.pdf", "no_room") +
           kept_file("u1", "kept", "chunks/att/q"),
       false, listed("sent", 0, "Midterm", "asm", 2, "no_room")},
      {"received whole, files kept for want of room and for a read that failed", kHandedIn,
       item("submit", "completed") + kept_file("u1", "kept", "attachments/att/old.pdf", "no_room") +
           kept_file("u1", "returning", "chunks/att/q", "unreadable"),
       false, listed("sent", 0, "Midterm", "asm", 2, "unreadable")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database and folder for each case, so that no row or file of an earlier one can change
    // the result.
    TempDb db;
    put_attempt(db, c.document);
    std::filesystem::create_directories((db.dir / kPieceFile).parent_path());
    // Must be there before the listing runs: a waiting piece with no file at its place and no kept
    // copy is counted as lost, and the "uploading" cases would fail.
    ASSERT_TRUE(base::write_file(db.dir / kPieceFile, "piece"));
    db.exec(in_folder(c.rows, db.dir.path()));
    {
      // The block gives up the reader before `list_unsent_attempts`, which is handed the database
      // itself and not a connection.
      auto conn = db.db->reader();
      ASSERT_TRUE(conn);
      auto ids = unsent_attempt_ids(**conn);
      ASSERT_TRUE(ids) << ids.error();
      // Counting, rather than looking for the id, also catches an attempt named twice, as one with
      // its creation, start and submission all queued might be.
      EXPECT_EQ(std::ranges::count(*ids, "att"), c.kept ? 1 : 0);
    }
    auto found = list_unsent_attempts(*db.db);
    ASSERT_TRUE(found) << found.error();
    // The entries are joined without a separator, so an empty text means nothing was listed, and a
    // second entry would fail the comparison.
    std::string shown;
    for (const auto& attempt : *found) shown += base::json::dump(to_json(attempt));
    EXPECT_EQ(shown, c.listed);
  }
}

// The signed-in student's own files kept aside, counted by why each stays; nothing of another student's, and
// nothing once the student signed out.
TEST(UnsentWork, KeptAsideCountsTheSignedInStudentsFilesByWhyTheyStay) {
  TempDb db;
  put_attempt(db, R"({"status":"submitted"})");
  // Two files want room, one "kept" and one "returning", and one could not be read. The photo has
  // no reason and so waits for a return. The file still "keeping" and the one of `u2` must not
  // count. The two `kept_files` rows differ in `left_in_place`, and just one of them counts.
  db.exec(kept_file("u1", "kept", "attachments/att/a.pdf", "no_room") +
          kept_file("u1", "returning", "attachments/att/b.pdf", "no_room") +
          kept_file("u1", "kept", "chunks/att/c", "unreadable") + kept_file("u1", "kept", "baseline_photos/att.jpg") +
          kept_file("u1", "keeping", "chunks/att/live") + kept_file("u2", "kept", "attachments/att/d.pdf", "no_room") +
          "INSERT INTO kept_files (owner_id, attempt_id, file_path, left_in_place, kept_at) "
          "VALUES ('u1', 'att', 'chunks/att/e', 0, 1), ('u1', 'att', 'chunks/att/f', 1, 1);");
  auto conn = db.db->reader();
  ASSERT_TRUE(conn);
  auto kept = kept_aside(**conn);
  ASSERT_TRUE(kept) << kept.error();
  // The two not returned are the photo and one `kept_files` row, which makes five in `total()`.
  EXPECT_EQ(*kept, (KeptAside{.no_room = 2, .unreadable = 1, .not_returned = 2}));

  // The id of `u1` stays stored beside this marker, so the count has to heed the marker and not
  // only look for a student's id.
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__signed_out__', '1', 6)");
  // Asked through the same reader as before, which must see the row written since its first
  // answer.
  kept = kept_aside(**conn);
  ASSERT_TRUE(kept) << kept.error();
  // All counts are zero although the kept rows are still there: they are withheld, not deleted.
  EXPECT_EQ(*kept, KeptAside{});
}

}  // namespace
}  // namespace ovaro::db::kept::unsent_work
