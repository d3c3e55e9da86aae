#include "db/schema.h"

#include <optional>
#include <string>

namespace ovaro::db {
namespace {

constexpr std::string_view kManifestTokens = R"SQL(
CREATE TABLE IF NOT EXISTS manifest_tokens (
  attempt_id TEXT NOT NULL,
  type TEXT NOT NULL,
  manifest_id TEXT NOT NULL,
  token TEXT,
  total_chunks INTEGER,
  received INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (attempt_id, type)
);
)SQL";

constexpr std::string_view kNotificationLog = R"SQL(
CREATE TABLE IF NOT EXISTS notification_log (
  entity_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  last_fired_at INTEGER NOT NULL,
  PRIMARY KEY (entity_id, event_type)
);
)SQL";

// The two tables whose key grew from the question alone to (question, attempt): a new file creates them
// with these columns, and the migration of an earlier file copies its rows into a table of the same.
constexpr std::string_view kAnswersColumns = R"SQL(
  question_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  data TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (question_id, attempt_id)
)SQL";

constexpr std::string_view kAttachmentsColumns = R"SQL(
  question_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  metadata TEXT NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0,
  uploaded_at INTEGER,
  PRIMARY KEY (question_id, attempt_id)
)SQL";

constexpr std::string_view kAnswersIndex = "CREATE INDEX IF NOT EXISTS idx_answers_attempt ON answers(attempt_id);\n";

std::string create_table(std::string_view name, std::string_view columns) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(name) + " (" + std::string(columns) + ");\n";
}

// Tables as a new file has them (with answers and attachments above), apart from the columns that later
// steps add to `submissions` and `assessments` (those steps must find them missing on files of the first
// release).
constexpr std::string_view kCreationBatch = R"SQL(
CREATE TABLE IF NOT EXISTS attempts (
  id TEXT PRIMARY KEY,
  assessment_id TEXT,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS submissions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  submission_number INTEGER NOT NULL,
  grade_id TEXT,
  submitted_at INTEGER NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_submissions_attempt ON submissions(attempt_id);
CREATE TABLE IF NOT EXISTS flags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  question_id TEXT NOT NULL,
  UNIQUE(attempt_id, question_id)
);
CREATE TABLE IF NOT EXISTS activity_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  metadata TEXT,
  timestamp INTEGER NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_activity_attempt ON activity_events(attempt_id);
CREATE TABLE IF NOT EXISTS permission_states (
  attempt_id TEXT PRIMARY KEY,
  state TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS recording_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  session_type TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  stopped_at INTEGER,
  current_chunk_index INTEGER NOT NULL DEFAULT 0,
  total_chunks INTEGER NOT NULL DEFAULT 0,
  total_size INTEGER NOT NULL DEFAULT 0,
  error_message TEXT
);
CREATE TABLE IF NOT EXISTS video_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  session_id INTEGER NOT NULL,
  chunk_index INTEGER NOT NULL,
  file_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  chunk_type TEXT NOT NULL,
  sha256 TEXT,
  created_at INTEGER NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0,
  uploaded_at INTEGER,
  upload_error TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS audio_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  session_id INTEGER NOT NULL,
  chunk_index INTEGER NOT NULL,
  file_path TEXT,
  size INTEGER NOT NULL,
  is_silent INTEGER NOT NULL DEFAULT 0,
  duration INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT,
  created_at INTEGER NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0,
  uploaded_at INTEGER,
  upload_error TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  queue_type TEXT NOT NULL,
  data TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  retries INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending',
  last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_sq_status ON sync_queue(status, timestamp);
CREATE INDEX IF NOT EXISTS idx_sq_attempt ON sync_queue(attempt_id);
CREATE TABLE IF NOT EXISTS assessments (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  server_updated_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS data_cache (
  cache_key TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
);
)SQL";

