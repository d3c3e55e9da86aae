/*
 * Runs chunk saving, reading back and registration against real files and a temporary database,
 * matching refusals by their error text. The saving tests use a fake app whose data directory is
 * the database's own folder, so a path that a save returns can be registered and read back through
 * the same store. The registration tests need no app: they pass paths and then read the rows with
 * plain SQL. The last group plays two students in turn on one database, to show that a piece of
 * the first cannot be claimed by the second.
 */
#include "db/recordings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/locks.h"
#include "db/user_scope.h"
#include "platform/fake/app.h"
#include "testing/eventually.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"

namespace ovaro::db::recordings {
namespace {

namespace fs = std::filesystem;

// Reads through stream buffer iterators in binary mode, so whitespace, NUL and line ends come back
// unchanged. A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders come first because an output stream creates none. The stream is a temporary,
// so the file is closed, and its bytes written out, before the function returns.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ChunkFiles : public ::testing::Test {
 protected:
  // Registers the file as the camera piece of attempt A, as the page does once it is saved.
  void registered(const std::string& path) {
    // Each call takes a fresh index, so one test can register several files. The type is "camera"
    // even for a microphone file: reading back goes by the row's path. A failed assertion here
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(add_video_chunk(*store.db, "A", 1, next_index++, path, 1, "camera", std::nullopt));
  }

