/*
 * Runs swap_in on two small trees whose programs print "old" and "new", so that the output of the
 * installed program tells which tree is in place. The after_step hook serves three ends here:
 * recording the order of steps, injecting a failure, and holding a child process at a chosen step
 * until it is killed.
 */
#include "updater/swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/shell.h"
#include "updater/update_fixture.h"

namespace ovaro::updater {
namespace {

namespace fs = std::filesystem;

struct Trees {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // order of declaration. Both trees lie under this one folder, as renames need a common file
  // system.
  ovaro::testing::TempDir dir;
  fs::path install = dir / "apps/ovaro-student";
  fs::path fresh = dir / "apps/.ovaro-student.update/tree";

  Trees() {
    testing::install_tree(install, "old");
    testing::install_tree(fresh, "new");
  }
  // What the installed program prints when run: proof that the tree at the install path is whole.
  std::string runs() const {
    return ovaro::testing::shell_output("'" + (install / "bin/ovaro-student").string() + "' 2>&1");
  }
};

TEST(Swap, PutsTheNewTreeInPlaceAndKeepsTheOldBeside) {
  for (bool exchange : {true, false}) {
    Trees t;
    std::vector<std::string> steps;
    auto done = swap_in(t.install, t.fresh,
                        {.after_step =
                             [&](std::string_view s) {
                               steps.emplace_back(s);
                               return Status{};
                             },
                         .exchange = exchange});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(t.runs(), "new\n");
    EXPECT_EQ(*base::read_file(old_tree_of(t.install) / "share/ovaro-student/update-key.pub"), "key of old\n");
    // Gone either way: renamed to the old tree's place after an exchange, or moved into the
    // install path by the second rename.
    EXPECT_FALSE(fs::exists(t.fresh));
    // The first list requires a file system that supports the exchange; otherwise swap_in would
    // fall back and report the second list.
    const std::vector<std::string> expected = exchange ? std::vector<std::string>{"ready", "exchanged", "old-kept"}
                                                       : std::vector<std::string>{"ready", "old-moved", "new-moved"};
    EXPECT_EQ(steps, expected);
  }
}

TEST(Swap, AFailedStepPutsTheOldTreeBack) {
  // "old-kept" is absent because swap_in ignores the result of that step.
  const std::pair<bool, const char*> failing[] = {
      {true, "ready"}, {true, "exchanged"}, {false, "old-moved"}, {false, "new-moved"}};
  for (auto [exchange, at] : failing) {
    Trees t;
    const auto before = testing::snapshot(t.install);
    auto done = swap_in(t.install, t.fresh,
                        {.after_step = [at](std::string_view s) -> Status {
                           if (s == at) return fail("disk gone");
                           return {};
                         },
                         .exchange = exchange});
    ASSERT_FALSE(done) << at;
    EXPECT_EQ(done.error(), "disk gone");
    EXPECT_EQ(testing::snapshot(t.install), before) << at;
    EXPECT_EQ(t.runs(), "old\n") << at;
  }
}

TEST(Swap, APreviousOldTreeMakesWayForTheNewOne) {
  Trees t;
  testing::install_tree(old_tree_of(t.install), "older");
  ASSERT_TRUE(swap_in(t.install, t.fresh));
  EXPECT_EQ(*base::read_file(old_tree_of(t.install) / "share/ovaro-student/update-key.pub"), "key of old\n");
}

// A process swapping the trees is killed right after each step: whatever the moment, the install
// path holds a tree whose program runs, the old one or the new one.
TEST(Swap, AKillAtAnyStepLeavesARunnableProgram) {
  // The first value is the step at which the child is held, the second what the installed program
  // must print afterwards. With the default options the exchange is the turning point: before it
  // "old", from it on "new".
  const std::pair<const char*, const char*> kills[] = {
      {"ready", "old\n"}, {"exchanged", "new\n"}, {"old-kept", "new\n"}};
  for (auto [at, runs] : kills) {
    Trees t;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child leaves through _exit, or dies by the signal, so it never runs the destructor of
    // its copy of Trees, which would remove the folder the parent still uses.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)swap_in(t.install, t.fresh, {.after_step = [&](std::string_view s) -> Status {
                      if (s == at) {
                        (void)!::write(ready[1], "k", 1);
                        while (true) ::pause();  // waits for the kill
                      }
                      return {};
                    }});
      ::_exit(3);
    }
    ::close(ready[1]);
    char got = 0;
    // Blocks until the child reports the step. With the parent's own write end closed, a child
    // that exits early yields end of file, so read returns 0 and the test fails instead of
    // hanging.
    ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the child never reached " << at;
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died at the pause and did not finish the swap and exit with 3.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(t.runs(), runs) << "killed after " << at;
  }
}

}  // namespace
}  // namespace ovaro::updater