// Rows without an attempt move to the attempt 'unknown'.
constexpr std::string_view kAnswersCopy = R"SQL(
INSERT OR IGNORE INTO answers_v1 (question_id, attempt_id, data, timestamp, synced)
  SELECT question_id, COALESCE(attempt_id, 'unknown'), data, timestamp, synced FROM answers;
DROP TABLE answers;
ALTER TABLE answers_v1 RENAME TO answers;
)SQL";

constexpr std::string_view kAttachmentsCopy = R"SQL(
INSERT OR IGNORE INTO attachments_v1 (question_id, attempt_id, file_path, file_hash, metadata, uploaded, uploaded_at)
  SELECT question_id, COALESCE(attempt_id, 'unknown'), file_path, file_hash, metadata, uploaded, uploaded_at
  FROM attachments;
DROP TABLE attachments;
ALTER TABLE attachments_v1 RENAME TO attachments;
)SQL";

// Flags of the earliest layout (without a question column) cannot be mapped and are dropped.
constexpr std::string_view kFlagsRebuild = R"SQL(
DROP TABLE IF EXISTS flags_legacy;
ALTER TABLE flags RENAME TO flags_legacy;
CREATE TABLE IF NOT EXISTS flags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  question_id TEXT NOT NULL,
  UNIQUE(attempt_id, question_id)
);
DROP TABLE flags_legacy;
)SQL";

constexpr std::string_view kAttemptLimitBackfill = R"SQL(
UPDATE assessments
SET max_attempts = COALESCE(json_extract(data, '$.attempts'), json_extract(data, '$.max_attempts'), 1)
WHERE max_attempts = 1;
)SQL";

constexpr std::string_view kSubmissionCountBackfill = R"SQL(
UPDATE assessments
SET submissions_count = MAX(submissions_count,
  COALESCE((SELECT COUNT(*) FROM submissions s WHERE s.assessment_id = assessments.id), 0));
)SQL";

constexpr std::string_view kEnvironmentSnapshots = R"SQL(
CREATE TABLE IF NOT EXISTS environment_snapshots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  timestamp INTEGER NOT NULL,
  wifi_json TEXT NOT NULL,
  ble_json TEXT NOT NULL,
  hmac TEXT NOT NULL,
  prev_hmac TEXT NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0,
  UNIQUE(attempt_id, sequence)
);
CREATE INDEX IF NOT EXISTS idx_envsnap_attempt ON environment_snapshots(attempt_id, sequence);
)SQL";

constexpr std::string_view kBaselinePhotos = R"SQL(
CREATE TABLE IF NOT EXISTS baseline_photos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attempt_id TEXT NOT NULL UNIQUE,
  file_path TEXT NOT NULL,
  calibration_json TEXT NOT NULL,
  photo_size INTEGER NOT NULL,
  timestamp INTEGER NOT NULL,
  synced INTEGER NOT NULL DEFAULT 0
);
)SQL";

constexpr std::string_view kDeviceProfile = R"SQL(
CREATE TABLE IF NOT EXISTS device_profile (
  id INTEGER PRIMARY KEY,
  data TEXT NOT NULL,
  profiled_at INTEGER NOT NULL
);
)SQL";

// The screen share's grant of the computer's desktop (its restore token): not the student's, so it
// outlives sign-outs and the student chooses the screen once per computer.
constexpr std::string_view kScreenShareGrant = R"SQL(
CREATE TABLE IF NOT EXISTS screen_share_grant (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  token TEXT NOT NULL,
  saved_at INTEGER NOT NULL
);
)SQL";

// Work a student has not yet sent (an attempt in progress, a submission the service has not received),
// set aside at sign-out under its student's id: each row as a JSON object of its columns, by the table
// it came from. It is no table of the signed-in student's, so nothing reads or sends it until its
// student signs in again and the rows go back where they came from.
constexpr std::string_view kKeptWork = R"SQL(
CREATE TABLE IF NOT EXISTS kept_work (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  source_table TEXT NOT NULL,
  row_json TEXT NOT NULL,
  kept_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_kept_work_owner ON kept_work(owner_id, source_table);
)SQL";

