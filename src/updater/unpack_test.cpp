/*
 * Feeds unpack() small archives and checks both what it leaves on disk and which error it returns.
 * Most tests pass their own entries through testing::release_tree and Unpacking::run, which writes
 * the tar and unpacks it in a temporary folder. The error text matters because refusals come from
 * different stages: the check of each entry before it is written, libarchive's own guard while
 * writing, and the walk over all links once the tree is complete.
 */
#include "updater/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/update_fixture.h"

namespace ovaro::updater {
namespace {

using testing::Entry;
namespace fs = std::filesystem;

struct Unpacking {
  ovaro::testing::TempDir dir;
  fs::path into = dir / "work/tree";
  fs::path outside = dir / "outside";

  // Makes the parent folder but not `into`, because unpack() creates that itself and fails when it
  // exists. One object therefore serves one run.
  Status run(const std::vector<Entry>& entries) {
    fs::create_directories(dir / "work");
    fs::create_directories(outside);
    (void)base::write_file(outside / "keep", "untouched");
    auto archive = dir / "work/release.tar.gz";
    (void)base::write_file(archive, testing::make_tar_gz(entries));
    return unpack(archive, into);
  }
};

TEST(Unpack, LaysOutFilesFoldersAndLinksThatStayInside) {
  // A symbolic link's target is read from the link's own folder, a hard link's from the top of the
  // archive. For share/ovaro-student/lib two folders lie above the link, so "../../lib" goes from
  // depth 2 to 0 and then into lib, without dropping below the top.
  Unpacking u;
  auto done = u.run(testing::release_tree("new", {{Entry::Dir, "./lib", {}, 0755},
                                                  {Entry::File, "lib/libx.so.1", "ELF", 0644},
                                                  {Entry::Symlink, "lib/libx.so", "libx.so.1"},
                                                  {Entry::Symlink, "share/ovaro-student/lib", "../../lib"},
                                                  {Entry::Hardlink, "bin/ovaro-student-copy", "bin/ovaro-student"}}));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*base::read_file(u.into / "lib/libx.so"), "ELF");
  EXPECT_EQ(fs::read_symlink(u.into / "share/ovaro-student/lib"), "../../lib");
  // True only when both names lead to the same file on disk, so a copy with equal bytes would not
  // pass.
  EXPECT_TRUE(fs::equivalent(u.into / "bin/ovaro-student", u.into / "bin/ovaro-student-copy"));
  struct stat info {};
  ASSERT_EQ(::stat((u.into / "bin/ovaro-student").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "the program must stay executable";
}

TEST(Unpack, RefusesEntriesThatWouldLandOutsideTheTree) {
  struct Case {
    const char* name;
    Entry entry;
    const char* error;
  } cases[] = {
      {"climbs with ..",
       {Entry::File, "../outside/keep", "evil"},
       "the archive's entry \"../outside/keep\" leaves the install folder"},
      {"climbs mid-way", {Entry::File, "bin/../../outside/x", "evil"}, "leaves the install folder"},
      {"absolute name",
       {Entry::File, "/tmp/ovaro-evil", "evil"},
       "the archive's entry \"/tmp/ovaro-evil\" leaves the install folder"},
      {"link to an absolute path",
       {Entry::Symlink, "bin/etc", "/etc"},
       "the archive's link \"bin/etc\" points outside the install folder"},
      {"link climbing out", {Entry::Symlink, "bin/up", "../../outside"}, "points outside the install folder"},
      {"hard link to a file outside",
       {Entry::Hardlink, "bin/h", "../outside/keep"},
       "the archive's hard link \"bin/h\" points outside"},
      {"hard link to an absolute path", {Entry::Hardlink, "bin/h", "/etc/passwd"}, "points outside the install folder"},
  };
  // A new Unpacking for each case, since a refused archive can leave `into` behind and the next
  // run would then fail at mkdir.
  for (const auto& c : cases) {
    Unpacking u;
    auto done = u.run(testing::release_tree("new", {c.entry}));
    ASSERT_FALSE(done) << c.name;
    // Searched as a substring, because some cases give the whole message and others only its
    // ending.
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(*base::read_file(u.outside / "keep"), "untouched") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(u.outside), fs::directory_iterator()), 1) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/ovaro-evil"));
  }
}

// Links whose own text stays inside but which leave the tree once the links they pass are followed.
TEST(Unpack, RefusesLinksThatLeaveThroughAnotherLink) {
  // Each link here passes the check of its text. For share/out to "top/../outside" the text goes
  // from depth 1 to 2, 1 and 2. Followed on disk, top leads from share to the top of the tree, and
  // the next ".." leaves it. The loop is refused after more than 40 links; its case names no link
  // because either one may be visited first.
  struct Case {
    const char* name;
    std::vector<Entry> links;
    const char* error;
  } cases[] = {
      {"through a link to the top",
       {{Entry::Symlink, "share/top", ".."}, {Entry::Symlink, "share/out", "top/../outside"}},
       "the archive's link \"share/out\" points outside the install folder"},
      {"through a link that comes later",
       {{Entry::Symlink, "share/out", "later/../outside"}, {Entry::Symlink, "share/later", ".."}},
       "the archive's link \"share/out\" points outside the install folder"},
      {"through a chain of two",
       {{Entry::Symlink, "bin/one", "../share"},
        {Entry::Symlink, "bin/two", "one/.."},
        {Entry::Symlink, "out", "bin/two/.."}},
       "the archive's link \"out\" points outside the install folder"},
      {"round in a loop",
       {{Entry::Symlink, "bin/a", "b"}, {Entry::Symlink, "bin/b", "a"}},
       "points outside the install folder"},
  };
  for (const auto& c : cases) {
    Unpacking u;
    auto done = u.run(testing::release_tree("new", c.links));
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(*base::read_file(u.outside / "keep"), "untouched") << c.name;
  }
}

TEST(Unpack, MasksSetIdStickyAndGroupOrWorldWriteBits) {
  Unpacking u;
  auto done = u.run(testing::release_tree("new", {{Entry::File, "bin/setuid", "x", 04755},
                                                  {Entry::File, "bin/everyone", "x", 0666},
                                                  {Entry::Dir, "setgid", {}, 02775},
                                                  {Entry::Dir, "sticky", {}, 01777}}));
  ASSERT_TRUE(done) << done.error();
  // The mode kept is the archive's mode & 0755, for example 0666 & 0755 = 0644 and 02775 & 0755 =
  // 0755.
  const std::pair<const char*, unsigned> expected[] = {
      {"bin/setuid", 0755}, {"bin/everyone", 0644}, {"setgid", 0755}, {"sticky", 0755}, {"bin/ovaro-student", 0755}};
  for (const auto& [name, mode] : expected) {
    struct stat info {};
    ASSERT_EQ(::lstat((u.into / name).c_str(), &info), 0) << name;
    // The mask 07777 takes in the set-id and sticky bits, which 0777 would hide.
    EXPECT_EQ(info.st_mode & 07777, mode) << name;
  }
}

TEST(Unpack, WritesNothingThroughALinkItMadeItself) {
  // The link itself points inside, but a later entry tries to use it as a way out.
  Unpacking u;
  auto done =
      u.run(testing::release_tree("new", {{Entry::Symlink, "bin/here", "."}, {Entry::File, "bin/here/x", "y"}}));
  ASSERT_FALSE(done);
  // Both entries pass the checks on names and targets, so this prefix shows that the refusal came
  // from the writer, where ARCHIVE_EXTRACT_SECURE_SYMLINKS stops a write through bin/here.
  EXPECT_TRUE(done.error().starts_with("cannot unpack the release")) << done.error();
  EXPECT_EQ(*base::read_file(u.outside / "keep"), "untouched");
}

TEST(Unpack, RefusesWhatIsNotAReleaseArchive) {
  Unpacking u;
  fs::create_directories(u.dir / "work");
  (void)base::write_file(u.dir / "work/release.tar.gz", "this is not gzip");
  auto done = unpack(u.dir / "work/release.tar.gz", u.into);
  ASSERT_FALSE(done);
  // Only the prefix is compared, as the rest is libarchive's own wording.
  EXPECT_TRUE(done.error().starts_with("cannot read the release archive")) << done.error();
}

}  // namespace
}  // namespace ovaro::updater
