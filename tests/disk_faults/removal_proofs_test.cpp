// Every removal of the data folder stops on a read that failed: a refused read of the rows, a look that fails, or a
// listing that ends part-way removes nothing of what that read was to prove unneeded. Each case first runs with no
// fault and must remove its file (else its fault could prove nothing), then with its fault, which it must reach.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "base/file.h"
#include "db/kept/files.h"
#include "db/kept/folder.h"
#include "db/kept/materials.h"
#include "db/kept/moved_aside.h"
#include "db/kept/room_reserve.h"
#include "db/kept/store.h"
#include "db/recording_orphans.h"
#include "db/user_scope.h"
#include "faulty_disk.h"
#include "testing/kept_exam.h"
#include "testing/refused_statements.h"
#include "testing/temp_db.h"

namespace ovaro::db {
namespace {

namespace fs = std::filesystem;
namespace disk = testing::faulty_disk;
namespace exam = testing::kept_exam;
using testing::TempDb;

// Every regular file below `folder` with its bytes, by its path relative to it.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) found[it->path().lexically_relative(folder).string()] = *base::read_file(it->path());
  }
  return found;
}

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file(path, bytes));
}

// A cut write's name, as the confined writer gives the new file of a write before it is renamed into place.
const std::string kCutWrite = ".0123456789ab.part";

// Arms the disk so that listings of `folder` (below the data folder) end after their first name.
std::function<void(TempDb&)> cut_listing(const std::string& folder) {
  return [folder](TempDb& t) {
    disk::arm();
    disk::cut_listing(t.dir.path() / folder, EIO);
  };
}

// Arms the disk so that the first look at `path` (below the data folder) fails.
std::function<void(TempDb&)> failed_look(const std::string& path) {
  return [path](TempDb& t) { disk::arm_look_at(t.dir.path() / path, EIO); };
}

void with_writer(TempDb& t, const std::function<void(sql::Connection&)>& use) {
  auto conn = t.db->writer();
  ASSERT_TRUE(conn) << conn.error();
  use(**conn);
}

struct Case {
  const char* what;
  // Puts what the removal takes with no fault; answers the folder (below the data folder) it lies in.
  std::function<std::string(TempDb&)> put;
  // The read that fails: a statement refused (its text), else the disk's fault.
  const char* refused_statement;
  std::function<void(TempDb&)> arm_disk;
  std::function<void(TempDb&)> remove;
};

std::string two_unregistered_pieces(TempDb& t) {
  put(t.dir.path() / "chunks/att-z/camera/camera_000001.webm", "piece one");
  put(t.dir.path() / "chunks/att-z/camera/camera_000002.webm", "piece two");
  return "chunks";
}

std::string two_moved_aside(TempDb& t) {
  put(t.dir.path() / "moved_aside.chunks.3/att-z/camera_000001.webm", "piece one");
  put(t.dir.path() / "moved_aside.chunks.3/att-z/camera_000002.webm", "piece two");
  return "moved_aside.chunks.3";
}

std::string two_cut_writes(TempDb& t) {
  put(t.dir.path() / "attachments/att-z" / kCutWrite, "half an attachment");
  put(t.dir.path() / "attachments/att-z/other" / kCutWrite, "half another");
  return "attachments";
}

std::string two_materials(TempDb& t) {
  EXPECT_TRUE(kept::materials::keep_material(t.dir.path(), "m1", "v1", "b25l"));
  EXPECT_TRUE(kept::materials::keep_material(t.dir.path(), "m2", "v1", "dHdv"));
  return kept::materials::kept_materials_dir(t.dir.path()).filename().string();
}

// The exam signed out, and a copy no row names put into the kept folder beside the sealed ones.
std::string kept_folder_with_a_stray_copy(TempDb& t) {
  exam::put(t);
  EXPECT_TRUE(user_scope::db_wipe_per_user(*t.db, "u1"));
  put(t.dir.path() / kept::store::kFolder / "stray", "no row names it");
  return std::string(kept::store::kFolder);
}

std::string reserved_room(TempDb& t) {
  kept::room_reserve::keep(t.dir.path());
  EXPECT_TRUE(fs::exists(t.dir.path() / kept::room_reserve::kFile));
  return "";
}

void remove_unregistered(TempDb& t) { (void)recordings::remove_unregistered_chunk_files(*t.db); }
void recover(TempDb& t) { (void)user_scope::recover_after_stop(*t.db); }
void sweep_kept(TempDb& t) {
  with_writer(t, [&](sql::Connection& conn) { kept::folder::sweep(conn, t.dir.path()); });
}