// The files of kept work (db/kept/files.h), by their student and their place below the data directory:
// each file's bytes in pieces, or, for a file that could not be read, a record that it was left where it
// is.
constexpr std::string_view kKeptFiles = R"SQL(
CREATE TABLE IF NOT EXISTS kept_files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  left_in_place INTEGER NOT NULL DEFAULT 0,
  kept_at INTEGER NOT NULL,
  UNIQUE(owner_id, file_path)
);
CREATE TABLE IF NOT EXISTS kept_file_pieces (
  file_id INTEGER NOT NULL,
  piece INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY (file_id, piece)
);
)SQL";

// The files of kept work sealed in the kept folder (db/kept/store.h): each one's place, the folder below the
// data directory its live file is in while it is kept, its sealed name, key and nonce (hexadecimal), its size
// and the state of its keeping or return. Two rows may name one place while a newer copy is being kept.
constexpr std::string_view kKeptSealedFiles = R"SQL(
CREATE TABLE IF NOT EXISTS kept_sealed_files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  below TEXT NOT NULL DEFAULT '',
  sealed_name TEXT NOT NULL UNIQUE,
  file_key TEXT NOT NULL,
  nonce TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL CHECK (state IN ('keeping', 'kept', 'returning')),
  kept_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_kept_sealed_files_owner ON kept_sealed_files(owner_id, file_path);
)SQL";

// Where each sealed copy lies and what its row knows of it: the kept folder the copy is in (a folder the program
// could not use for new copies keeps the copies it holds, and new ones go to another), whether the copy is the
// file as it was (moved there by a rename, since it could not be read to be sealed), and why a file stays kept
// ("no_room", or "unreadable" for a look or a read that failed for a moment). The kept folders' identities (the
// device and inode of each folder the program made or has opened a copy in), so that a folder mounted or moved
// into its place is never taken for it. The files settled as lost (their copy proved gone or damaged, their live
// file gone too), by their student, to be told.
constexpr std::string_view kKeptSealedPlaces = R"SQL(
ALTER TABLE kept_sealed_files ADD COLUMN folder TEXT NOT NULL DEFAULT 'kept';
ALTER TABLE kept_sealed_files ADD COLUMN plain INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kept_sealed_files ADD COLUMN held_because TEXT;
CREATE TABLE IF NOT EXISTS kept_folders (
  name TEXT PRIMARY KEY,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS kept_lost (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id TEXT NOT NULL,
  attempt_id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  cause TEXT NOT NULL,
  lost_at INTEGER NOT NULL
);
)SQL";

// A kept copy found missing from the program's own kept folder is lost only once a later change of student finds it
// missing still: the number of changes of student that had committed when it was first found missing, and how many
// have committed so far.
constexpr std::string_view kKeptMissing = R"SQL(
ALTER TABLE kept_sealed_files ADD COLUMN missing_since INTEGER;
CREATE TABLE IF NOT EXISTS kept_changes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  number INTEGER NOT NULL
);
)SQL";

// Rich-text images kept for reading offline (db/kept/assets.h): the asset command's answer for each key.
constexpr std::string_view kKeptAssets = R"SQL(
CREATE TABLE IF NOT EXISTS kept_assets (
  asset_key TEXT PRIMARY KEY,
  answer TEXT NOT NULL,
  kept_at INTEGER NOT NULL
);
)SQL";

// A multi-statement migration either happens whole or not at all, so a failure half-way never leaves a
// renamed or half-copied table behind.
Status run_atomically(sql::Connection& conn, std::string_view batch) {
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  if (auto ok = conn.exec(batch); !ok) return ok;
  return tx->commit();
}

// None when the table cannot be inspected.
std::optional<bool> has_column(sql::Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return std::nullopt;
  for (auto row = stmt->step(); row && *row; row = stmt->step())
    if (stmt->text(1) == column) return true;
  return false;
}

