/*
 * Runs the confined operations against real directories and compares their answers as text. Each
 * test starts from its own tree: one file at chunks/A/f below the data directory and one named
 * secret next to it. A test then plants what it is about (a symbolic link, a hard link, a pipe, an
 * odd mode), calls the operations and looks at the disk afterwards, because an error text alone
 * does not prove that nothing was touched. Two small helpers reduce results and modes to plain
 * values for these comparisons.
 */
#include "base/confined.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "testing/special_files.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"

namespace ovaro::base::confined {
namespace {

namespace fs = std::filesystem;

// Turns a result of whichever value type into one string, so that an unexpected success shows up
// as a mismatch with "<ok>" instead of a call to error() on a value, which is undefined.
std::string error_of(const auto& result) { return result ? "<ok>" : result.error(); }

unsigned mode_of(const fs::path& path) { return testing::mode_of(path.c_str()); }

class Confined : public ::testing::Test {
 protected:
  Confined() {
    fs::create_directories(data / "chunks" / "A");
    std::ofstream(data / "chunks" / "A" / "f") << "inside";
    std::ofstream(dir / "secret") << "outside";
  }
  testing::TempDir dir;
  // Must stay below `dir`: members are initialised in declaration order and this one is built from
  // it.
  fs::path data = dir / "data";
};

TEST_F(Confined, OnlyPathsSpelledBelowAnAllowedFolderAreTaken) {
  // Several of these would still lead to the existing file f if the system resolved them: the
  // "..", "." and "/../" spellings do. They are refused for how they are spelled, not for where
  // they end.
  const std::string refused[] = {
      "",
      "chunks/A/f",                                 // relative
      (dir / "secret").string(),                    // elsewhere
      (data / "chunks").string(),                   // the folder itself
      (data / "ovaro.db").string(),                 // the data directory, not a recording folder
      (data / "attachments" / "A" / "f").string(),  // another folder
      (data / "chunks" / ".." / "chunks" / "A" / "f").string(),
      (data / "chunks" / "A" / "." / "f").string(),
      (data / "chunks" / "A" / "f").string() + "/",
      (dir / "data2" / "chunks" / "A" / "f").string(),  // a sibling whose name starts alike
      "/../" + (data / "chunks" / "A" / "f").string(),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(check(data, path, {"chunks", "test_recordings"})), kOutside);
    EXPECT_EQ(error_of(read(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
    EXPECT_EQ(error_of(remove(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
  }
  EXPECT_EQ(read(data, data / "chunks" / "A" / "f", {"test_recordings", "chunks"}, ErrorText::Plain).value(), "inside");
  // The data directory spelled with a trailing separator or a "." is still the data directory.
  EXPECT_EQ(read(dir / "." / "data" / "", data / "chunks" / "A" / "f", {"chunks"}, ErrorText::Plain).value(), "inside");
  EXPECT_TRUE(fs::exists(dir / "secret"));
}

TEST_F(Confined, MissingPartsAreNothingToDeleteButAReadFailsWithTheSystemText) {
  struct Case {
    fs::path path;
    const char* read_error;
  };
  // Gives the third case a regular file in a folder's place, where the system answers with error
  // 20 instead of error 2.
  std::ofstream(data / "chunks" / "plain") << "a file where a folder is expected";
  const Case cases[] = {
      {data / "chunks" / "A" / "missing", "No such file or directory (os error 2)"},
      {data / "chunks" / "B" / "missing", "No such file or directory (os error 2)"},
      {data / "chunks" / "plain" / "f", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(read(data, c.path, {"chunks"}, ErrorText::WithNumber)), c.read_error);
    // Both errors mean that there was no such file to delete, so remove answers false where read
    // fails.
    EXPECT_EQ(remove(data, c.path, {"chunks"}, ErrorText::Plain).value(), false);
    EXPECT_TRUE(check(data, c.path, {"chunks"}));  // what does not exist cannot be a link
  }
  fs::create_directories(data / "chunks" / "A" / "sub");
  // A folder under the last name does exist, so this is a failure and not the false of a missing
  // file.
  EXPECT_EQ(error_of(remove(data, data / "chunks" / "A" / "sub", {"chunks"}, ErrorText::WithNumber)),
            "Is a directory (os error 21)");
  EXPECT_EQ(remove(data, data / "chunks" / "A" / "f", {"chunks"}, ErrorText::Plain).value(), true);
  EXPECT_FALSE(fs::exists(data / "chunks" / "A" / "f"));
}

TEST_F(Confined, ALinkAnywhereBelowTheDataDirectoryIsOutside) {
  // The data directory itself may be reached through a link: where it lies is the user's choice.
  fs::create_directory_symlink(data, dir / "data-link");
  EXPECT_EQ(read(dir / "data-link", dir / "data-link" / "chunks" / "A" / "f", {"chunks"}, ErrorText::Plain).value(),
            "inside");

  fs::create_directory_symlink(data / "chunks" / "A", data / "chunks" / "inner");  // even one that stays inside
  fs::create_symlink(dir / "secret", data / "chunks" / "A" / "to-secret");
  // Its target does not exist, so a write or keep_private that followed the link would create
  // `nowhere`; its absence is checked further down.
  fs::create_symlink(dir / "nowhere", data / "chunks" / "A" / "dangling");
  for (const auto& path :
       {data / "chunks" / "inner" / "f", data / "chunks" / "A" / "to-secret", data / "chunks" / "A" / "dangling"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(check(data, path, {"chunks"})), kOutside);
    EXPECT_EQ(error_of(read(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
    EXPECT_EQ(error_of(remove(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
  }
  // A refused delete leaves the link itself in place too; is_symlink looks at the link, not at its
  // target.
  EXPECT_TRUE(fs::is_symlink(data / "chunks" / "A" / "to-secret"));
  auto folder = Folder::make(data, fs::path("chunks") / "inner", ErrorText::Plain);
  EXPECT_EQ(error_of(folder), kOutside);
  auto a = Folder::make(data, fs::path("chunks") / "A", ErrorText::Plain);
  ASSERT_TRUE(a);
  // The last two are no links: ".." and "x/y" are not single plain names, and get the same answer.
  for (const char* name : {"to-secret", "dangling", "..", "x/y"}) {
    EXPECT_EQ(error_of(a->write(name, "written", ErrorText::Plain)), kOutside) << name;
    EXPECT_EQ(error_of(a->keep_private(name, Missing::Make, ErrorText::Plain)), kOutside) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // A write that followed to-secret would have replaced this text with "written".
  std::ifstream secret(dir / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside");
}

// A hard link needs no symbolic link on the way: the file reached has a second name, and is neither read
// nor made private.
TEST_F(Confined, AFileWithASecondNameIsOutside) {
  fs::permissions(dir / "secret", fs::perms(0644));
  fs::create_hard_link(dir / "secret", data / "chunks" / "A" / "hard");
  const fs::path path = data / "chunks" / "A" / "hard";
  EXPECT_EQ(error_of(read(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
  EXPECT_EQ(error_of(open(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
  EXPECT_EQ(error_of(open_if_present(data, path, {"chunks"}, ErrorText::Plain)), kOutside);
  auto a = Folder::make(data, fs::path("chunks") / "A", ErrorText::Plain);
  ASSERT_TRUE(a);
  for (Missing missing : {Missing::Fail, Missing::Make})
    EXPECT_EQ(error_of(a->keep_private("hard", missing, ErrorText::Plain)), kOutside);
  EXPECT_EQ(mode_of(dir / "secret"), 0644u) << "the other name's file kept its mode";
  // Once it is the only name left, the file is read as any other.
  fs::remove(dir / "secret");
  // Removing one name leaves the bytes under the other and brings the link count from 2 back to 1,
  // hence the text first written to secret.
  EXPECT_EQ(read(data, path, {"chunks"}, ErrorText::Plain).value(), "outside");
}

TEST_F(Confined, FoldersMadeAre0700AndFilesWritten0600WhateverTheUmask) {
  // A umask of 0 takes no bits away, so a folder or file made with a looser mode than intended
  // would show it.
  testing::Umask open_to_all(0);
  fs::path root = dir / "fresh" / "data";
  auto folder = Folder::make(root, fs::path("chunks") / "A" / "camera", ErrorText::Plain);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path(), root / "chunks" / "A" / "camera");
  ASSERT_TRUE(folder->write("new", "bytes", ErrorText::Plain));

  // A file an earlier version left world-readable becomes private when written again or kept.
  std::ofstream(folder->path() / "old") << "old";
  std::ofstream(folder->path() / "kept") << "kept";
  // With the umask at 0 the streams created these files as 0666; setting 0644 makes both start
  // from a known mode that others can read.
  fs::permissions(folder->path() / "old", fs::perms(0644));
  fs::permissions(folder->path() / "kept", fs::perms(0644));
  ASSERT_TRUE(folder->write("old", "new", ErrorText::Plain));
  ASSERT_TRUE(folder->keep_private("kept", Missing::Fail, ErrorText::Plain));
  ASSERT_TRUE(folder->keep_private("made", Missing::Make, ErrorText::Plain));
  ASSERT_TRUE(folder->keep_private("absent", Missing::Fail, ErrorText::Plain));

  // `fresh` is left out: it is a parent of the data directory, and its mode follows the umask.
  for (const auto& made : {root, root / "chunks", root / "chunks" / "A", root / "chunks" / "A" / "camera"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  for (const char* name : {"new", "old", "kept", "made"}) EXPECT_EQ(mode_of(folder->path() / name), 0600u) << name;
  EXPECT_FALSE(fs::exists(folder->path() / "absent"));
  std::ifstream kept(folder->path() / "kept");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST_F(Confined, AWriteReplacesTheFileWholeAndLeavesNothingBeside) {
  auto a = Folder::make(data, fs::path("chunks") / "A", ErrorText::Plain);
  ASSERT_TRUE(a);
  // The second text is much shorter than the first: an overwrite in place without truncation would
  // leave 99,995 x's after "short".
  ASSERT_TRUE(a->write("f", std::string(100'000, 'x'), ErrorText::Plain));
  ASSERT_TRUE(a->write("f", "short", ErrorText::Plain));
  std::vector<std::string> names;
  // A temporary file left by either write would appear here as a second name; the fixture put only
  // f in this folder.
  for (const auto& entry : fs::directory_iterator(a->path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f"});
  std::ifstream f(a->path() / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "short");
}

TEST_F(Confined, WritingReportsTheStepExceptForTheOutsideText) {
  fs::create_directories(data / "chunks" / "A" / "dir");
  auto a = Folder::make(data, fs::path("chunks") / "A", ErrorText::WithNumber);
  ASSERT_TRUE(a);
  EXPECT_EQ(error_of(a->write("dir", "x", ErrorText::WithNumber)), "Is a directory (os error 21)");
  // f is a regular file, so the walk cannot enter it; the Plain form leaves out the number that
  // WithNumber appends (error 20 here).
  EXPECT_EQ(error_of(Folder::make(data, fs::path("chunks") / "A" / "f", ErrorText::Plain)), "Not a directory");
  EXPECT_EQ(step_failed("create", "Is a directory").error(), "create: Is a directory");
  EXPECT_EQ(step_failed("create", std::string(kOutside)).error(), kOutside);
}

// Many commands run on the window's main thread: a pipe or a socket planted where a data file belongs
// must be refused at once, never waited on (a plain open of a pipe waits for a writer or a reader).
TEST_F(Confined, APipeOrASocketInAFilesPlaceIsRefusedAtOnce) {
  const fs::path folder = data / "chunks" / "A";
  struct Operation {
    const char* name;
    std::function<std::string(const fs::path& file)> run;
  };
  auto in_folder = [&] { return Folder::make(data, fs::path("chunks") / "A", ErrorText::WithNumber).value(); };
  // write is not in the table because its outcome differs: it replaces the pipe, as tested at the
  // end.
  const Operation operations[] = {
      {"read", [&](const fs::path& file) { return error_of(read(data, file, {"chunks"}, ErrorText::WithNumber)); }},
      {"open_if_present",
       [&](const fs::path& file) { return error_of(open_if_present(data, file, {"chunks"}, ErrorText::Plain)); }},
      {"create",
       [&](const fs::path& file) { return error_of(in_folder().create(file.filename().string(), ErrorText::Plain)); }},
      {"keep_private, made when missing",
       [&](const fs::path& file) {
         return error_of(in_folder().keep_private(file.filename().string(), Missing::Make, ErrorText::Plain));
       }},
      {"keep_private of a file that may be missing",
       [&](const fs::path& file) {
         return error_of(in_folder().keep_private(file.filename().string(), Missing::Fail, ErrorText::Plain));
       }},
  };
  for (auto kind : {testing::Special::Pipe, testing::Special::Socket}) {
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " on a " + testing::name_of(kind));
      const fs::path file = folder / "p";
      fs::remove(file);
      testing::plant(kind, file);
      auto answer = testing::answered_at_once(file, [&] { return op.run(file); });
      // No answer means that the call was still blocked; ASSERT ends the test there, since later
      // rounds would reuse the same path.
      ASSERT_TRUE(answer) << "the call was still waiting on the " << testing::name_of(kind);
      // One text for both kinds, although the system treats them differently: it refuses to open a
      // socket, whereas a pipe can be opened.
      EXPECT_EQ(*answer, "not a regular file");
    }
  }

  // A write goes to a new file that replaces whatever had the name.
  fs::remove(folder / "p");
  testing::plant(testing::Special::Pipe, folder / "p");
  auto written =
      testing::answered_at_once(folder / "p", [&] { return error_of(in_folder().write("p", "x", ErrorText::Plain)); });
  ASSERT_TRUE(written) << "the write was still waiting on the pipe";
  EXPECT_EQ(*written, "<ok>");
  // "<ok>" alone would also fit bytes written into the pipe; the type shows that the name now
  // belongs to a new file.
  EXPECT_TRUE(fs::is_regular_file(folder / "p"));
}

}  // namespace
}  // namespace ovaro::base::confined
