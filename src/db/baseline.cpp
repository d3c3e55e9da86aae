/*
 * Stores an attempt's baseline photo as a file plus a table row, and later turns that pair into an
 * upload item. Saving decodes the photo, writes the file and then registers it with synced = 0;
 * queueing looks up such a row, reads the file back and inserts its content into sync_queue. The
 * reader and writer connections are held only around the database work, not during file access.
 * The row is written after the file, so a row is not registered for a photo whose write failed.
 */
#include "db/baseline.h"

#include "base/base64.h"
#include "base/confined.h"
#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/ids.h"

namespace ovaro::db::baseline {
namespace {

namespace fs = std::filesystem;

// The stored file path of the attempt's photo when it has not been sent; none when there is none or the
// lookup fails (the caller then has nothing to queue).
Result<std::optional<std::string>> waiting_photo(DbState& db, std::string_view attempt_id) {
  // Only a failure to get the reader is passed on as an error. A failed prepare, bind or step
  // reads as "no photo waits", so a missing table makes the enqueue call answer false.
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT file_path FROM baseline_photos WHERE attempt_id = ?1 AND synced = 0");
  if (!stmt || !stmt->bind(1, attempt_id)) return std::optional<std::string>();
  auto row = stmt->step();
  if (!row || !*row) return std::optional<std::string>();
  return stmt->text(0);
}

}  // namespace

Status save_baseline_photo(DbState& db, std::string_view attempt_id, std::string_view photo_base64,
                           std::string_view calibration_json) {
  // The id becomes a file name: one that could point elsewhere is refused before anything is written.
  if (auto valid = validate_path_id("attemptId", attempt_id); !valid) return valid;
  // The folder is made before the photo is decoded, so bad Base64 leaves an empty folder behind
  // but no file.
  auto dir = base::confined::Folder::make(db.data_dir(), kPhotoDir, base::ErrorText::Plain);
  if (!dir) return base::confined::step_failed("create baseline dir", dir.error());
  const std::string name = std::string(attempt_id) + ".jpg";
  const fs::path path = dir->path() / name;
  auto photo = base::base64_decode(photo_base64);
  if (!photo) return fail("decode base64", photo.error());
  if (auto written = dir->write(name, *photo, base::ErrorText::Plain); !written) {
    return base::confined::step_failed("write baseline photo", written.error());
  }

  const std::string path_text = base::utf8_lossy(path.native());
  {
    // The writer is taken only once the file is on disk, and the block releases it before the log
    // line. If the lock or the insert fails, the photo just written stays.
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    // OR REPLACE removes the attempt's old row and inserts a new one, so the row id changes and
    // synced returns to 0: a retaken photo waits for upload again even if the earlier one was
    // sent. The size is that of the decoded bytes, not of the Base64 text.
    auto saved = (*conn)->execute(
        "INSERT OR REPLACE INTO baseline_photos (attempt_id, file_path, calibration_json, photo_size, timestamp, synced) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
        attempt_id, path_text, calibration_json, static_cast<std::int64_t>(photo->size()), now_ms());
    if (!saved) return fail("save_baseline_photo", saved.error());
  }
  base::out_line("Baseline", "Saved photo for attempt " + std::string(attempt_id) + " (" +
                                 std::to_string(photo->size()) + " bytes) at " + path_text +
                                 " — upload deferred until exam start");
  return {};
}

Result<std::optional<std::string>> get_baseline_calibration(DbState& db, std::string_view attempt_id) {
  auto conn = db.reader();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT calibration_json FROM baseline_photos WHERE attempt_id = ?1");
  if (!stmt) return fail("get_baseline_calibration", stmt.error());
  if (auto bound = stmt->bind(1, attempt_id); !bound) return fail("get_baseline_calibration", bound.error());
  auto row = stmt->step();
  if (!row) return fail("get_baseline_calibration", row.error());
  if (!*row) return std::optional<std::string>();
  auto calibration = stmt->text(0);
  // SQLite does not force a column's declared type, so a row can hold something other than text.
  // That is reported as an error, to keep it apart from the empty answer for an attempt without a
  // row.
  if (!calibration) return fail("get_baseline_calibration", "calibration_json is not text");
  return calibration;
}

Result<bool> enqueue_baseline_photo_upload(DbState& db, std::string_view attempt_id) {
  auto waiting = waiting_photo(db, attempt_id);  // the reader is released before the file is read
  if (!waiting) return fail(waiting.error());
  const std::optional<std::string>& path = *waiting;
  if (!path) {
    base::out_line("Baseline", "No pending baseline photo to upload for attempt " + std::string(attempt_id));
    return false;
  }
  // The path comes from the database, so the read is confined to the photo folder under the data
  // directory. A row whose file is gone ends here with an error and nothing is queued.
  auto photo = base::confined::read(db.data_dir(), *path, {kPhotoDir}, base::ErrorText::Plain);
  if (!photo) return base::confined::step_failed("read baseline photo " + *path, photo.error());

  base::json::Ordered item = base::json::Ordered::object();
  item["attemptId"] = std::string(attempt_id);
  // The item carries the photo itself, encoded again from the bytes on disk, and not a path to it.
  item["photoBase64"] = base::base64_encode(*photo);
  {
    auto conn = db.writer();
    if (!conn) return fail(conn.error());
    // Only the queue is written here; the photo's row keeps synced = 0. That is why a second call
    // finds the same photo and queues it again.
    auto queued = (*conn)->execute(
        "INSERT INTO sync_queue (attempt_id, queue_type, data, status, timestamp) "
        "VALUES (?1, 'baseline_photo', ?2, 'pending', ?3)",
        attempt_id, base::json::dump(item), now_ms());
    if (!queued) return fail("enqueue_baseline_photo_upload: queue_baseline_photo_sync", queued.error());
  }
  base::out_line("Baseline", "Queued baseline photo sync for attempt " + std::string(attempt_id));
  base::out_line("Baseline", "Queued deferred upload for attempt " + std::string(attempt_id) + " (" +
                                 std::to_string(photo->size()) + " bytes)");
  return true;
}

}  // namespace ovaro::db::baseline
