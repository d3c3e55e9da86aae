/*
 * Runs remove_unregistered_chunk_files on a temporary database with real files below its data
 * directory, then checks the answered count and what is left on disk. Rows are inserted directly,
 * without the path and owner checks of the add functions, so a row can carry whatever spelling a
 * test needs.
 */
#include "db/recording_orphans.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_db.h"

namespace ovaro::db::recordings {
namespace {

namespace fs = std::filesystem;

// An ofstream does not create folders, so the parents come first. The temporary stream closes at
// the end of its statement, which puts the five bytes on disk before the sweep runs.
void write_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "bytes";
}

TEST(UnregisteredChunkFiles, GoWhileRegisteredFilesAndEverythingOutsideTheChunksFolderStay) {
  testing::TempDb store;
  const fs::path data = store.dir.path();
  const fs::path chunks = data / "chunks" / "A";
  struct Case {
    fs::path file;
    std::string_view registered_as;  // the table that registers it ("left": kept work left it), or empty
    bool kept;
  };
  const fs::path outside = data / "elsewhere" / "secret";
  const Case cases[] = {
      {chunks / "camera" / "camera_000000.webm", "video", true},
      {chunks / "microphone" / "microphone_000000.webm", "audio", true},
      {chunks / "screen" / "screen_0000.mp4", "video", true},
      {chunks / "camera" / "camera_000001.webm", "", false},  // saved, never registered
      {chunks / "screen" / "screen_0001.mp4", "", false},     // written by the encoder, never registered
      // A piece its student's kept work could not set aside (db/kept/files.h): its rows are kept.
      {chunks / "camera" / "camera_000002.webm", "left", true},
      {data / "test_recordings" / "test.mp4", "", true},  // not a chunk
      {outside, "", true},
  };
  // The chunk rows hold the file's full path, while a "left" row holds it relative to the data
  // directory, because the sweep joins left places onto that directory before it compares.
  for (const auto& c : cases) {
    write_file(c.file);
    if (c.registered_as == "video")
      store.exec(
          "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, "
          "uploaded, retry_count) VALUES ('A', 1, 0, '" +
          c.file.string() + "', 5, 'camera', 0, 0, 0)");
    else if (c.registered_as == "audio")
      store.exec(
          "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, "
          "created_at, uploaded, retry_count) VALUES ('A', 1, 0, '" +
          c.file.string() + "', 5, 0, 1, 0, 0, 0)");
    else if (c.registered_as == "left")
      store.exec(
          "INSERT INTO kept_files (owner_id, attempt_id, file_path, left_in_place, kept_at) VALUES ('u1', 'A', '" +
          c.file.lexically_relative(data).string() + "', 1, 0)");
  }
  // An audio row registered without a file, a link in the chunks folder to a file outside it, and one
  // that leads nowhere.
  store.exec(
      "INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, is_silent, duration, "
      "created_at, uploaded, retry_count) VALUES ('A', 1, 1, NULL, 0, 1, 1, 0, 0, 0)");
  // The links come after the loop, which has made the camera folder and the first link's target.
  fs::create_symlink(outside, chunks / "camera" / "link.webm");
  fs::create_symlink(data / "nowhere", chunks / "camera" / "dangling.webm");

  auto removed = remove_unregistered_chunk_files(*store);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), c.kept) << c.file;
  // is_symlink looks at the link itself; exists would follow it and answer false for the dangling
  // one even while it is there.
  EXPECT_TRUE(fs::is_symlink(chunks / "camera" / "link.webm"));
  EXPECT_TRUE(fs::is_symlink(chunks / "camera" / "dangling.webm"));
}

TEST(UnregisteredChunkFiles, ARowSpelledAnotherWayStillNamesItsFile) {
  testing::TempDb store;
  const fs::path file = store.dir.path() / "chunks" / "A" / "camera" / "camera_000000.webm";
  write_file(file);
  // Both "." and "camera/.." drop out when the path is resolved, so this spelling and `file`
  // become the same string in the set of registered paths.
  const fs::path spelled = store.dir.path() / "chunks" / "A" / "." / "camera" / ".." / "camera" / "camera_000000.webm";
  store.exec(
      "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, "
      "uploaded, retry_count) VALUES ('A', 1, 0, '" +
      spelled.string() + "', 5, 'camera', 0, 0, 0)");
  auto removed = remove_unregistered_chunk_files(*store);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 0);
  EXPECT_TRUE(fs::exists(file));
}

TEST(UnregisteredChunkFiles, NothingIsRemovedWhenTheRowsCannotBeRead) {
  testing::TempDb store;
  const fs::path file = store.dir.path() / "chunks" / "A" / "camera" / "camera_000000.webm";
  write_file(file);
  // The query unions both chunk tables, so without this one it cannot be prepared, and the sweep
  // fails before it walks the folder.
  store.exec("DROP TABLE audio_chunks");
  EXPECT_FALSE(remove_unregistered_chunk_files(*store));
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace ovaro::db::recordings
