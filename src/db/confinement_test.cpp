// Every store of files below the data directory, tried against links planted on each folder of a
// file's path and on the file itself, and against paths that are spelled outside: nothing outside is
// read, written or deleted.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "base/base64.h"
#include "base/confined.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/recordings.h"
#include "platform/fake/app.h"
#include "testing/temp_db.h"

namespace ovaro::db {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

constexpr std::string_view kOutsideBytes = "outside bytes";

// A data directory with its database, and a folder beside it that nothing may touch.
struct Scene {
  Scene() {
    fs::create_directories(outside);
    std::ofstream(outside / "victim") << kOutsideBytes;
    db = DbState::init(data, Key{}).value();
  }

  void exec(const std::string& sql) {
    auto conn = db->writer();
    ASSERT_TRUE((*conn)->exec(sql));
  }

  // Every entry below the outside folder with its bytes (or its kind), to compare before and after.
  std::map<std::string, std::string> outside_tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      auto name = fs::relative(entry.path(), outside).string();
      if (entry.is_symlink())
        tree[name] = "link";
      else if (entry.is_directory())
        tree[name] = "folder";
      else
        tree[name] = std::string(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {});
    }
    return tree;
  }

  testing::TempDir top;
  fs::path data = top / "data";
  fs::path outside = top / "outside";
  std::shared_ptr<DbState> db;
  platform::fake::FakeApp app{data};
};

struct Operation {
  const char* name;
  // Works on the file at `path`: through the ids that make it (writes), or as the path itself, passed
  // or stored in a row (reads, registrations and deletions).
  std::function<std::string(Scene&, const std::string& path)> run;
  bool takes_path;
  std::string expected;  // the answer; a clean-up succeeds, it only skips what it must not touch
};