bool needs_key_migration(sql::Connection& conn, std::string_view table) {
  return migrate_schema_v1::table_exists(conn, table) && migrate_schema_v1::pk_column_count(conn, table) < 2;
}

}  // namespace

namespace migrate_schema_v1 {

bool table_exists(sql::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt || !stmt->bind(1, table)) return false;
  auto row = stmt->step();
  return row && *row && stmt->int64(0) > 0;
}

std::int64_t pk_column_count(sql::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return 0;
  std::int64_t count = 0;
  for (auto row = stmt->step(); row && *row; row = stmt->step())
    if (stmt->int64(5) > 0) ++count;
  return count;
}

}  // namespace migrate_schema_v1

Status migrate_schema(sql::Connection& conn) {
  // The last two tables of the creation batch are also created again by later steps, from the same text.
  std::string creation_batch = create_table("answers", kAnswersColumns) + std::string(kAnswersIndex) +
                               create_table("attachments", kAttachmentsColumns) + std::string(kCreationBatch) +
                               std::string(kManifestTokens) + std::string(kNotificationLog);
  if (auto created = conn.exec(creation_batch); !created) return fail("create_schema", created.error());

  // Every later step may find its change already in place; its failure is expected and ignored.
  auto attempt = [&conn](std::string_view sql) { (void)conn.exec(sql); };
  attempt(kNotificationLog);
  attempt("ALTER TABLE assessments ADD COLUMN server_updated_at INTEGER NOT NULL DEFAULT 0;");
  // Earlier releases keyed answers and attachments by question alone; the first row read wins where two
  // meet on the new key.
  bool answers_ok = !needs_key_migration(conn, "answers") ||
                    run_atomically(conn, create_table("answers_v1", kAnswersColumns) + std::string(kAnswersCopy) +
                                             std::string(kAnswersIndex));
  if (answers_ok && needs_key_migration(conn, "attachments"))
    (void)run_atomically(conn, create_table("attachments_v1", kAttachmentsColumns) + std::string(kAttachmentsCopy));
  attempt("ALTER TABLE assessments ADD COLUMN max_attempts INTEGER NOT NULL DEFAULT 1;");
  attempt("ALTER TABLE assessments ADD COLUMN submissions_count INTEGER NOT NULL DEFAULT 0;");
  attempt("ALTER TABLE submissions ADD COLUMN assessment_id TEXT;");
  attempt(
      "UPDATE submissions SET assessment_id = (SELECT a.assessment_id FROM attempts a WHERE a.id = "
      "submissions.attempt_id) WHERE assessment_id IS NULL;");
  attempt(kAttemptLimitBackfill);
  attempt(kSubmissionCountBackfill);
  attempt("CREATE INDEX IF NOT EXISTS idx_submissions_assessment ON submissions(assessment_id);");
  attempt("ALTER TABLE video_chunks ADD COLUMN sha256 TEXT;");
  if (has_column(conn, "flags", "question_id") != true) (void)run_atomically(conn, kFlagsRebuild);
  attempt("ALTER TABLE audio_chunks ADD COLUMN sha256 TEXT;");
  // When the sync worker last tried an item (the pages show it beside a submission still being sent).
  attempt("ALTER TABLE sync_queue ADD COLUMN last_tried_at INTEGER;");
  attempt(kManifestTokens);
  attempt(kEnvironmentSnapshots);
  attempt(kBaselinePhotos);
  attempt(kDeviceProfile);
  attempt(kScreenShareGrant);
  attempt(kKeptWork);
  attempt(kKeptAssets);
  attempt(kKeptFiles);
  attempt(kKeptSealedFiles);
  if (has_column(conn, "kept_sealed_files", "folder") == false) (void)run_atomically(conn, kKeptSealedPlaces);
  if (has_column(conn, "kept_sealed_files", "missing_since") == false) (void)run_atomically(conn, kKeptMissing);
  return {};
}

}  // namespace ovaro::db
