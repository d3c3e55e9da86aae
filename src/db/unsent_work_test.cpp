/*
 * Checks one table of situations against both answers of the module: the ids a sign-out keeps and
 * the JSON the pages are given. Each case is a stored attempt document plus SQL inserts for the
 * queue, recording pieces and attachments, all for the single attempt `att`. Both functions run on
 * the same database, because they read the same rows but choose differently: lost pieces alone put
 * an attempt in the list but not among the ids.
 */
#include "db/unsent_work.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/temp_db.h"

namespace ovaro::db::unsent_work {
namespace {

using testing::TempDb;

// The attempt `att` of the assessment "Midterm", with `document` as its stored record (none: no row).
void put_attempt(TempDb& db, const char* document) {
  // Stored even when the attempt has no row. The title is reached only through the attempt's
  // assessment_id, so without that row the list still falls back to "Unknown Assessment".
  db.exec(R"(INSERT INTO assessments (id, data) VALUES ('asm', '{"title":"Midterm"}'))");
  if (document)
    db.exec(std::string("INSERT INTO attempts (id, assessment_id, data) VALUES ('att', 'asm', '") + document + "')");
}

// Answers SQL text with its closing semicolon, so that a case can add several rows by joining
// strings.
std::string item(const char* kind, const char* status) {
  return std::string("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES ('att', '") +
         kind + "', '{}', 1, '" + status + "');";
}

// A piece of the attempt's recording: uploaded or not, after `tries` tries (99 marks a piece whose file is
// gone for good).
std::string piece(const char* table, int uploaded, int tries) {
  // The audio insert names no chunk_type, so the column and its value are left out together;
  // dropping just one would leave the two lists unequal.
  const bool audio = std::string(table) == "audio_chunks";
  return std::string("INSERT INTO ") + table + " (attempt_id, session_id, chunk_index, file_path, size, " +
         (audio ? "" : "chunk_type, ") + "created_at, uploaded, retry_count) VALUES ('att', 1, 0, 'chunks/att/p', 5, " +
         (audio ? "" : "'screen', ") + "1, " + std::to_string(uploaded) + ", " + std::to_string(tries) + ");";
}

const std::string kUnsentAttachment =
    "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded) "
    "VALUES ('q3', 'att', 'attachments/att/cell.pdf', 'h', '{}', 0);";

// Spells out the keys in the order to_json puts them, because the dumped text is compared whole.
std::string listed(const char* state, int lost = 0, const char* title = "Midterm", const char* assessment = "asm") {
  return std::string(R"({"attempt_id":"att","assessment_id":")") + assessment + R"(","title":")" + title +
         R"(","state":")" + state + R"(","lost_pieces":)" + std::to_string(lost) + "}";
}

TEST(UnsentWork, EachAttemptIsKeptAndNamedByWhatTheServiceStillLacks) {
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
  // Some cases traced: an activity report is not among the queue kinds that count, so an attempt
  // being answered stays at "in_progress_received". A piece with 5 tries is still below the lost
  // limit and counts as an upload; one with 99 does not. The damaged document yields no status,
  // which stands for handed in, so its queued answer makes it "submitted", while the title still
  // comes from the assessment.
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
  };
  for (const auto& c : cases) {
    // The cases share the same checks, so the trace tells which one failed.
    SCOPED_TRACE(c.what);
    // A new database per case: they insert the same ids, and rows left by one would change the
    // result of the next.
    TempDb db;
    put_attempt(db, c.document);
    db.exec(c.rows);
    {
      // The inner block gives this reader back before list_unsent_attempts asks the database for
      // its own.
      auto conn = db.db->reader();
      ASSERT_TRUE(conn);
      auto ids = unsent_attempt_ids(**conn);
      ASSERT_TRUE(ids) << ids.error();
      // Counted and not just searched for, so that a join repeating the attempt would fail too.
      EXPECT_EQ(std::ranges::count(*ids, "att"), c.kept ? 1 : 0);
    }
    auto found = list_unsent_attempts(*db.db);
    ASSERT_TRUE(found) << found.error();
    std::string shown;
    // Joined with nothing between, so no attempt gives "" and a second or repeated one gives extra
    // text that cannot match.
    for (const auto& attempt : *found) shown += base::json::dump(to_json(attempt));
    EXPECT_EQ(shown, c.listed);
  }
}

}  // namespace
}  // namespace ovaro::db::unsent_work
