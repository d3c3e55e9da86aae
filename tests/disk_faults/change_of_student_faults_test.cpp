// Every change of student on a disk that says no: each change runs with its N-th write, sync, rename,
// removal, folder or file creation, block allocation or close failing (ENOSPC, then EIO), and with its N-th
// opening, look or read failing once (EACCES, EIO, or no such file for a moment); with its N-th statement to the
// database refused as a read the disk refused, at the connection where no page cache hides it (of the calls and the
// statements, a fixed share of the N in the test run, every N in scripts/soak); and with the power cut after its N-th
// sync, for every N, and once after it answered, the keychain then holding the session it held before the change or the
// one the change left. After each, what the change answered must be what happened: answered done, the student it signed
// out has nothing live; answered failed, everything is as it was. Then the program starts again on what the disk holds,
// and the day goes on with no more faults: another student signs in and finds nothing of the first, and the first
// student's next sign-in brings every row and file of their exam back, byte for byte, with nothing left kept.
//
// Each sweep runs every case whatever the others found and names those that failed at its end. One of them
// runs alone with its sweep's gtest filter and OVARO_DISK_FAULTS_ONLY set to its name (or a part of it), e.g.
// OVARO_DISK_FAULTS_ONLY="its read #5 failing with Input/output error"
// --gtest_filter='*ALookOrRead*/start_after_cut_return'.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/user_scope.h"
#include "faulty_disk.h"
#include "screencapture/loop.h"
#include "testing/change_of_student.h"
#include "testing/kept_exam.h"
#include "testing/lossy_disk.h"
#include "testing/refused_statements.h"
#include "testing/temp_db.h"

