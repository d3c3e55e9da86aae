#pragma once
// The kept files outside the database: each file of kept work sealed once (db/sealed_file.h) into the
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
// folder synced; the live file is removed only after that. The folder is 0700 and its files 0600.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/kept_files.h"
#include "db/sealed_file.h"
#include "db/sqlite.h"

namespace ovaro::db::kept_store {

inline constexpr std::string_view kFolder = "kept";

// One file of a keeping or a return: its student and attempt, its place below the data directory, the folder below it
// where the live file is while it is kept (empty but for the plain files an earlier release kept), its sealed name and
// secret, and its size as it was planned.
struct File {
  std::int64_t id = 0;
  std::string owner_id;
  std::string attempt_id;
  std::filesystem::path place;
  std::filesystem::path below;
  std::string name;
  sealed_file::Secret secret;
  std::uint64_t size = 0;
};

// A keeping planned: the files to seal, and the folders below the places that could not be walked.
struct Planned {
  std::vector<File> files;
  std::vector<kept_files::Unread> unread;
};

// Inside the caller's transaction: a row saying keeping for every file at each of `places` (a file, or a
// folder taken with the files at any depth below it) below `source`, for `owner_id`. Errors: the engine's
// text.
Result<Planned> plan_keeping(sql::Connection& conn, const kept_files::Source& source, std::string_view owner_id,
                             std::string_view attempt_id, const std::vector<std::filesystem::path>& places);

// No transaction: each file sealed into the kept folder, then the live file removed. A file that cannot be
// read is left where it is and answered; `at_step` is told "keep <place>" before each, "sealed <place>" once
// its sealed copy is whole and "kept <place>" once the live file is gone. Errors: "keep files: <cause>"
// when a sealed file cannot be written; the caller then rolls back.
Result<std::vector<kept_files::Unread>> seal_files(const std::filesystem::path& data_dir,
                                                   const std::vector<File>& files, const kept_files::StepHook& at_step);

// Inside the caller's transaction: the files sealed are kept for their students, in place of what each
// kept at the same place before; the rows of those left (`unread`) are dropped. Errors: the engine's text.
Status finish_keeping(sql::Connection& conn, const std::vector<File>& files,
                      const std::vector<kept_files::Unread>& unread);

// Inside the caller's transaction: the files kept for `owner_id` but those in `held` (by their full paths,
// as rows name them) are set returning. Answers them. Errors: the engine's text.
Result<std::vector<File>> plan_return(sql::Connection& conn, const std::filesystem::path& data_dir,
                                      std::string_view owner_id, const std::set<std::string>& held);

// No transaction: each file written back to its place (0600, its folders 0700), then its sealed copy
// removed. One that cannot be written is logged "bring back <place>: <cause>; it stays kept" and kept again
// at once; one whose sealed copy is gone or does not match its key can never be, and is logged "bring back
// <place>: <cause>; it is lost" and forgotten (the sweep removes the copy). `at_step` is told "return <place>",
// "written <place>" and "returned <place>". Answers the places written. Errors: "bring back files: <engine's text>".
Result<std::vector<std::filesystem::path>> open_files(sql::Connection& conn, const std::filesystem::path& data_dir,
                                                      const std::vector<File>& files,
                                                      const kept_files::StepHook& at_step);

// Inside the caller's transaction: the copies kept for `owner_id` at `place` are forgotten; the sweep removes
// their sealed files. Errors: the engine's text.
Status forget(sql::Connection& conn, std::string_view owner_id, const std::string& place);

// Inside the caller's transaction: the rows of the files returned for `owner_id` are forgotten. Errors: the
// engine's text.
Status finish_return(sql::Connection& conn, std::string_view owner_id);

// Every keeping and return cut short is rolled back as its rows' states say, newest first, then what no row
// names is removed from the kept folder. Without a transaction of its own: each row is settled as its files
// are. A file that cannot be put right is logged, the rest are still tried, and it is tried again next time.
// Errors: "put right kept files: <engine's text>"; "keep files: <cause>" when a row stays unsettled (its
// student's rows are then still live, or still kept, as its state says).
Status roll_back(sql::Connection& conn, const std::filesystem::path& data_dir);

// What no row names goes from the kept folder: copies replaced by newer ones, or cut by a stop.
void sweep(sql::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace ovaro::db::kept_store
