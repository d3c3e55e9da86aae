#pragma once
// The kept files outside the database: each file of kept work sealed once (db/kept/sealed_file.h) into the
// `kept` folder of the data directory under a random name, its key, nonce and place in a row of the
// encrypted database. A file is kept or brought back one at a time, so that the data directory never holds
// more than one file twice, and no transaction stays open while files are written.
//
// Each row is a journal entry in one of three states, and a stop at any moment is put right from them:
//   keeping:   the row is written before its file is sealed; the live file, where it still is, is the
//              truth (a sealed copy beside it may be cut: it goes), and where it is gone the sealed copy is
//              whole and is opened back to it. The student's rows are still live while a row says keeping.
//   kept:      the sealed file is whole and the only copy.
//   returning: the row is set before its file is written back; the sealed copy, while there, is the truth
//              (the file written at the place goes), and where it is gone the file at the place is whole
//              and is sealed again. The student's rows are still kept while a row says returning.
// A sealed file is whole once it has its name: it is written under another, synced, then renamed and its
// folder synced; the live file is removed only after that. The folder is 0700 and its files 0600. A file that
// cannot be read to be sealed is moved into the kept folder as it is (a rename reads nothing), its row saying so; a
// kept folder on a file system of its own takes it as a copy checked whole (db/kept/moves.h), and what the program
// may not read to copy stays where it is, left for its student. A live file that cannot be removed once its copy is
// sealed stays, for the student's folders to go aside with it.
//
// Only a proof loses a kept file: a read of every byte its copy holds that fails its authentication, or no file at
// its name in the program's own kept folder (db/kept/folder.h) at a later change of student than the one that first
// found it missing (its student told meanwhile that it stays kept). A read that ends early, a move that fails and any
// other failure to look at or read a copy leave its row and the copy for the next change, and its student is told
// why the file stays kept; a row that cannot be settled for such a reason stops no change of student. A file lost is
// logged and told to its student (`kept_lost`). What the program can read by mending a mode of its own is sealed;
// only what it cannot read even so is kept as it is, with the mode it was found with, and comes back as it was.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/kept/files.h"
#include "db/kept/folder.h"
#include "db/kept/sealed_file.h"
#include "db/sqlite.h"

