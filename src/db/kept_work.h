#pragma once
// Work a student has not yet sent, kept through a sign-out and another student's sign-in: the rows of
// its attempts move from the student's tables into `kept_work` under the student's id, and their files
// (attachments, recording pieces, the set-up photo) into the data directory's `kept_work` folder. Nothing
// reads or sends from there, so no command or worker of another student's sign-in can reach them; when
// their student signs in again, rows and files go back where they were and are resumed or sent as if
// the student had never left.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite.h"

namespace ovaro::db::kept_work {

inline constexpr std::string_view kKeptFolder = "kept_work";

// Inside the caller's transaction: copies every row of the attempts `attempt_ids` (and the assessment
// each one answers, and the page's cached entries named after it) into `kept_work` under `owner_id`.
// The rows stay in their tables until the caller empties them.
Status set_aside(sql::Connection& conn, std::string_view owner_id, const std::vector<std::string>& attempt_ids);

// Inside the caller's transaction: puts the rows kept for `owner_id` back into their tables (a row whose
// key is taken already stays out) and forgets them. Answers the ids of the attempts brought back.
Result<std::vector<std::string>> bring_back(sql::Connection& conn, std::string_view owner_id);

// The attempts' folders and files, moved between their places in the data directory and the same
// places below `kept_work`. Links are never followed; what cannot be moved is logged and left.
void move_files_aside(const std::filesystem::path& data_dir, const std::vector<std::string>& attempt_ids);
void move_files_back(const std::filesystem::path& data_dir, const std::vector<std::string>& attempt_ids);

}  // namespace ovaro::db::kept_work
