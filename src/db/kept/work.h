#pragma once
// Work a student has not yet sent, kept through a sign-out and another student's sign-in: the rows of
// its attempts move from the student's tables into `kept_work` under the student's id, and their files
// (attachments, recording pieces, the set-up photo) are sealed under the same id (db/kept/store.h). Nothing reads or
// sends from there, so no command or worker of another student's sign-in can reach them; when their student signs in
// again, rows and files go back where they were and are resumed or sent as if the student had never left.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "db/kept/files.h"
#include "db/kept/store.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::work {

// The folder below the data directory where earlier releases kept the files as they were (see
// db/kept/legacy.h).
inline constexpr std::string_view kKeptFolder = "kept_work";

// The places of an attempt's files below the data directory: its attachments' folder, its pieces'
// folder and its set-up photo. None for an id that is not a plain name.
std::vector<std::filesystem::path> file_places(std::string_view attempt_id);

// Inside the caller's transaction: copies every row of the attempts `attempt_ids` (and the assessment
// each one answers, and the page's cached entries named after it) into `kept_work` under `owner_id`.
// The rows stay in their tables until the caller empties them.
Status set_aside(sql::Connection& conn, std::string_view owner_id, const std::vector<std::string>& attempt_ids);

// A keeping of attempts' files: the files to seal.
struct FilesToKeep {
  std::vector<store::File> files;
};

// Inside the caller's transaction: the keeping of the attempts' files is planned for `owner_id`
// (store::plan_keeping); the files are then sealed without a transaction (store::seal_files).
// Errors: "keep files: <engine's text>".
Result<FilesToKeep> plan_files(sql::Connection& conn, const std::filesystem::path& data_dir, std::string_view owner_id,
                               const std::vector<std::string>& attempt_ids);

// Inside the caller's transaction, once the files are sealed: they are kept, those that could not be read
// (`not_read`) kept as they are where the sealing moved them so (store::seal_files), and a keeping of the
// student's that an earlier change could not settle is kept with them (store::keep_unsettled). Errors: "keep
// files: <engine's text>".
Status finish_files(sql::Connection& conn, std::string_view owner_id, const FilesToKeep& planned,
                    const std::vector<files::Unread>& not_read);

// An attempt whose work is kept, and the student it is kept for.
struct KeptAttempt {
  std::string owner_id;
  std::string attempt_id;
};
// Every attempt whose rows or files are kept. Errors: "read kept work: <engine's text>".
Result<std::vector<KeptAttempt>> attempts_kept(sql::Connection& conn);

// The files at the places of `attempt_id` below `data_dir` that the keeping neither sealed (`sealed`) nor left for
// their student (at or below a place `spared`): written after the keeping looked, as a piece the recorder saves late.
// A folder below that cannot be listed holds none that counts: the removal of its folder stops on it. Errors:
// "<place>: <cause>" where a place can be proved neither to hold files nor to be missing.
Result<std::vector<std::filesystem::path>> late_files(const std::filesystem::path& data_dir,
                                                      std::string_view attempt_id,
                                                      const std::vector<std::filesystem::path>& sealed,
                                                      const std::vector<std::filesystem::path>& spared);

// Every attempt some row of the student's tables names, whatever it holds: after a sign-out, each of them is
// a late write of the student who left, theirs to keep. Errors: "find unsent work: <engine's text>".
Result<std::vector<std::string>> attempts_named(sql::Connection& conn);

// Whether rows or files are kept for `owner_id`.
Result<bool> any_for(sql::Connection& conn, std::string_view owner_id);
// Whether rows or files are kept for any student; false when that cannot be read.
bool any(sql::Connection& conn);

// Inside the caller's transaction: the files kept for `owner_id` are set returning (store::plan_return),
// but those named by rows that could not come back: they stay kept beside them. The files are then
// written back without a transaction (store::open_files). The files of rows that a live row replaced
// since they were kept are forgotten instead (see bring_back). Errors: "bring back rows: ", "bring back
// files: " with the engine's text.
Result<std::vector<store::File>> plan_return(sql::Connection& conn, const std::filesystem::path& data_dir,
                                             std::string_view owner_id);

// Inside the caller's transaction, once the files planned are written back (`written`, whose rows it forgets): puts
// the rows kept
// for `owner_id` back into their tables, the files an earlier release kept in the database back at their
// places, and forgets them. A row that cannot come back (its key taken, a column that cannot be null
// missing from it) stays kept, logged "bring back <table> of <attempt>: <cause>; it stays kept", as does a
// row naming a file that stayed kept (logged "...: its file stays kept; it stays kept"): a row comes back
// only with its file. A row refused for its key by a live row was written over since it was kept (what was
// live at the keeping was kept or wiped with it): the live row is the newer copy and the kept one is
// forgotten with its file (logged "...: a newer copy was written since it was kept; the kept one goes"). The newest
// copy of a row comes back and the older copies of it are forgotten (one kept at an earlier sign-out, or an assessment
// that two attempts answer). What was being sent when the student left is free to go again: the queue items of the
// attempts brought back that were being sent are pending, and pieces marked lost whose files came back are pending too.
// Answers the ids of the attempts whose rows came back. Errors: "read kept work: ", "bring back <table>: ", "bring back
// files: ", "forget kept work: ", "release claims: " with the engine's text.
Result<std::vector<std::string>> bring_back(sql::Connection& conn, const std::filesystem::path& data_dir,
                                            std::string_view owner_id, const std::vector<store::File>& written,
                                            const files::StepHook& at_step);

}  // namespace ovaro::db::kept::work
