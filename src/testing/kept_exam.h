#pragma once
// An exam in progress as a sign-out finds it, for the tests of keeping unsent work: the attempt, its
// answers and queue item, a camera and a screen piece not yet uploaded, the set-up photo and an
// attachment holding a typed marker, each file where the program writes it and named by its row. The
// screen piece spans several of the kept store's pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "db/attachments.h"
#include "db/baseline.h"
#include "db/kept/room_reserve.h"
#include "db/recordings.h"
#include "testing/temp_db.h"

namespace ovaro::testing {

namespace kept_exam {

namespace fs = std::filesystem;

inline constexpr const char* kAttempt = "att-k";
inline constexpr const char* kMarker = "typed-marker-5c1e9";
inline constexpr const char* kCamera = "chunks/att-k/camera/camera_000000.webm";
inline constexpr const char* kScreen = "chunks/att-k/screen/screen-000000.mp4";
inline constexpr const char* kPhoto = "baseline_photos/att-k.jpg";
inline constexpr const char* kAttachment = "attachments/att-k/q3";

// `size` bytes after `head`, of a pattern that no shorter copy matches at a wrong offset.
inline std::string media(std::string head, std::size_t size, int seed) {
  for (std::size_t i = 0; head.size() < size; ++i)
    head += static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 251) % 256);
  return head;
}

// What each file of the exam holds, by its place below the data directory.
inline std::map<std::string, std::string> file_bytes() {
  return {
      {kCamera, media("\x1a\x45\xdf\xa3", 70'000, 1)},
      {kScreen, media(std::string("\0\0\0\x18", 4) + "ftypisom", (1 << 20) + 123'457, 2)},
      {kPhoto, media("\xff\xd8\xff\xe0", 9'000, 3)},
      {kAttachment, std::string("%PDF-1.7 notes: ") + kMarker + " end"},
  };
}

inline void put_chunk(TempDb& db, const std::string& place, const std::string& type, const std::string& bytes,
                      std::int64_t index) {
  const fs::path path = db.dir.path() / place;
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file(path, bytes));
  ASSERT_TRUE(db::recordings::insert_video_chunk(*db.db, kAttempt, 7, index, path.string(),
                                                 static_cast<std::int64_t>(bytes.size()), type, std::nullopt));
}

// The exam of the student `owner`, who is the database's current student.
inline void put(TempDb& db, const std::string& owner = "u1") {
  db.exec("INSERT INTO data_cache (cache_key, data, updated_at) VALUES ('__current_user_id__', '" + owner + "', 5)");
  db.exec(R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-k', 'asm', '{"status":"in_progress","elapsed_time":61000}');
INSERT INTO assessments (id, data) VALUES ('asm', '{"title":"Midterm"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-k', '{"text":"mitochondria"}', 7);
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q2', 'att-k', '{"text":"ribosome"}', 8);
INSERT INTO recording_sessions (id, attempt_id, session_type, status, started_at) VALUES (7, 'att-k', 'screen', 'recording', 1);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att-k', 'answer', '{"q":"q2"}', 9);
)SQL");
  const auto bytes = file_bytes();
  put_chunk(db, kCamera, "camera", bytes.at(kCamera), 0);
  put_chunk(db, kScreen, "screen", bytes.at(kScreen), 0);
  ASSERT_TRUE(db::baseline::save_baseline_photo(*db.db, kAttempt, base::base64_encode(bytes.at(kPhoto)), "{}"));
  ASSERT_TRUE(db::attachments::save_attachment(*db.db, "q3", kAttempt, base::base64_encode(bytes.at(kAttachment)), "h",
                                               R"({"fileName":"notes.pdf"})"));
}

// Every row of the attempt, one table after the other, so that two states compare whole.
inline std::vector<std::string> rows(TempDb& db) {
  std::vector<std::string> all;
  for (const char* table : {"attempts", "answers", "assessments", "recording_sessions", "video_chunks", "sync_queue",
                            "baseline_photos", "attachments"}) {
    const std::string of = std::string(table) == "attempts"      ? "id = 'att-k'"
                           : std::string(table) == "assessments" ? "id = 'asm'"
                                                                 : "attempt_id = 'att-k'";
    for (auto& row : db.rows("SELECT * FROM " + std::string(table) + " WHERE " + of + " ORDER BY 1, 2"))
      all.push_back(std::string(table) + ": " + row);
  }
  return all;
}

// Every regular file below `root` (the database's own files included) with its bytes, by relative path.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    found[it->path().lexically_relative(root).string()] = base::read_file(it->path()).value_or("<unreadable>");
  }
  return found;
}

// The exam's files found at their places, with the bytes they hold there.
inline std::map<std::string, std::string> exam_files(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& [place, bytes] : file_bytes()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(root / place, ec))) found[place] = *base::read_file(root / place);
  }
  return found;
}

// What of the exam `bytes` would give away to whoever opens them outside the program: a media file's head
// or the typed marker. Empty when nothing.
inline std::string gives_away(const std::string& bytes) {
  if (bytes.starts_with("\xff\xd8\xff")) return "opens as JPEG";
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return "opens as MP4";
  if (bytes.starts_with("\x1a\x45\xdf\xa3")) return "opens as WebM";
  if (bytes.find(kMarker) != std::string::npos) return "holds the typed text";
  return {};
}

// The files below `root` but the database's own, those of the kept folder, which only the program opens, and
// the room the program keeps for putting a change right, which holds nothing.
inline std::map<std::string, std::string> student_files(const fs::path& root) {
  auto found = files_below(root);
  std::erase_if(found, [](const auto& file) {
    return file.first.starts_with("ovaro.db") || file.first.starts_with("kept/") ||
           file.first == db::kept::room_reserve::kFile;
  });
  return found;
}

// The files of the kept folder, by their names.
inline std::map<std::string, std::string> kept_files(const fs::path& root) {
  auto found = files_below(root);
  std::erase_if(found, [](const auto& file) { return !file.first.starts_with("kept/"); });
  return found;
}

}  // namespace kept_exam
}  // namespace ovaro::testing