  testing::TempDb store;
  // Built from the store's directory, so `store` has to be declared above it: members are
  // initialised in order of declaration.
  platform::fake::FakeApp app{store.dir.path()};
  std::int64_t next_index = 0;
};

TEST_F(ChunkFiles, SavesDecodedBytesUnderAttemptAndTypeWithPaddedIndex) {
  struct Case {
    std::int64_t index;
    const char* name;
  };
  // Six is the smallest width, not a limit: 7 is padded to 000007, 999999 just fits, and 1000000
  // keeps all of its seven digits.
  const Case cases[] = {{0, "camera_000000.webm"},
                        {7, "camera_000007.webm"},
                        {999999, "camera_999999.webm"},
                        {1000000, "camera_1000000.webm"},
                        {1234567, "camera_1234567.webm"}};
  for (const auto& c : cases) {
    // The explicit length 2 is needed because a plain C string would end at the NUL. For index 7
    // the piece is the seven characters "piece 7" and two more bytes, one of them not valid UTF-8,
    // so saving has to treat the data as bytes rather than text.
    std::string bytes = "piece " + std::to_string(c.index) + std::string("\0\xff", 2);
    auto saved = save_chunk_blob(app, "A", "camera", c.index, base::base64_encode(bytes));
    ASSERT_TRUE(saved) << saved.error();
    fs::path expected = store.dir.path() / "chunks" / "A" / "camera" / c.name;
    EXPECT_EQ(saved->file_path, expected.string());
    EXPECT_EQ(file_bytes(expected), bytes);
    // The digest covers the decoded bytes, not the Base64 text that was passed in.
    EXPECT_EQ(saved->sha256, base::sha256_hex(bytes));
  }
  // Compared as text, which fixes the key spelling and also the order, filePath before sha256.
  EXPECT_EQ(base::json::dump(to_json(SavedBlob{"/p", "ab"})), R"({"filePath":"/p","sha256":"ab"})");
}

TEST_F(ChunkFiles, EmptyPieceAndResaveReplaceTheFile) {
  // Empty Base64 is valid and stands for zero bytes: the save succeeds and still creates a file.
  auto empty = save_chunk_blob(app, "A", "microphone", 3, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(empty->file_path), 0u);
  // Written out as a constant, so the digest of an empty piece is not checked against the
  // program's own hash function.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The first version is longer on purpose. Writing over it without truncating would replace only
  // "a much" and leave "second longer first version" in the file.
  auto first = save_chunk_blob(app, "A", "camera", 1, base::base64_encode("a much longer first version"));
  auto second = save_chunk_blob(app, "A", "camera", 1, base::base64_encode("second"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file_path, second->file_path);
  EXPECT_EQ(file_bytes(second->file_path), "second");
  EXPECT_EQ(second->sha256, base::sha256_hex("second"));
}

TEST_F(ChunkFiles, RefusesLooseBase64AndUnsafeIdsWithoutWriting) {
  struct Case {
    const char* attempt;
    const char* type;
    std::string data;
    std::string error_prefix;
  };
  // The first four rows have valid ids and break the Base64: a trailing line break, a space
  // inside, a data URL prefix, and seven characters without the padding. The other five carry
  // valid Base64, so only the id can be what is refused.
  const Case cases[] = {
      {"A", "camera", "aGVsbG8=\n", "base64 decode: "},
      {"A", "camera", "aGVs bG8=", "base64 decode: "},
      {"A", "camera", "data:video/webm;base64,aGVsbG8=", "base64 decode: "},
      {"A", "camera", "aGVsbG8", "base64 decode: "},
      {"A", "..", "aGVsbG8=", "invalid id: chunkType"},
      {"A", "", "aGVsbG8=", "invalid id: chunkType"},
      {"A", "cam/era", "aGVsbG8=", "invalid id: chunkType"},
      {"a/b", "camera", "aGVsbG8=", "invalid id: attemptId"},
      {"..", "camera", "aGVsbG8=", "invalid id: attemptId"},
  };
  for (const auto& c : cases) {
    auto saved = save_chunk_blob(app, c.attempt, c.type, 0, c.data);
    ASSERT_FALSE(saved) << c.data;
    EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
  }
  // Not even the top folder may appear, so both the ids and the data have to be checked before any
  // directory is made.
  EXPECT_FALSE(fs::exists(store.dir.path() / "chunks"));
}

TEST_F(ChunkFiles, ReportsTheFailingStepWithTheSystemText) {
  platform::fake::FakeApp no_dir{fs::path()};
  EXPECT_EQ(save_chunk_blob(no_dir, "A", "camera", 0, "").error(), "app_data_dir: no application data directory");

  // A plain file takes the place of the attempt's folder, so creating the directories below it
  // fails.
  write_bytes(store.dir.path() / "chunks" / "A", "a file where the attempt folder belongs");
  EXPECT_EQ(save_chunk_blob(app, "A", "camera", 0, "").error(), "mkdirs: Not a directory (os error 20)");

  // Here the directories can be made, but the chunk's own name is already a directory, so the
  // failure moves on to opening the file. Attempt B is used because A is now a plain file.
  fs::create_directories(store.dir.path() / "chunks" / "B" / "camera" / "camera_000000.webm");
  EXPECT_EQ(save_chunk_blob(app, "B", "camera", 0, "").error(), "create: Is a directory (os error 21)");
}

TEST_F(ChunkFiles, ReadsBackOnlyInsideTheRecordingFolders) {
  auto saved = save_chunk_blob(app, "A", "camera", 2, base::base64_encode("bytes"));
  ASSERT_TRUE(saved);
  // The read below leaves `saved_by_this_sign_in` at its default of false, so without this row it
  // would be refused even though the file was just saved.
  registered(saved->file_path);
  EXPECT_EQ(read_chunk_blob(*store.db, saved->file_path).value(), base::base64_encode("bytes"));
  auto empty = save_chunk_blob(app, "A", "microphone", 0, "");
  ASSERT_TRUE(empty);
  registered(empty->file_path);
  // An empty file reads as a success holding empty text, not as an error.
  EXPECT_EQ(read_chunk_blob(*store.db, empty->file_path).value(), "");

  std::string missing = (store.dir.path() / "chunks" / "A" / "camera" / "camera_000009.webm").string();
  // Registering does not require the file to exist. With the row in place the read passes the
  // ownership check and fails only at opening the file.
  registered(missing);
  EXPECT_EQ(read_chunk_blob(*store.db, missing).error(),
            "read " + missing + ": No such file or directory (os error 2)");

  write_bytes(store.dir.path() / "secret.txt", "not for the pages");
  // The link lies inside the attempt's folder and leads back to the data directory. A path through
  // it is spelled correctly, so only a check of each step for links can refuse it.
  fs::create_symlink(store.dir.path(), store.dir.path() / "chunks" / "A" / "link");
  const std::string outside[] = {
      (store.dir.path() / "secret.txt").string(),
      (store.dir.path() / "chunks" / ".." / "secret.txt").string(),
      (store.dir.path() / "chunks" / "A" / "link" / "secret.txt").string(),
      (store.dir.path() / "chunks").string(),
      (store.dir.path() / "ovaro.db").string(),
      "/etc/hostname",
      "",
  };
  // None of these paths has a row, yet the answer is the path error and not kNotTheStudents: the
  // path is checked before the ownership.
  for (const auto& path : outside) {
    EXPECT_EQ(read_chunk_blob(*store.db, path).error(), "path outside data directory") << path;
  }
}

// The pages read back only the pieces whose rows the signed-in student holds (the tables hold no one else's): a
// file in the recording folders that no row names, as one an earlier student's sign-out left behind, a piece
// whose row went with its student, or the screen test's clip, is refused with a clear error, whatever it holds.
TEST_F(ChunkFiles, ReadsBackOnlyThePiecesTheStudentsRowsName) {
  const fs::path chunks = store.dir.path() / "chunks";
  struct Case {
    const char* name;
    fs::path file;
    // Sets up the rows for the case once its file is written; an empty function leaves the file
    // without any row.
    std::function<void(const std::string& path)> rows;
    bool answered;
  };
  const Case cases[] = {
      {"the student's camera piece", chunks / "A" / "camera" / "camera_000000.webm",
       [&](const std::string& path) { registered(path); }, true},
      {"the student's microphone piece", chunks / "A" / "mic" / "mic_000000.webm",
       [&](const std::string& path) {
         ASSERT_TRUE(add_audio_chunk(*store.db, "A", 1, 0, path, 1, false, 10000, std::nullopt));
       },
       true},
      {"an earlier student's piece left behind", chunks / "E" / "camera" / "camera_000000.webm",
       [](const std::string&) {}, false},
      {"a piece whose row went with its student", chunks / "E" / "screen" / "screen-000001.mp4",
       [&](const std::string& path) {
         // Goes through insert_video_chunk, the registration for paths the program made itself,
         // and then deletes the row, so the file is one that was registered once and no longer is.
         ASSERT_TRUE(insert_video_chunk(*store.db, "E", 1, 1, path, 1, "screen", std::nullopt));
         store.exec("DELETE FROM video_chunks WHERE attempt_id = 'E' AND file_path = '" + path + "'");
       },
       false},
      {"the screen test's clip", store.dir.path() / "test_recordings" / "screen_0000.mp4", [](const std::string&) {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a real file with its own content. A refusal therefore cannot come from a
    // missing file, and an answer shows which file was read.
    write_bytes(c.file, std::string("piece of ") + c.name);
    c.rows(c.file.string());
    auto read = read_chunk_blob(*store.db, c.file.string());
    if (c.answered) {
      EXPECT_EQ(read.value_or("<refused>"), base::base64_encode(std::string("piece of ") + c.name));
    } else {
      EXPECT_EQ(testing::error_of(read), "read " + c.file.string() + ": " + std::string(kNotTheStudents));
    }
  }
}

TEST_F(ChunkFiles, AFileSwappedForALinkWhileItIsReadNeverGivesTheOutsideBytes) {
  testing::TempDir elsewhere;
  write_bytes(elsewhere / "secret", "outside");
  auto saved = save_chunk_blob(app, "A", "camera", 0, base::base64_encode("inside"));
  ASSERT_TRUE(saved);
  // The row names the path, which stays the same while the swapping changes what lies there, so
  // the ownership check keeps passing and the path walk is what gets tested.
  registered(saved->file_path);
  const fs::path file = saved->file_path;
  const fs::path spare = file.parent_path() / "spare";
  fs::create_symlink(elsewhere / "secret", spare);

  // The file and a link to the outside trade places over and over; the name always exists.
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> swaps{0};
  std::thread swapper([&] {
    while (!done.load()) {
      // RENAME_EXCHANGE trades the two names in one atomic step, so a reader never finds the name
      // missing. Two ordinary renames would leave a gap and produce "No such file" errors. Only
      // successful swaps are counted.
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  // Waits for a first successful swap. If the exchange never worked, the loop below would read an
  // unchanging file and prove nothing.
  bool swapping = testing::eventually([&] { return swaps.load() > 0; });

  int outside = 0, inside = 0, refused = 0;
  std::string unexpected;
  for (int i = 0; swapping && i < 3000; ++i) {
    auto read = read_chunk_blob(*store.db, file.string());
    // Two outcomes are acceptable at any moment: the inside bytes, or a refusal because the link
    // was in place. How often each occurs depends on timing, so only the outside reads and
    // unexpected answers are asserted on.
    if (read && *read == base::base64_encode("outside"))
      ++outside;
    else if (read && *read == base::base64_encode("inside"))
      ++inside;
    else if (!read && read.error() == "path outside data directory")
      ++refused;
    else
      unexpected = read ? *read : read.error();
  }
  // The thread is stopped and joined before any assertion that can leave the test, since
  // destroying a std::thread that is still joinable ends the whole program.
  done = true;
  swapper.join();
  ASSERT_TRUE(swapping);
  EXPECT_EQ(outside, 0) << inside << " reads of the file, " << refused << " refused";
  EXPECT_EQ(unexpected, "");
}

class ChunkRegistration : public ::testing::Test {
 protected:
  // Gives a path below attempt A's folder without creating anything there.
  std::string chunk_path(const std::string& name) { return (store.dir.path() / "chunks" / "A" / name).string(); }
  testing::TempDb store;
};

TEST_F(ChunkRegistration, VideoRowsStoreWhatWasPassed) {
  auto first =
      add_video_chunk(*store, "A", 3, 7, chunk_path("camera/camera_000007.webm"), 1234, "camera", std::string(64, 'a'));
  // The same piece is registered again, this time without a digest. A repeat is not merged or
  // refused: it gets a row and an id of its own.
  auto second =
      add_video_chunk(*store, "A", 3, 7, chunk_path("camera/camera_000007.webm"), 1234, "camera", std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // ifnull is needed because joining with NULL in SQL makes the whole text NULL. No ordering is
  // given, since the two rows read the same in these columns.
  EXPECT_EQ(store.rows("SELECT attempt_id || '|' || session_id || '|' || chunk_index || '|' || size || '|' || "
                       "chunk_type || '|' || uploaded || '|' || retry_count || '|' || "
                       "ifnull(uploaded_at, 'NULL') || '|' || ifnull(upload_error, 'NULL') FROM video_chunks"),
            (std::vector<std::string>{"A|3|7|1234|camera|0|0|NULL|NULL", "A|3|7|1234|camera|0|0|NULL|NULL"}));
  EXPECT_EQ(store.rows("SELECT sha256 FROM video_chunks ORDER BY id"),
            (std::vector<std::string>{std::string(64, 'a'), "NULL"}));
  auto created = std::stoll(store.rows("SELECT created_at FROM video_chunks").at(0));
  // The creation time is in milliseconds, and a minute of difference is allowed.
  EXPECT_NEAR(static_cast<double>(created), static_cast<double>(now_ms()), 60'000.0);
}

TEST_F(ChunkRegistration, AudioRowsStoreSilenceDurationAndMissingPath) {
  // A silent piece passes no path, so the row stores NULL there and there is no folder to check.
  ASSERT_TRUE(add_audio_chunk(*store, "A", 2, 0, std::nullopt, 10, true, 10000, std::nullopt));
  ASSERT_TRUE(add_audio_chunk(*store, "A", 2, 1, chunk_path("microphone/microphone_000001.webm"), 20, false, 9000,
                              std::string("d")));
  EXPECT_EQ(
      store.rows("SELECT ifnull(file_path, 'NULL') || '|' || is_silent || '|' || duration || '|' || "
                 "ifnull(sha256, 'NULL') FROM audio_chunks ORDER BY id"),
      (std::vector<std::string>{"NULL|1|10000|NULL", chunk_path("microphone/microphone_000001.webm") + "|0|9000|d"}));
}

TEST_F(ChunkRegistration, RefusesPathsOutsideAndAPoisonedWriter) {
  EXPECT_EQ(add_video_chunk(*store, "A", 0, 0, "/etc/passwd", 1, "camera", std::nullopt).error(),
            "path outside data directory");
  EXPECT_EQ(add_audio_chunk(*store, "A", 0, 0, std::string("../x"), 1, false, 0, std::nullopt).error(),
            "path outside data directory");
  // UNION ALL keeps both counts; a plain UNION would merge the two equal zeros into one row.
  EXPECT_EQ(store.rows("SELECT COUNT(*) FROM video_chunks UNION ALL SELECT COUNT(*) FROM audio_chunks"),
            (std::vector<std::string>{"0", "0"}));

  // From here the calls pass a valid path or none, so the poisoned lock is what they report.
  store.poison_writer();
  EXPECT_EQ(add_video_chunk(*store, "A", 0, 0, chunk_path("s.mp4"), 1, "screen", std::nullopt).error(),
            base::kPoisonedLock);
  EXPECT_EQ(add_audio_chunk(*store, "A", 0, 0, std::nullopt, 1, false, 0, std::nullopt).error(), base::kPoisonedLock);
}

// A row names a file only below its own attempt's folder, "chunks/<attempt id>/": one naming another attempt's
// piece, the screen test's clip or the attempt folder itself is refused, whichever command registers it, and no row
// is written.
TEST_F(ChunkRegistration, ARowNamesOnlyAFileBelowItsOwnAttemptsFolder) {
  const fs::path data = store.dir.path();
  struct Case {
    const char* attempt;
    fs::path file;
    std::string error;  // after "<command>: ", or the whole error where it starts with "!"
  };
  const std::string not_its = std::string(kNotItsAttempt);
  // "AB" begins with "A", so the folder has to be compared as a whole path component, not as a
  // text prefix. With "A/camera" the file really would lie below the joined folder, and only the
  // check of the id refuses it.
  const Case cases[] = {
      {"A", data / "chunks" / "A" / "camera" / "camera_000000.webm", ""},
      {"A", data / "chunks" / "A" / "loose.webm", ""},
      {"B", data / "chunks" / "A" / "camera" / "camera_000000.webm", not_its},
      {"A", data / "chunks" / "AB" / "camera" / "camera_000000.webm", not_its},
      {"A", data / "chunks" / "A", not_its},
      {"A", data / "test_recordings" / "screen_0000.mp4", not_its},
      {"A/camera", data / "chunks" / "A" / "camera" / "camera_000000.webm", "!invalid id: attemptId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attempt) + " naming " + c.file.string());
    // Both commands run while this array is being built, so each case is tried on both tables
    // before any result is compared.
    const std::pair<const char*, Result<std::int64_t>> added[] = {
        {"add_video_chunk", add_video_chunk(*store, c.attempt, 1, 0, c.file.string(), 1, "camera", std::nullopt)},
        {"add_audio_chunk", add_audio_chunk(*store, c.attempt, 1, 0, c.file.string(), 1, false, 10000, std::nullopt)},
    };
    for (const auto& [command, result] : added) {
      const std::string expected = c.error.empty()     ? "<ok>"
                                   : c.error[0] == '!' ? c.error.substr(1)
                                                       : std::string(command) + ": " + c.error;
      EXPECT_EQ(result ? std::string("<ok>") : result.error(), expected) << command;
    }
  }
  // The first two cases are accepted, and each adds one row per table, which gives 2 and 2.
  EXPECT_EQ(store.rows("SELECT count(*) FROM video_chunks UNION ALL SELECT count(*) FROM audio_chunks"),
            (std::vector<std::string>{"2", "2"}));
}

// A first student's piece left where it was while their work is kept (as a return cut short, or a piece the keeping
// could not read, leaves it) is no piece of the next student: no row of theirs may name it, whichever attempt the row
// gives, so no read hands its bytes over. Their own pieces register and read back as ever, signed in or out.
TEST(ChunkOwnership, NoRowOfTheNextStudentNamesAPieceOfTheFirst) {
  namespace exam = testing::kept_exam;
  testing::TempDb db;
  exam::put(db);
  // The first student's work is put away and the second signed in before the file is written, so
  // it lies on disk as something left over.
  ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
  ASSERT_TRUE(user_scope::db_switch_user_if_changed(*db.db, "u2"));
  const fs::path left = db.dir / exam::kCamera;
  const std::string first_bytes = exam::file_bytes().at(exam::kCamera);
  fs::create_directories(left.parent_path());
  ASSERT_TRUE(base::write_file(left, first_bytes));

  struct Row {
    const char* what;
    std::function<Result<std::int64_t>()> add;
    std::string error;
  };
  // The two rows meet different checks. Under att-b the file is in another attempt's folder; under
  // the first student's attempt the folder matches, but the attempt belongs to someone else.
  const Row rows[] = {
      {"a camera row of the second student's own attempt",
       [&] { return add_video_chunk(*db.db, "att-b", 1, 0, left.string(), 1, "camera", std::nullopt); },
       "add_video_chunk: " + std::string(kNotItsAttempt)},
      {"a microphone row of the first student's attempt",
       [&] { return add_audio_chunk(*db.db, exam::kAttempt, 1, 0, left.string(), 1, false, 10000, std::nullopt); },
       "add_audio_chunk: " + std::string(kNotTheStudentsAttempt)},
  };
  int read_back = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto added = row.add();
    EXPECT_EQ(added ? std::string("<added>") : added.error(), row.error);
    // Tried after each refused registration, in case a row was written despite the error. The
    // bytes are compared after decoding, and a failed decode counts as no match.
    auto read = read_chunk_blob(*db.db, left.string());
    if (read && base::base64_decode(*read).value_or("") == first_bytes) ++read_back;
  }
  EXPECT_EQ(read_back, 0) << "reads of the first student's piece, of " << std::size(rows);

  // The second student's own pieces, before and after their sign-out (late pieces are still theirs).
  for (const bool signed_out : {false, true}) {
    SCOPED_TRACE(signed_out ? "signed out" : "signed in");
    if (signed_out) {
      ASSERT_TRUE(user_scope::db_wipe_per_user(*db.db));
    }
    const fs::path own = db.dir / "chunks" / "att-b" / "camera" / "camera_000001.webm";
    fs::create_directories(own.parent_path());
    ASSERT_TRUE(base::write_file(own, "the second student's piece"));
    ASSERT_TRUE(add_video_chunk(*db.db, "att-b", 1, 1, own.string(), 1, "camera", std::nullopt));
    EXPECT_EQ(base::base64_decode(read_chunk_blob(*db.db, own.string()).value_or("")).value_or(""),
              "the second student's piece");
  }
}

TEST_F(ChunkRegistration, InsertFailureCarriesTheStepName) {
  // With the tables gone, calls whose arguments pass every check fail in the engine, whose text
  // must follow the command's name.
  store.drop_table("video_chunks");
  store.drop_table("audio_chunks");
  EXPECT_EQ(add_video_chunk(*store, "A", 0, 0, chunk_path("s.mp4"), 1, "screen", std::nullopt).error(),
            "add_video_chunk: no such table: video_chunks");
  EXPECT_EQ(add_audio_chunk(*store, "A", 0, 0, std::nullopt, 1, false, 0, std::nullopt).error(),
            "add_audio_chunk: no such table: audio_chunks");
}

}  // namespace
}  // namespace ovaro::db::recordings
