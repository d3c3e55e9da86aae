// A sign-out, another student's sign-in and the return of kept work, each stopped dead (SIGKILL) at
// every step it tells of: before each file is set aside, once its sealed copy is whole and once the live
// file is gone; before each file is written back, once it is whole at its place and once its sealed copy
// is gone; before and after each commit, and at each folder of the removal that follows a wipe. The
// database is then opened again and put right, as a start does, and the student signs in: every row and
// file of the exam is back, byte for byte, nothing of it is marked lost, nothing is left in the kept
// folder, and nothing of it reached the other student, who finds none of it and cannot read what is kept.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "db/user_scope.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
using kept::files::StepHook;
using testing::TempDb;

using Steps = std::function<void(DbState&, const StepHook&)>;

// How a child run ended: killed at the step named, or done before reaching the step it was to stop at.
struct Ended {
  bool killed = false;
  std::string step;
};

// Runs `run` on the data folder in a child process that kills itself on reaching its `stop_at`th step.
Ended run_in_child(const fs::path& data_dir, int stop_at, const Steps& run) {
  int names[2];
  if (::pipe(names) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(names[0]);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    auto db = DbState::init(data_dir, Key{});
    int reached = 0;
    if (db)
      run(**db, [&](std::string_view step) {
        if (++reached != stop_at) return;
        (void)!::write(names[1], step.data(), step.size());
        ::raise(SIGKILL);
      });
    ::_exit(0);
  }
  ::close(names[1]);
  std::string step(512, '\0');
  const ssize_t got = ::read(names[0], step.data(), step.size());
  step.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  ::close(names[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, step};
}

void sign_out(DbState& db) { ASSERT_TRUE(db_wipe_per_user(db)); }
void sign_in(DbState& db, const std::string& user) {
  auto switched = db_switch_user_if_changed(db, user);
  ASSERT_TRUE(switched) << switched.error();
}

using exam::student_files;

// The kind of a step ("keep", "sealed", "commit wipe tx"): its name without the place it names.
std::string kind_of(const std::string& step) {
  for (const char* kind : {"keep ", "sealed ", "kept ", "return ", "written ", "returned "}) {
    if (step.starts_with(kind) && step.find('/') != std::string::npos) return std::string(kind, std::strlen(kind) - 1);
  }
  return step;
}

TEST(KeptWorkCrash, AStopAtAnyStepLosesNothingAndGivesNothingAway) {
  struct Case {
    const char* name;
    std::function<void(DbState&)> before;  // in the parent, before the run
    Steps run;                             // stopped at each of its steps in turn
    const char* other;                     // a student who signs in after the restart, before the first is back
    std::set<std::string> kinds;           // the kinds of steps that must have been stop points
  };
  const std::set<std::string> keeping = {"commit keep plan tx", "committed keep plan tx", "keep", "sealed", "kept"};
  const std::set<std::string> returning = {
      "commit return plan tx", "committed return plan tx", "return", "written", "returned",
      "commit return tx",      "committed return tx"};
  auto with = [](std::set<std::string> kinds, std::initializer_list<const char*> more) {
    kinds.insert(more.begin(), more.end());
    return kinds;
  };
  const Case cases[] = {
      {"sign-out", [](DbState&) {}, [](DbState& db, const StepHook& at) { (void)db_wipe_per_user(db, {}, at); }, "u2",
       with(keeping, {"commit wipe tx", "committed wipe tx", "remove chunks"})},
      {"another student signs in", [](DbState&) {},
       [](DbState& db, const StepHook& at) { (void)db_switch_user_if_changed(db, "u2", at); }, "u2",
       with(keeping, {"commit user-switch tx", "committed user-switch tx"})},
      {"the return after a sign-out", [](DbState& db) { sign_out(db); },
       [](DbState& db, const StepHook& at) { (void)db_switch_user_if_changed(db, "u1", at); }, nullptr, returning},
      {"the return over another student",
       [](DbState& db) {
         sign_out(db);
         sign_in(db, "u2");
       },
       [](DbState& db, const StepHook& at) { (void)db_switch_user_if_changed(db, "u1", at); }, nullptr, returning},
  };
  for (const auto& c : cases) {
    int killed = 0;
    std::set<std::string> stopped_at;
    for (int stop_at = 1;; ++stop_at) {
      TempDb t;
      exam::put(t);
      const auto rows = exam::rows(t);
      c.before(*t.db);
      t.db.reset();  // the child opens the database itself

      const Ended ended = run_in_child(t.dir.path(), stop_at, c.run);
      SCOPED_TRACE(std::string(c.name) + ", stopped at " + (ended.killed ? ended.step : "no step: it ran to its end"));
      auto restarted = DbState::init(t.dir.path(), Key{});
      ASSERT_TRUE(restarted) << restarted.error();
      t.db = std::move(*restarted);
      auto recovered = recover_after_stop(*t.db);
      ASSERT_TRUE(recovered) << recovered.error();
      if (c.other) {
        sign_in(*t.db, c.other);
        EXPECT_EQ(student_files(t.dir.path()), (std::map<std::string, std::string>{}));
        for (const auto& [name, bytes] : exam::kept_files(t.dir.path())) EXPECT_EQ(exam::gives_away(bytes), "") << name;
        EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");
        sign_out(*t.db);
      }
      sign_in(*t.db, "u1");
      EXPECT_EQ(exam::rows(t), rows);
      EXPECT_EQ(student_files(t.dir.path()), exam::file_bytes());
      EXPECT_EQ(t.scalar("SELECT (SELECT count(*) FROM kept_work) + (SELECT count(*) FROM kept_files) + "
                         "(SELECT count(*) FROM kept_sealed_files)"),
                "0");
      EXPECT_EQ(exam::kept_files(t.dir.path()), (std::map<std::string, std::string>{}));
      if (!ended.killed) break;
      ++killed;
      stopped_at.insert(kind_of(ended.step));
    }
    for (const auto& kind : c.kinds) EXPECT_TRUE(stopped_at.contains(kind)) << c.name << ": never stopped at " << kind;
    // Every file on both sides of its keeping or return, and the commits around them, were stop points.
    EXPECT_GE(killed, 10) << c.name;
  }
}

// A return stopped before its rows came back is finished at the next start only for its own student: with
// nobody signed in (or another student's session in the keychain), the work stays sealed, nothing of it
// plain in the data folder, until its student signs in.
TEST(KeptWorkCrash, AReturnCutShortIsFinishedAtAStartOnlyForItsStudent) {
  for (const char* signed_in_at_start : {"", "u2"}) {
    SCOPED_TRACE(std::string("signed in at the start: ") + (*signed_in_at_start ? signed_in_at_start : "nobody"));
    // Stopped once the first file is written back, its rows still kept: the first stop point of that kind.
    for (int stop_at = 1;; ++stop_at) {
      TempDb t;
      exam::put(t);
      const auto rows = exam::rows(t);
      sign_out(*t.db);
      sign_in(*t.db, "u2");
      t.db.reset();
      const Ended ended = run_in_child(t.dir.path(), stop_at, [](DbState& db, const StepHook& at) {
        (void)db_switch_user_if_changed(db, "u1", at);
      });
      ASSERT_TRUE(ended.killed) << "the return never wrote a file back";
      if (kind_of(ended.step) != "written") continue;
      auto restarted = DbState::init(t.dir.path(), Key{});
      ASSERT_TRUE(restarted) << restarted.error();
      t.db = std::move(*restarted);
      // A start as the program makes it: with a student signed in, their sign-in's switch; else the repair.
      if (*signed_in_at_start)
        sign_in(*t.db, signed_in_at_start);
      else
        ASSERT_TRUE(recover_after_stop(*t.db));
      EXPECT_EQ(student_files(t.dir.path()), (std::map<std::string, std::string>{}));
      EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");
      sign_in(*t.db, "u1");
      EXPECT_EQ(exam::rows(t), rows);
      EXPECT_EQ(student_files(t.dir.path()), exam::file_bytes());
      break;
    }
  }
}

}  // namespace
}  // namespace ovaro::db::user_scope
