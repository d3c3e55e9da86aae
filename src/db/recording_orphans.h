#pragma once
// Chunk files that no chunk row names. A page saves a piece's bytes, then registers the file in a second
// call, and the screen encoder writes its file before the row: a stop of the program between the two
// leaves a file that nothing will ever register or upload, possibly cut short. They are removed before
// any recording starts again.
#include <cstdint>

#include "base/result.h"
#include "db/handle.h"

namespace ovaro::db::recordings {

// Removes every regular file below the data directory's chunks folder that no row of `video_chunks` or
// `audio_chunks` names and that kept work did not leave in place (db/kept/files.h), and answers how many
// went. Symbolic links are neither followed nor removed.
// Runs with the writer connection held, so that no registration can come in between.
Result<std::int64_t> remove_unregistered_chunk_files(DbState& db);

}  // namespace ovaro::db::recordings
