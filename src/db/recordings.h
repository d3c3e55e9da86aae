#pragma once
// The recording store: the chunk files that the pages hand over, the rows of `video_chunks` and
// `audio_chunks` that register every chunk file for the upload, the pages' recording sessions, and
// the statistics and clean-up of an attempt's recording data.
//
// A chunk row is pending while `uploaded` is 0 and `retry_count` below 5, failed from 5 tries on,
// lost at 99 (its file was gone), uploaded once `uploaded` is 1. The per-attempt lists and counts take
// every row not uploaded; the lists over all attempts take only the pending ones.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "db/handle.h"
#include "platform/shell.h"

namespace ovaro::db::recordings {

inline constexpr std::string_view kChunksDir = "chunks";
inline constexpr std::string_view kTestRecordingsDir = "test_recordings";
// The folders below the data directory whose files the pages may name.
inline constexpr std::initializer_list<std::string_view> kRecordingFolders = {kChunksDir, kTestRecordingsDir};
inline constexpr std::int64_t kDefaultListLimit = 50;

// The largest chunk index a recorder can hand over. The pages count their pieces in a JavaScript number,
// which steps by one only up to 2^53 - 1: a larger index came from no recorder (one of 2^63 - 1 named a
// file "camera_9223372036854775807.webm"). Every index up to it is taken, since the piece names grow past
// their six padded digits (index 1234567 is "_1234567.webm"), and a recorder's counter does not restart
// with its session: a new session goes on from the highest index an earlier one of its type reached.
inline constexpr std::int64_t kMaxChunkIndex = (std::int64_t{1} << 53) - 1;

// Paths that the pages pass in (and paths stored in chunk rows) must be spelled below the data
// directory's "chunks" or "test_recordings" folder and pass through no symbolic link on the way:
// "path outside data directory" otherwise. Files are then read and deleted through the same walk.
Status check_recording_path(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// --- chunk files and registration -------------------------------------------------------------

struct SavedBlob {
  std::string file_path;
  std::string sha256;
};
base::json::Ordered to_json(const SavedBlob& blob);

// "<chunk type>_<index padded to six characters>.webm"
std::string chunk_blob_name(std::string_view chunk_type, std::int64_t chunk_index);

// Writes the decoded bytes to chunks/<attempt id>/<chunk type>/<name> under the application data
// directory; no row is written. The index is never negative: the command's arguments refuse one.
Result<SavedBlob> save_chunk_blob(platform::App& app, std::string_view attempt_id, std::string_view chunk_type,
                                  std::int64_t chunk_index, std::string_view data_base64);
// The chunk writer itself: the same file from the bytes as they are, as the pages post them on the app's
// scheme, so that a piece of half a megabyte is not turned into Base64 and back on the way.
Result<SavedBlob> save_chunk_bytes(platform::App& app, std::string_view attempt_id, std::string_view chunk_type,
                                   std::int64_t chunk_index, std::string_view bytes);
// The file's bytes in standard Base64, for a piece of the signed-in student only: one the current sign-in saved
// (`saved_by_this_sign_in`, which the caller knows: see app/saved_pieces.h) or one a row of `video_chunks` or
// `audio_chunks` names by that very path. Any other file (one an earlier student left behind, a piece another
// sign-in saved and did not register, the screen test's clip) answers "read <path>: " and kNotTheStudents. Reader
// connection.
inline constexpr std::string_view kNotTheStudents = "no piece of the signed-in student is stored there";
Result<std::string> read_chunk_blob(DbState& db, const std::string& file_path, bool saved_by_this_sign_in = false);

// The page's registration of a piece. Its path lies below its attempt's own folder ("chunks/<attempt id>/"), and
// the attempt is not another student's (work of it kept or lost on this computer for a student other than the one
// the database holds). Errors: "invalid id: attemptId", "path outside data directory", "add_video_chunk: " followed
// by kNotItsAttempt, kNotTheStudentsAttempt or the engine's text.
inline constexpr std::string_view kNotItsAttempt = "the file is not in its attempt's folder";
inline constexpr std::string_view kNotTheStudentsAttempt = "the attempt is not the signed-in student's";
Result<std::int64_t> add_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                     const std::string& chunk_type, const std::optional<std::string>& sha256);
// The registration of a piece this program wrote itself, whose path it made; answers the row id. Errors
// are the engine's text.
Result<std::int64_t> insert_video_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                        std::int64_t chunk_index, const std::string& file_path, std::int64_t size,
                                        const std::string& chunk_type, const std::optional<std::string>& sha256);