namespace ovaro::db::kept::store {

inline constexpr std::string_view kFolder = folder::kFirst;

// One file of a keeping or a return: its student and attempt, its place below the data directory, the folder below it
// where the live file is while it is kept (empty but for the plain files an earlier release kept), the kept folder its
// copy is in, its sealed name and secret, its size as it was planned, and whether the copy is the file as it was.
struct File {
  std::int64_t id = 0;
  std::string owner_id;
  std::string attempt_id;
  std::filesystem::path place;
  std::filesystem::path below;
  std::string folder{folder::kFirst};
  std::string name;
  sealed_file::Secret secret;
  std::uint64_t size = 0;
  bool plain = false;
  // How many changes of student had committed when its copy was first found missing from its kept folder; none
  // while it has not been.
  std::optional<std::int64_t> missing_since;
};

// A keeping planned: the files to seal.
struct Planned {
  std::vector<File> files;
};

// Inside the caller's transaction: a row saying keeping for every file at each of `places` (a file, or a
// folder taken with the files at any depth below it, and each folder below it that cannot be walked to its end)
// below `source`, for `owner_id`, their copies to go to the kept folder new copies go to
// (folder::for_new_copies). Errors: the engine's text, kept_folder's, or "<place>: <cause>" where a place can be
// proved neither to hold files nor to be missing (files::files_at): the keeping stops, and nothing is removed on
// it.
Result<Planned> plan_keeping(sql::Connection& conn, const files::Source& source, std::string_view owner_id,
                             std::string_view attempt_id, const std::vector<std::filesystem::path>& places);

// What becomes of a file that cannot be read to be sealed: moved into the kept folder as it is, where no reads of
// the next student's reach it, or left where it is (an earlier release's folder, which nothing reads).
enum class Unsealable { KeepAsItIs, Leave };

// No transaction: each file sealed into the kept folder, then the live file removed. A file that cannot be
// read is kept as it is (its row says so first; recorded left where it is when the kept folder, on another file
// system, could take it only as a copy the program may not read) or left, as `unsealable` says, and answered either
// way;
// `at_step` is told "keep <place>" before each, "sealed <place>" once its sealed copy is whole and "kept <place>"
// once the live file is gone (or found not removable). Errors: "keep files: <cause>" when a sealed file cannot be
// written, a file's read ends early or it changes while it is read, or a file cannot be moved; the caller then rolls
// back, and the live file is where it was.
Result<std::vector<files::Unread>> seal_files(sql::Connection& conn, const std::filesystem::path& data_dir,
                                              const std::vector<File>& files, const files::StepHook& at_step,
                                              Unsealable unsealable = Unsealable::KeepAsItIs);

// Inside the caller's transaction: the files sealed or kept as they are are kept for their students, in place of
// what each kept at the same place before; the rows of those left (`unsealed`, not kept as they are) are dropped.
// Errors: the engine's text.
Status finish_keeping(sql::Connection& conn, const std::vector<File>& files,
                      const std::vector<files::Unread>& unsealed);

// Inside the caller's transaction, as `owner_id`'s rows are set aside: a keeping of theirs that an earlier change
// could not settle (its live file not proved there), but those of `files`, goes where one of `files` keeps its place
// anew, and is kept otherwise, its copy the file's only one (a live file goes only after its copy is whole). Errors:
// the engine's text.
Status keep_unsettled(sql::Connection& conn, std::string_view owner_id, const std::vector<File>& files);

// Inside the caller's transaction: the files kept for `owner_id` but those in `held` (by their full paths,
// as rows name them) are set returning. Answers them. Errors: the engine's text.
Result<std::vector<File>> plan_return(sql::Connection& conn, const std::filesystem::path& data_dir,
                                      std::string_view owner_id, const std::set<std::string>& held);

// No transaction: each file written back to its place (0600, its folders 0700), or moved back as it is, then its
// sealed copy removed. One that cannot be is logged "bring back <place>: <cause>; it stays kept" and kept again at
// once, its row saying why ("no_room" or "unreadable"); one proved lost (a whole read that fails its authentication,
// or no copy in the program's own kept folder) can never be, and is logged "bring back <place>: <cause>; it is
// lost", told to its student and forgotten (the sweep removes the copy). `at_step` is told "return <place>",
// "written <place>" and "returned <place>". Answers the files written. Errors: "bring back files: <engine's text>".
Result<std::vector<File>> open_files(sql::Connection& conn, const std::filesystem::path& data_dir,
                                     const std::vector<File>& files, const files::StepHook& at_step);

// Inside the caller's transaction: the copies kept for `owner_id` at `place` are forgotten; the sweep removes
// their sealed files. Errors: the engine's text.
Status forget(sql::Connection& conn, std::string_view owner_id, const std::string& place);

// Inside the caller's transaction: the rows of the files `returned` are forgotten; a return an earlier change could
// not settle stays. Errors: the engine's text.
Status finish_return(sql::Connection& conn, const std::vector<File>& returned);

// Every keeping and return cut short is rolled back as its rows' states say, newest first, then what no row
// names is removed from the kept folders. Without a transaction of its own: each row is settled as its files
// are. A file that cannot be put right for a fault of the files is logged ("...; tried again later"), its row
// says why, the rest are still tried, and it is tried again at the next change; it stops none. A file proved lost
// is settled as lost. Errors: "put right kept files: <engine's text>"; "keep files: <engine's text>" when the
// database refused to settle a row (its student's rows are then still live, or still kept, as its state says).
Status roll_back(sql::Connection& conn, const std::filesystem::path& data_dir);

// Inside the transaction of a change of student, before its commit: one more change of student has happened. A copy
// found missing from its kept folder is lost only once a later change than the one that first found it so finds it
// missing still. Errors: the engine's text.
Status count_change(sql::Connection& conn);

// What no row names goes from the kept folders: copies replaced by newer ones, or cut by a stop.
void sweep(sql::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept::store