const Case kCases[] = {
    {"unregistered pieces, the rows refused", two_unregistered_pieces, "FROM video_chunks", {}, remove_unregistered},
    {"unregistered pieces, their folder's listing cut", two_unregistered_pieces, nullptr,
     cut_listing("chunks/att-z/camera"), remove_unregistered},
    {"what was moved aside, its listing cut", two_moved_aside, nullptr, cut_listing("moved_aside.chunks.3/att-z"),
     [](TempDb& t) { kept::moved_aside::remove_moved_aside(t.dir.path(), {}); }},
    {"what was moved aside, the data folder's listing cut", two_moved_aside, nullptr, cut_listing(""),
     [](TempDb& t) { kept::moved_aside::remove_moved_aside(t.dir.path(), {}); }},
    {"cut writes, the stored files refused", two_cut_writes, "SELECT file_path FROM attachments", {}, recover},
    {"cut writes, a per-user folder's listing cut", two_cut_writes, nullptr, cut_listing("attachments/att-z"), recover},
    {"kept materials, their listing cut", two_materials, nullptr, cut_listing("kept_materials"),
     [](TempDb& t) { (void)kept::materials::remove_kept_materials(t.dir.path()); }},
    {"a kept folder's stray copy, the folder's listing cut", kept_folder_with_a_stray_copy, nullptr,
     cut_listing("kept"), sweep_kept},
    {"a kept folder's stray copy, its identity refused",
     kept_folder_with_a_stray_copy,
     "FROM kept_folders WHERE name",
     {},
     sweep_kept},
    {"a per-user folder, a listing below it cut", two_unregistered_pieces, nullptr, cut_listing("chunks/att-z/camera"),
     [](TempDb& t) { (void)kept::files::remove_sparing(t.dir.path(), "chunks", {}); }},
    {"the kept room, its look failing", reserved_room, nullptr, failed_look(std::string(kept::room_reserve::kFile)),
     [](TempDb& t) { kept::room_reserve::release(t.dir.path()); }},
};

TEST(EveryRemoval, StopsOnTheReadThatWasToProveItAndReachesThatRead) {
  int reached = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      TempDb t;
      const fs::path folder = t.dir.path() / c.put(t);
      const auto before = files_below(folder);
      ASSERT_FALSE(before.empty());
      c.remove(t);
      EXPECT_NE(files_below(folder), before) << "with no fault nothing went: the fault can prove nothing";
    }
    TempDb t;
    const fs::path folder = t.dir.path() / c.put(t);
    const auto before = files_below(folder);
    bool failed = false;
    if (c.refused_statement != nullptr) {
      testing::RefusedStatements refused(1, c.refused_statement);
      c.remove(t);
      failed = refused.refused();
    } else {
      c.arm_disk(t);
      c.remove(t);
      disk::disarm();
      failed = disk::failed();
    }
    EXPECT_TRUE(failed) << "the fault was never reached";
    reached += failed ? 1 : 0;
    EXPECT_EQ(files_below(folder), before) << "removed on a read that failed";
  }
  std::cout << "removals whose failed read was reached: " << reached << " of " << std::size(kCases) << "\n";
  EXPECT_EQ(reached, static_cast<int>(std::size(kCases)));
}

// A piece the recorder writes once the keeping has looked, as the per-user folders are about to go, while the look at
// its top folder, or the listing of its own folder, fails for a moment: the piece is neither removed with that folder
// nor with what is moved aside, and the student's next sign-in has it. Before, the failed read stopped the removal,
// the folder was moved aside instead, and removed there with the piece in it.
TEST(EveryRemoval, APieceWrittenLateStaysWhenTheReadOfItsFolderFails) {
  const std::string late = "chunks/att-k/camera/camera_000009.webm";
  const std::string late_bytes = exam::media("\x1a\x45\xdf\xa3", 5'000, 9);
  struct Case {
    const char* what;
    std::function<void(TempDb&)> arm;
  };
  const Case cases[] = {
      {"the look at chunks fails", failed_look("chunks")},
      {"the listing of the piece's folder is cut", cut_listing("chunks/att-k/camera")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDb t;
    exam::put(t);
    const auto rows = exam::rows(t);
    (void)user_scope::db_wipe_per_user(*t.db, "u1", [&](std::string_view step) {
      if (step != "remove chunks") return;
      put(t.dir.path() / late, late_bytes);
      c.arm(t);
    });
    disk::disarm();
    ASSERT_TRUE(disk::failed()) << "the fault never came";

    // Another student comes and goes; a change told of the fault once goes through when tried again.
    if (!user_scope::db_switch_user_if_changed(*t.db, "u2")) {
      ASSERT_TRUE(user_scope::db_switch_user_if_changed(*t.db, "u2"));
    }
    ASSERT_TRUE(user_scope::db_wipe_per_user(*t.db, "u2"));
    ASSERT_TRUE(user_scope::db_switch_user_if_changed(*t.db, "u1"));
    EXPECT_EQ(exam::rows(t), rows);
    const auto found = base::read_file(t.dir.path() / late);
    EXPECT_TRUE(found && *found == late_bytes) << "the late piece " << (found ? "differs" : "is gone");
    EXPECT_TRUE(exam::exam_files(t.dir.path()) == exam::file_bytes()) << "the exam's files differ";
  }
}

}  // namespace
}  // namespace ovaro::db