// As add_video_chunk; a silent piece has no file ("add_audio_chunk: " on the errors).
Result<std::int64_t> add_audio_chunk(DbState& db, const std::string& attempt_id, std::int64_t session_id,
                                     std::int64_t chunk_index, const std::optional<std::string>& file_path,
                                     std::int64_t size, bool is_silent, std::int64_t duration,
                                     const std::optional<std::string>& sha256);

// --- recording sessions -------------------------------------------------------------------------

Result<std::int64_t> create_recording_session(DbState& db, const std::string& attempt_id,
                                              const std::string& session_type);
// The session's JSON text, none when no session has the id.
Result<std::optional<std::string>> get_recording_session(DbState& db, std::int64_t session_id);
// Sets the columns of the keys that `update_json` holds; a key can set a value but never NULL.
Status update_recording_session(DbState& db, std::int64_t session_id, std::string_view update_json);
Result<std::string> get_sessions_for_attempt(DbState& db, const std::string& attempt_id);
// The newest session of that attempt and type still "recording"; any failure but a poisoned lock is none.
Result<std::optional<std::string>> get_active_session(DbState& db, const std::string& attempt_id,
                                                      const std::string& session_type);

// --- chunk queries and marks (answers are JSON array texts) --------------------------------------

Result<std::string> get_pending_chunks(DbState& db, const std::string& attempt_id);
Result<std::string> get_chunks_for_upload(DbState& db, const std::string& attempt_id, std::int64_t limit);
Result<std::string> get_audio_chunks_for_upload(DbState& db, const std::string& attempt_id, std::int64_t limit);
Result<std::string> get_all_pending_video_chunks(DbState& db, std::int64_t limit);
Result<std::string> get_all_pending_audio_chunks(DbState& db, std::int64_t limit);
Result<std::int64_t> count_pending_video_chunks(DbState& db, const std::string& attempt_id);
Result<std::int64_t> count_pending_audio_chunks(DbState& db, const std::string& attempt_id);
Status mark_chunk_uploaded(DbState& db, std::int64_t chunk_id);
Status mark_audio_chunk_uploaded(DbState& db, std::int64_t chunk_id);
Status increment_chunk_retry(DbState& db, std::int64_t chunk_id);
Status increment_audio_chunk_retry(DbState& db, std::int64_t chunk_id);

// Rows read with the column lists of the queries above; a column of another kind than its JSON form
// allows fails the row.
Result<base::json::Json> video_chunk_row_to_json(const sql::Statement& row);
Result<base::json::Json> audio_chunk_row_to_json(const sql::Statement& row);
Result<base::json::Json> recording_session_row_to_json(const sql::Statement& row);

// --- statistics and clean-up ---------------------------------------------------------------------

// {"totalAudioChunks","totalVideoChunks","uploadedAudioChunks","uploadedVideoChunks"}; a failed count is 0.
Result<std::string> get_recording_stats(DbState& db, const std::string& attempt_id);
// Files and rows of the attempt's uploaded chunks.
Status cleanup_uploaded_chunks(DbState& db, const std::string& attempt_id);
// Every chunk file and row of the attempt, and its sessions.
Status cleanup_recording_data(DbState& db, const std::string& attempt_id);

// The attempts whose recording the service has in full and whose submission it received: every piece
// marked uploaded, the latest submission marked received, no submit item and no item of the proctoring
// session left in the queue, and a record (if any) that says the attempt was handed in.
Result<std::vector<std::string>> fully_sent_recordings(DbState& db);
// `cleanup_uploaded_chunks` for each of `fully_sent_recordings`; answers how many attempts gave their space
// back. The writer is taken for the choice and again for each attempt's clean-up.
Result<std::size_t> release_sent_recordings(DbState& db);

}  // namespace ovaro::db::recordings
