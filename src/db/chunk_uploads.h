#pragma once
// The recording pieces as their upload sees them: the pending rows both upload passes pick, the marks
// that settle an upload, the counts of the upload status, and the resets that send pieces again. A table
// is named by table_of(kind); any other name reads as the video table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::chunk_uploads {

// The retry count that marks a piece whose file is gone: never picked again, never retried by hand.
inline constexpr std::int64_t kLostRetryCount = 99;

struct ChunkRow {
  std::string attempt_id;
  std::string chunk_type;  // video rows: the column ("video" when it is not text); audio rows: "audio"
  std::optional<std::string> file_path;
  std::int64_t id = 0;
  std::int64_t chunk_index = 0;
  bool is_silent = false;  // audio rows only
  // The digest of the file kept when the piece was registered; none when none was given.
  std::optional<std::string> sha256 = std::nullopt;
};

// "audio_chunks" for the kind "audio", "video_chunks" for anything else.
std::string_view table_of(std::string_view kind);

// Pending rows (not uploaded, fewer than 5 tries): of one attempt by chunk index, or of all attempts
// oldest first. Without `include_unsynced`, attempts the service may not know yet (a create_attempt or
// start_attempt item still queued) are left out.
Result<std::vector<ChunkRow>> query_pending_video(sql::Connection& conn, const std::optional<std::string>& attempt_id,
                                                  std::int64_t limit, bool include_unsynced);
Result<std::vector<ChunkRow>> query_pending_audio(sql::Connection& conn, const std::optional<std::string>& attempt_id,
                                                  std::int64_t limit, bool include_unsynced);

Result<std::int64_t> mark_uploaded(sql::Connection& conn, std::string_view table, std::int64_t id, std::int64_t now_ms);
// One more failed try; a failure is dropped.
void bump_retry(sql::Connection& conn, std::string_view table, std::int64_t id);
// Whether the row is marked uploaded; none when it cannot be read.
std::optional<bool> is_uploaded(sql::Connection& conn, std::string_view table, std::int64_t id);
// The row's file is gone: it is never picked again.
void mark_lost(sql::Connection& conn, std::string_view table, std::int64_t id);

struct ChunkCounts {
  std::uint32_t total = 0;
  std::uint32_t uploaded = 0;
  std::uint32_t pending = 0;
  std::uint32_t failed = 0;  // not uploaded after 5 tries or more, lost files included
};
Result<ChunkCounts> count_chunks(sql::Connection& conn, std::string_view table, std::string_view attempt_id);

// Pieces of the attempt in `table` not uploaded with tries left; 0 when they cannot be counted.
std::uint32_t unsent_with_tries_left(sql::Connection& conn, std::string_view table, std::string_view attempt_id);
// Pieces of every attempt, in both tables, not uploaded and not lost; 0 for a table that cannot be counted.
std::uint64_t waiting_to_upload(sql::Connection& conn);
// Whether either table holds any piece at all: waiting, given up, lost, or sent and not yet given back.
Result<bool> any_piece(sql::Connection& conn);
// Those of them that ran out of tries: the upload worker leaves them until they are given their tries back.
std::uint64_t given_up(sql::Connection& conn);
// Pieces that ran out of tries (but are not lost) get their tries back.
void retry_given_up(DbState& db);

// The pieces of the attempt of that type ("audio", or a video type such as "screen" or "camera").
Result<std::int64_t> count_of_type(sql::Connection& conn, std::string_view attempt_id, std::string_view type);
// The stored file path of the attempt's piece of that type and index; none when there is no such row.
std::optional<std::string> file_path_of(sql::Connection& conn, std::string_view attempt_id, std::string_view type,
                                        std::int64_t chunk_index);
// The piece goes back to not uploaded with its tries cleared, to be sent again.
void reset_for_upload(sql::Connection& conn, std::string_view attempt_id, std::string_view type,
                      std::int64_t chunk_index);

}  // namespace ovaro::db::chunk_uploads