// One kind of stored file: where the pages' ids put it and what works on it.
struct Store {
  const char* name;
  fs::path file;                   // below the data directory
  std::vector<fs::path> links_at;  // each folder on the way, and the file itself
  std::vector<Operation> operations;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The row of attachment Q of attempt A, naming `path` as its file.
void add_attachment_row(Scene& s, const std::string& path) {
  s.exec(
      "INSERT INTO attachments (question_id, attempt_id, file_path, file_hash, metadata, uploaded) VALUES "
      "('Q', 'A', " +
      quoted(path) + ", 'h', '{}', 0)");
}

std::vector<Store> stores() {
  const std::string kOutside(base::confined::kOutside);
  const std::string written = base::base64_encode("written");
  return {
      {"chunk blobs",
       "chunks/A/camera/camera_000000.webm",
       {"chunks", "chunks/A", "chunks/A/camera", "chunks/A/camera/camera_000000.webm"},
       {
           {"save_chunk_blob",
            [=](Scene& s, const std::string&) {
              return error_of(recordings::save_chunk_blob(s.app, "A", "camera", 0, written));
            },
            false, kOutside},
           {"read_chunk_blob",
            [](Scene& s, const std::string& path) {
              // Named by a row, as the student's own pieces are: the walk alone refuses it.
              s.exec(
                  "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, "
                  "created_at) VALUES ('A', 0, 0, " +
                  quoted(path) + ", 1, 'camera', 1)");
              return error_of(recordings::read_chunk_blob(*s.db, path));
            },
            true, kOutside},
           {"add_video_chunk",
            [](Scene& s, const std::string& path) {
              return error_of(recordings::add_video_chunk(*s.db, "A", 0, 0, path, 1, "camera", std::nullopt));
            },
            true, kOutside},
           {"add_audio_chunk",
            [](Scene& s, const std::string& path) {
              return error_of(recordings::add_audio_chunk(*s.db, "A", 0, 0, path, 1, false, 0, std::nullopt));
            },
            true, kOutside},
           {"cleanup_recording_data",
            [](Scene& s, const std::string& path) {
              s.exec(
                  "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, "
                  "created_at) VALUES ('A', 0, 0, " +
                  quoted(path) + ", 1, 'camera', 1)");
              return error_of(recordings::cleanup_recording_data(*s.db, "A"));
            },
            true, "<ok>"},
           {"cleanup_uploaded_chunks",
            [](Scene& s, const std::string& path) {
              s.exec(
                  "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, "
                  "duration, created_at, uploaded) VALUES ('A', 0, 0, " +
                  quoted(path) + ", 1, 0, 0, 1, 1)");
              return error_of(recordings::cleanup_uploaded_chunks(*s.db, "A"));
            },
            true, "<ok>"},
       }},
      {"attachments",
       "attachments/A/Q",
       {"attachments", "attachments/A", "attachments/A/Q"},
       {
           {"save_attachment",
            [=](Scene& s, const std::string&) {
              return error_of(attachments::save_attachment(*s.db, "Q", "A", written, "h", "{}"));
            },
            false, kOutside},
           {"get_attachment",
            [](Scene& s, const std::string& path) {
              add_attachment_row(s, path);
              return error_of(attachments::get_attachment(*s.db, "Q", "A"));
            },
            true, kOutside},
           {"delete_attachment",
            [](Scene& s, const std::string& path) {
              add_attachment_row(s, path);
              return error_of(attachments::delete_attachment(*s.db, "Q", "A"));
            },
            true, "<ok>"},
           {"clear_attachments_for_attempt",
            [](Scene& s, const std::string& path) {
              add_attachment_row(s, path);
              return error_of(attachments::clear_attachments_for_attempt(*s.db, "A"));
            },
            true, "<ok>"},
       }},
      {"baseline photos",
       "baseline_photos/A.jpg",
       {"baseline_photos", "baseline_photos/A.jpg"},
       {
           {"save_baseline_photo",
            [=](Scene& s, const std::string&) {
              return error_of(baseline::save_baseline_photo(*s.db, "A", written, "{}"));
            },
            false, kOutside},
           {"enqueue_baseline_photo_upload",
            [](Scene& s, const std::string& path) {
              s.exec(
                  "INSERT INTO baseline_photos (attempt_id, file_path, calibration_json, photo_size, timestamp, "
                  "synced) VALUES ('A', " +
                  quoted(path) + ", '{}', 1, 1, 0)");
              return error_of(baseline::enqueue_baseline_photo_upload(*s.db, "A"));
            },
            true, kOutside},
       }},
  };
}

// Runs `operation` on a fresh scene that `plant` prepared and checks its answer and the outside folder.
void expect_refused(const Operation& operation, const std::function<std::string(Scene&)>& plant) {
  SCOPED_TRACE(operation.name);
  Scene scene;
  std::string path = plant(scene);
  auto before = scene.outside_tree();
  EXPECT_EQ(operation.run(scene, path), operation.expected);
  EXPECT_EQ(scene.outside_tree(), before);
  EXPECT_EQ(before.at("victim"), kOutsideBytes);
  EXPECT_TRUE(fs::is_regular_file(scene.data / kDatabaseFile));
}

TEST(Confinement, ALinkOnAnyFolderOfTheWayOrOnTheFileLeadsNowhere) {
  for (const auto& store : stores()) {
    for (const auto& link : store.links_at) {
      SCOPED_TRACE(std::string(store.name) + ": link on " + link.string());
      for (const auto& operation : store.operations) {
        expect_refused(operation, [&](Scene& s) {
          // Followed, the link would reach a file of the same name outside.
          fs::path target = s.outside / "victim";
          if (link != store.file) {
            target = s.outside;
            fs::path beyond = s.outside / store.file.lexically_relative(link);
            fs::create_directories(beyond.parent_path());
            std::ofstream(beyond) << kOutsideBytes;
          }
          fs::create_directories((s.data / link).parent_path());
          fs::create_symlink(target, s.data / link);
          return (s.data / store.file).string();
        });
      }
    }
  }
}

TEST(Confinement, PathsSpelledOutsideAreRefusedOrSkipped) {
  for (const auto& store : stores()) {
    const fs::path top_folder = *store.file.begin();
    const std::function<std::string(Scene&)> spellings[] = {
        [&](Scene& s) { return (s.data / top_folder / ".." / ".." / "outside" / "victim").string(); },
        [&](Scene& s) { return (s.outside / "victim").string(); },
        [&](Scene& s) { return (s.data / kDatabaseFile).string(); },
        [&](Scene&) { return std::string("../outside/victim"); },
    };
    for (const auto& spelling : spellings) {
      for (const auto& operation : store.operations) {
        if (!operation.takes_path) continue;  // a write takes ids, which never spell a path
        SCOPED_TRACE(store.name);
        expect_refused(operation, spelling);
      }
    }
  }
}

}  // namespace
}  // namespace ovaro::db