namespace ovaro::db::user_scope {
namespace {

namespace fs = std::filesystem;
namespace exam = testing::kept_exam;
namespace change = testing::change_of_student;
namespace disk = testing::faulty_disk;
using kept::files::StepHook;
using testing::TempDb;

constexpr const char* kFirst = "u1";
constexpr const char* kOther = "u2";

// Whose session the keychain holds once a change has finished.
enum class Holder { Nobody, First, Other };

// One change of student, as the sign-in and sign-out commands make it.
struct Change {
  const char* name;
  Holder after;  // whose session the keychain holds when it answered done
  std::function<Status(DbState&, const StepHook&)> run;
};

const Change kFirstOut{"the first student's sign-out", Holder::Nobody,
                       [](DbState& db, const StepHook& at) { return change::sign_out(db, kFirst, at); }};
const Change kOtherIn{"the other student's sign-in", Holder::Other,
                      [](DbState& db, const StepHook& at) { return change::sign_in(db, kOther, at); }};
const Change kOtherOut{"the other student's sign-out", Holder::Nobody,
                       [](DbState& db, const StepHook& at) { return change::sign_out(db, kOther, at); }};
const Change kFirstIn{"the first student's sign-in", Holder::First,
                      [](DbState& db, const StepHook& at) { return change::sign_in(db, kFirst, at); }};
// The first sign-out on a disk that fills up as it commits: it fails, and the student retries.
const Change kFirstOutOnAFullDisk{"the first student's sign-out on a disk that fills at its commit", Holder::First,
                                  [](DbState& db, const StepHook&) {
                                    disk::arm();
                                    auto done = db_wipe_per_user(db, kFirst, [](std::string_view step) {
                                      if (step == "commit wipe tx") disk::fill_up();
                                    });
                                    disk::disarm();
                                    EXPECT_FALSE(done) << "the sign-out was to fail for want of room";
                                    return Status{};
                                  }};
void reopen(TempDb& t);

// The first student's return stopped dead once its first file was written back, before its rows came back.
void return_cut_short(TempDb& t) {
  t.db.reset();  // the child opens the database itself
  const pid_t child = ::fork();
  if (child == 0) {
    auto db = DbState::init(t.dir.path(), Key{});
    if (db)
      (void)db_switch_user_if_changed(**db, kFirst, [](std::string_view step) {
        if (step.starts_with("written ")) ::raise(SIGKILL);
      });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the return never wrote a file back";
  reopen(t);
}
const Change kStart{"a start with nobody signed in", Holder::Nobody,
                    [](DbState& db, const StepHook& at) { return recover_after_stop(db, at); }};

struct Sequence {
  const char* name;
  std::vector<Change> before;  // run with no fault, from the first student's exam in progress
  Change faulted;
  bool return_cut_short = false;  // the first student's return stopped dead before the faulted change
};

const Sequence kSequences[] = {
    {"sign-out", {}, kFirstOut},
    {"retry", {kFirstOutOnAFullDisk}, kFirstOut},
    {"other-in", {kFirstOut}, kOtherIn},
    {"other-in-over-live-work", {}, kOtherIn},  // the first student's session ended without a sign-out
    {"other-out", {kFirstOut, kOtherIn}, kOtherOut},
    {"return", {kFirstOut, kOtherIn, kOtherOut}, kFirstIn},
    {"start-after-cut-return", {kFirstOut, kOtherIn, kOtherOut}, kStart, true},
};

void PrintTo(const Sequence& s, std::ostream* out) { *out << s.faulted.name; }

Holder holder_before(const Sequence& s) { return s.before.empty() ? Holder::First : s.before.back().after; }

// Whose session the keychain may hold after a power cut: the one it held before the change, or the one the
// change leaves (the keychain is a store of its own, whose write the cut may or may not have let through).
std::vector<Holder> holders_after_a_cut(const Sequence& s) {
  if (holder_before(s) == s.faulted.after) return {s.faulted.after};
  return {holder_before(s), s.faulted.after};
}

std::string name_of(Holder holder) {
  switch (holder) {
    case Holder::Nobody: return "nobody";
    case Holder::First: return "the first student";
    case Holder::Other: return "the other student";
  }
  return "?";
}

// The first student's exam as it was before the day's changes: its rows, and its files by their places.
struct Exam {
  std::vector<std::string> rows;
  std::map<std::string, std::string> files;
};

// Each file by its place, as its size and a digest of its bytes: two states compare whole, and a difference
// prints in a line.
std::map<std::string, std::string> summed(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> sums;
  for (const auto& [place, bytes] : files)
    sums[place] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
  return sums;
}

// The places of the first student's files whose rows say `states` (an SQL list).
std::set<std::string> places_kept(TempDb& t, const std::string& states) {
  auto rows = t.rows("SELECT file_path FROM kept_sealed_files WHERE owner_id = '" + std::string(kFirst) +
                     "' AND state IN (" + states + ")");
  return {rows.begin(), rows.end()};
}

// `files` but those at `places`.
std::map<std::string, std::string> but(std::map<std::string, std::string> files, const std::set<std::string>& places) {
  for (const auto& place : places) files.erase(place);
  return files;
}

// The first student's files that a sign-out could not read to seal, and so moved into a kept folder as they are:
// plain, but out of every read of the next student's, and given back to the first alone.
std::set<std::string> kept_as_they_are(TempDb& t) {
  auto rows = t.rows("SELECT folder || '/' || sealed_name FROM kept_sealed_files WHERE plain = 1 AND owner_id = '" +
                     std::string(kFirst) + "'");
  return {rows.begin(), rows.end()};
}

// Nothing of the first student's exam is live or readable: their rows are not in the tables, and no file of theirs
// is plain in the data folder but one whose return or keeping a removal that failed left unfinished, which the
// next change or start settles before anything else, and one kept as it is in a kept folder.
void nothing_of_the_first_is_live(TempDb& t) {
  EXPECT_EQ(t.scalar("SELECT count(*) FROM attempts"), "0");
  const auto unsettled = places_kept(t, "'keeping', 'returning'");
  const auto as_they_are = kept_as_they_are(t);
  EXPECT_EQ(summed(but(exam::student_files(t.dir.path()), unsettled)), (std::map<std::string, std::string>{}));
  for (const auto& [name, bytes] : exam::files_below(t.dir.path())) {
    if (!unsettled.contains(name) && !as_they_are.contains(name)) {
      EXPECT_EQ(exam::gives_away(bytes), "") << name;
    }
  }
}

// The first student has everything live: every row, every file byte for byte. A sign-in that could not bring
// a file back says so (the file stays kept, counted where the student sees their unsent work): everything else
// is live.
void everything_of_the_first_is_live(TempDb& t, const Exam& exam) {
  const auto kept = places_kept(t, "'kept'");
  if (kept.empty()) {
    EXPECT_EQ(exam::rows(t), exam.rows);
  }
  EXPECT_EQ(summed(exam::student_files(t.dir.path())), summed(but(exam.files, kept)));
}

void holds_for(TempDb& t, Holder holder, const Exam& exam) {
  if (holder == Holder::First)
    everything_of_the_first_is_live(t, exam);
  else
    nothing_of_the_first_is_live(t);
}

void reopen(TempDb& t) {
  t.db.reset();
  std::error_code ignored;
  fs::remove(t.dir.path() / (std::string(kDatabaseFile) + "-shm"), ignored);  // memory, gone with the process
  auto reopened = DbState::init(t.dir.path(), Key{});
  ASSERT_TRUE(reopened) << reopened.error();
  t.db = *reopened;
}

// The program starts again: with a session in the keychain, its student's sign-in settles the data; else the
// start's repair.
void start_again(TempDb& t, Holder holder) {
  ASSERT_NO_FATAL_FAILURE(reopen(t));
  if (holder == Holder::Nobody) {
    auto put = recover_after_stop(*t.db);
    ASSERT_TRUE(put) << put.error();
    return;
  }
  auto settled = db_switch_user_if_changed(*t.db, holder == Holder::First ? kFirst : kOther);
  ASSERT_TRUE(settled) << settled.error();
}

void run(TempDb& t, const Change& change) {
  auto done = change.run(*t.db, {});
  ASSERT_TRUE(done) << change.name << ": " << done.error();
}

// The rest of the day with no fault: whoever is signed in signs out, the other student signs in and out and
// finds nothing of the first, and the first student's sign-in brings everything back with nothing left kept.
void the_day_goes_on(TempDb& t, Holder holder, const Exam& exam) {
  if (holder != Holder::Nobody) {
    ASSERT_NO_FATAL_FAILURE(run(t, holder == Holder::First ? kFirstOut : kOtherOut));
  }
  ASSERT_NO_FATAL_FAILURE(run(t, kOtherIn));
  nothing_of_the_first_is_live(t);
  EXPECT_EQ(places_kept(t, "'keeping', 'returning'"), std::set<std::string>{}) << "left unsettled past a sign-in";
  ASSERT_NO_FATAL_FAILURE(run(t, kOtherOut));
  ASSERT_NO_FATAL_FAILURE(run(t, kFirstIn));
  everything_of_the_first_is_live(t, exam);
  EXPECT_EQ(t.scalar("SELECT (SELECT count(*) FROM kept_work) + (SELECT count(*) FROM kept_files) + "
                     "(SELECT count(*) FROM kept_sealed_files)"),
            "0");
  EXPECT_EQ(summed(exam::kept_files(t.dir.path())), (std::map<std::string, std::string>{}));
  EXPECT_EQ(t.scalar("PRAGMA integrity_check"), "ok");
}

// The first student's exam, its screen piece `screen_bytes` long where given.
Exam put_exam(TempDb& t, std::size_t screen_bytes = 0) {
  exam::put(t, kFirst);
  Exam put{{}, exam::file_bytes()};
  if (screen_bytes != 0) {
    std::string& screen = put.files.at(exam::kScreen);
    screen = exam::media(screen.substr(0, 12), screen_bytes, 2);
    EXPECT_TRUE(base::write_file(t.dir.path() / exam::kScreen, screen));
    t.exec("UPDATE video_chunks SET size = " + std::to_string(screen_bytes) + " WHERE chunk_type = 'screen'");
  }
  t.exec("PRAGMA wal_checkpoint(TRUNCATE);");  // the exam was on the disk before the day's changes
  put.rows = exam::rows(t);
  return put;
}

// The first student's exam, the changes before the faulted one made.
Exam set_up(TempDb& t, const Sequence& s) {
  auto put = put_exam(t);
  for (const auto& change : s.before) run(t, change);
  if (s.return_cut_short) return_cut_short(t);
  return put;
}

// How many calls of each kind the faulted change makes with no fault.
disk::Counts calls_made(const Sequence& s) {
  TempDb t;
  set_up(t, s);
  disk::arm();
  (void)s.faulted.run(*t.db, {});
  return disk::disarm();
}

// The files the full-disk case puts back: the screen piece, the largest file, of each size.
struct Pieces {
  const char* name;
  std::size_t screen_bytes;
};

// The recorder writes a screen piece at its bit rate for its length.
constexpr auto kRecordersPiece =
    static_cast<std::size_t>(screencapture::loop::kBitrate / 8 * screencapture::loop::kChunkSeconds);

const Pieces kPieceSizes[] = {
    {"small_pieces", 20'000},
    {"the_exams_pieces", exam::file_bytes().at(exam::kScreen).size()},
    {"a_screen_piece_of_the_recorders_size", kRecordersPiece},
};

void PrintTo(const Pieces& p, std::ostream* out) { *out << p.name; }

class ChangeOfStudentOnAFullDisk : public ::testing::TestWithParam<Pieces> {};

// A sign-out whose wipe finds the disk full as it commits, and full it stays but for what the undo itself
// frees: the student is told it failed and stays signed in with every row and file live; their retry, once
// it succeeds, keeps everything, and another student's sign-in after it takes nothing of theirs away.
TEST_P(ChangeOfStudentOnAFullDisk, TheFailedSignOutLeavesEverythingLiveAndTheRetryKeepsIt) {
  TempDb t;
  const auto put = put_exam(t, GetParam().screen_bytes);
  // The workers' own handle on the database, open and read from as the program's is.
  auto workers = DbState::init(t.dir.path(), Key{});
  ASSERT_TRUE(workers) << workers.error();
  {
    auto reader = (*workers)->reader();
    ASSERT_TRUE(reader && (*reader)->exec("SELECT count(*) FROM attempts"));
  }
  disk::arm();
  auto done = db_wipe_per_user(*t.db, kFirst, [](std::string_view step) {
    if (step == "commit wipe tx") disk::fill_up();
  });
  disk::disarm();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("full"), std::string::npos) << done.error();
  everything_of_the_first_is_live(t, put);
  EXPECT_EQ(fs::file_size(t.dir.path() / (std::string(kDatabaseFile) + "-wal")), 0u) << "the log was not given back";
  EXPECT_EQ(places_kept(t, "'keeping', 'returning', 'kept'"), std::set<std::string>{});
  the_day_goes_on(t, Holder::First, put);
}

INSTANTIATE_TEST_SUITE_P(EverySize, ChangeOfStudentOnAFullDisk, ::testing::ValuesIn(kPieceSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// The disk these cases fail is the machine's: in memory where the machine has a roomy folder there, so that
// the thousands of syncs the cases make cost nothing (a small one, as a container's, is left to the pages' own
// processes).
const bool kInMemory = [] {
  constexpr std::uint64_t kRoomNeeded = 512ULL << 20;
  struct statvfs room {};
  if (::statvfs("/dev/shm", &room) != 0 || ::access("/dev/shm", W_OK) != 0) return false;
  if (static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < kRoomNeeded) return false;
  ::setenv("TMPDIR", "/dev/shm", 1);
  return true;
}();

class ChangeOfStudentFaults : public ::testing::TestWithParam<Sequence> {};

// How many failures this test has recorded so far.
int failures_so_far() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// Where the first failure recorded after `before` was found, and its first line.
std::string first_failure_since(int before) {
  const auto& part = ::testing::UnitTest::GetInstance()->current_test_info()->result()->GetTestPartResult(before);
  const std::string summary = part.summary();
  return "line " + std::to_string(part.line_number()) + ", " + summary.substr(0, summary.find('\n'));
}

// Runs each case of a sweep, every one of them whatever the others found, and names at the end those that
// failed; answers how many were tried.
class Cases {
 public:
  explicit Cases(const Sequence& s) : sequence_(s) {}
  Cases(const Cases&) = delete;
  Cases& operator=(const Cases&) = delete;
  ~Cases() {
    for (const auto& name : failing_) std::cout << sequence_.name << ": failing: " << name << "\n";
  }

  // Only the cases whose names hold OVARO_DISK_FAULTS_ONLY run, where it is set: one case found failing runs
  // again alone. Answers whether the case ran.
  template <class Case>
  bool run(const std::string& name, Case one) {
    static const char* only = std::getenv("OVARO_DISK_FAULTS_ONLY");
    if (only != nullptr && name.find(only) == std::string::npos) return false;
    SCOPED_TRACE(name);
    const int before = failures_so_far();
    one();
    ++tried_;
    if (failures_so_far() != before) failing_.push_back(name + ": " + first_failure_since(before));
    return true;
  }
  int tried() const { return tried_; }

 private:
  const Sequence& sequence_;
  int tried_ = 0;
  std::vector<std::string> failing_;
};

// The faulted change run by `faulted` with its fault armed (none answered: the fault never came), what it answered
// checked, and the rest of the day.
void with_a_fault(const Sequence& s, const std::function<std::optional<Status>(TempDb&)>& faulted) {
  TempDb t;
  const auto put = set_up(t, s);
  const auto told = faulted(t);
  ASSERT_TRUE(told) << "the fault never came";
  SCOPED_TRACE(*told ? std::string("it answered done") : "it answered \"" + told->error() + "\"");
  const Holder holder = *told ? s.faulted.after : holder_before(s);
  holds_for(t, holder, put);
  ASSERT_NO_FATAL_FAILURE(start_again(t, holder));
  holds_for(t, holder, put);
  ASSERT_NO_FATAL_FAILURE(the_day_goes_on(t, holder, put));
}

// The faulted change with its `nth` call of kind `op` failing with `error`, and the rest of the day.
void with_a_failing_call(const Sequence& s, disk::Op op, int nth, int error) {
  with_a_fault(s, [&](TempDb& t) -> std::optional<Status> {
    disk::arm(op, nth, error);
    auto told = s.faulted.run(*t.db, {});
    disk::disarm();
    if (!disk::failed()) return std::nullopt;
    return told;
  });
}

// The faulted change with its `nth` statement refused as a read the disk refused, and the rest of the day.
void with_a_refused_statement(const Sequence& s, int nth) {
  with_a_fault(s, [&](TempDb& t) -> std::optional<Status> {
    std::optional<testing::RefusedStatements> refused(std::in_place, nth);
    auto told = s.faulted.run(*t.db, {});
    if (!refused->refused()) return std::nullopt;
    return told;
  });
}

// Which of a change's calls fail in turn: every one where OVARO_DISK_FAULTS_EVERY_CALL is set (as scripts/soak sets
// it), else a fixed share, every kCallStride-th of each kind and error, which keeps the test run's time in bounds.
// Each kind and error starts at a point of its own, so that the share reaches every part of the change.
constexpr int kCallStride = 16;
int call_stride() { return std::getenv("OVARO_DISK_FAULTS_EVERY_CALL") != nullptr ? 1 : kCallStride; }

// Every call of the kinds `ops` that the faulted change makes (or the share of them the stride takes), failing in
// turn with each error of its kind.
int sweep(const Sequence& s, std::span<const disk::Op> ops, const disk::Counts& calls) {
  Cases cases(s);
  const int stride = call_stride();
  int kinds = 0;
  for (disk::Op op : ops) {
    for (int error : disk::errors_of(op)) {
      const int made = calls.contains(op) ? calls.at(op) : 0;
      for (int nth = std::min(1 + kinds++ % stride, made); nth >= 1 && nth <= made; nth += stride) {
        cases.run(s.faulted.name + std::string(", its ") + disk::name_of(op) + " #" + std::to_string(nth) +
                      " failing with " + std::strerror(error),
                  [&] { with_a_failing_call(s, op, nth, error); });
      }
    }
  }
  return cases.tried();
}

// How many cases the whole sweep of the kinds `ops` holds.
int cases_in(std::span<const disk::Op> ops, const disk::Counts& calls) {
  int all = 0;
  for (disk::Op op : ops) {
    if (calls.contains(op)) all += static_cast<int>(disk::errors_of(op).size()) * calls.at(op);
  }
  return all;
}

TEST_P(ChangeOfStudentFaults, AFailingCallAtAnyPointLosesNothingAndIsToldAsItHappened) {
  const auto calls = calls_made(GetParam());
  const int tried = sweep(GetParam(), disk::kChanges, calls);
  std::cout << GetParam().name << ": " << tried << " failing calls tried of " << cases_in(disk::kChanges, calls)
            << "\n";
  EXPECT_GT(tried, 0);
}

TEST_P(ChangeOfStudentFaults, ALookOrReadThatFailsForAMomentLosesNothingAndLocksNobodyOut) {
  const auto calls = calls_made(GetParam());
  if (std::ranges::none_of(disk::kLooks, [&](disk::Op op) { return calls.contains(op); }))
    GTEST_SKIP() << GetParam().faulted.name << " opens, looks at and reads no file";
  const int tried = sweep(GetParam(), disk::kLooks, calls);
  std::cout << GetParam().name << ": " << tried << " transient look and read faults tried of "
            << cases_in(disk::kLooks, calls) << "\n";
  EXPECT_GT(tried, 0);
}

// One look at a place the keeping takes from (the attempt's pieces, its photo, its attachments) that fails for a
// moment, as the keeping looks for what to keep: the place is there all along, and the change keeps it whole, sealed,
// or stops. Before, a place that found no file counted as empty (the removal of the per-user folders deleted its
// files, told as lost or not told at all), and a folder whose look was refused was taken for a file, opened as one
// and moved whole into the kept folder, its files plain there.
TEST(ChangeOfStudentLooks, ALookThatFailsForAMomentAtAKeptPlaceLosesNothing) {
  const std::string attempt(exam::kAttempt);
  const std::string places[] = {"chunks/" + attempt, exam::kPhoto, "attachments/" + attempt};
  for (const char* sequence : {"sign-out", "other-in-over-live-work"}) {
    const Sequence& s = *std::ranges::find(kSequences, std::string_view(sequence), &Sequence::name);
    for (const auto& place : places) {
      for (int error : {ENOENT, EACCES, EIO}) {
        SCOPED_TRACE(std::string(s.faulted.name) + ", its first look at " + place + " failing with " +
                     std::strerror(error));
        with_a_fault(s, [&](TempDb& t) -> std::optional<Status> {
          disk::arm_look_at(t.dir.path() / place, error);
          auto told = s.faulted.run(*t.db, {});
          disk::disarm();
          if (!disk::failed()) return std::nullopt;
          return told;
        });
      }
    }
  }
}

// How many statements the faulted change sends the database with no fault.
int statements_sent(const Sequence& s) {
  TempDb t;
  set_up(t, s);
  const testing::RefusedStatements counted;
  (void)s.faulted.run(*t.db, {});
  return counted.count();
}

// Which of a change's statements are refused in turn: every one where OVARO_DISK_FAULTS_EVERY_STATEMENT is set (as
// scripts/soak sets it), else a fixed share, every kStatementStride-th, which keeps the test run's time in bounds.
constexpr int kStatementStride = 8;
int statement_stride() { return std::getenv("OVARO_DISK_FAULTS_EVERY_STATEMENT") != nullptr ? 1 : kStatementStride; }

TEST_P(ChangeOfStudentFaults, ARefusedStatementAtAnyPointLosesNothingAndIsToldAsItHappened) {
  const Sequence& s = GetParam();
  const int sent = statements_sent(s);
  Cases cases(s);
  for (int nth = 1; nth <= sent; nth += statement_stride()) {
    cases.run(s.faulted.name + std::string(", its statement #") + std::to_string(nth) + " refused",
              [&] { with_a_refused_statement(s, nth); });
  }
  std::cout << s.name << ": " << cases.tried() << " refused statements tried of " << sent << " sent\n";
  EXPECT_GT(cases.tried(), 0);
}

// Where the power goes: after the change's `nth` sync, or once the change has answered.
struct Cut {
  int nth = 0;
  bool after_answer() const { return nth == 0; }
};

// The faulted change in a child process, on a disk whose power goes at `cut`; answers whether it went (a
// change that ends before its nth sync is never cut).
bool power_cut(TempDb& t, const Sequence& s, Cut cut) {
  t.db.reset();  // the child opens the database through the disk
  const pid_t child = ::fork();
  if (child == 0) {
    testing::LossyDisk lossy;
    auto db = DbState::init(t.dir.path(), Key{});
    if (!db) ::_exit(2);
    disk::arm_power_cut(t.dir.path(), kDatabaseFile, cut.after_answer() ? std::numeric_limits<int>::max() : cut.nth);
    (void)s.faulted.run(**db, {});
    if (cut.after_answer()) disk::cut_power_now();
    disk::disarm();
    ::_exit(3);  // the change ended before its nth sync
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not open the database";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the power cut at `cut` comes before the faulted change ends.
bool cut_comes(const Sequence& s, Cut cut) {
  TempDb t;
  set_up(t, s);
  return power_cut(t, s, cut);
}

// The faulted change cut at `cut`, the program started again with `holder`'s session in the keychain, and
// the rest of the day; answers whether the cut came.
bool with_a_power_cut(const Sequence& s, Cut cut, Holder holder) {
  TempDb t;
  const auto put = set_up(t, s);
  if (!power_cut(t, s, cut)) return false;
  EXPECT_NO_FATAL_FAILURE(start_again(t, holder));
  if (::testing::Test::HasFatalFailure()) return true;
  holds_for(t, holder, put);
  EXPECT_NO_FATAL_FAILURE(the_day_goes_on(t, holder, put));
  return true;
}

TEST_P(ChangeOfStudentFaults, APowerCutAfterAnySyncOrAfterTheAnswerLosesNothing) {
  const Sequence& s = GetParam();
  Cases cases(s);
  const auto tried_at = [&](Cut cut) {
    bool came = false;
    for (Holder holder : holders_after_a_cut(s)) {
      const std::string where = cut.after_answer() ? "once it answered" : "after its sync #" + std::to_string(cut.nth);
      const std::string name =
          std::string(s.faulted.name) + ", the power cut " + where + ", the keychain holding " + name_of(holder);
      if (!cases.run(name, [&] { came = with_a_power_cut(s, cut, holder); })) came = cut_comes(s, cut);
      if (!came) break;
    }
    return came;
  };
  int cuts = 0;
  for (int nth = 1; tried_at(Cut{nth}); ++nth) ++cuts;
  EXPECT_TRUE(tried_at(Cut{})) << "the cut after the answer never came";
  std::cout << s.name << ": " << cuts + 1 << " power cuts tried, " << cases.tried() - 1
            << " starts after them (by whose session the keychain holds)\n";
  EXPECT_GT(cuts, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryChange, ChangeOfStudentFaults, ::testing::ValuesIn(kSequences), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

}  // namespace
}  // namespace ovaro::db::user_scope
