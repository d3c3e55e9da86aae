// A student signs in over another account that is signed in with an exam in progress, and one step of the
// sign-in fails: the keychain will not take the new session, or the database's disk refuses a write at any
// step of the switch (before its commit, the commit itself, the removals and the return after it). Whatever
// failed, the fence's sign-in and the database agree once the sign-in has answered: the old sign-in goes on
// only over its own student's data, and once the database holds the new student's data no call of the old
// sign-in is let in. Nobody is locked out: the sign-in goes through once the fault is gone, and the first
// account's exam comes back whole at its next sign-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "auth/session.h"
#include "base/log.h"
#include "db/answers.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "platform/fake/keychain.h"
#include "service/services.h"
#include "testing/commands.h"
#include "testing/kept_exam.h"
#include "testing/memory_folder.h"
#include "testing/refusing_disk.h"
#include "testing/scoped_env.h"
#include "testing/student_session.h"
#include "testing/temp_db.h"

namespace ovaro::auth {
namespace {

namespace kept_exam = testing::kept_exam;
using platform::KeychainError;
using platform::KeychainFailure;
using platform::fake::StoreFault;
using service::SessionFence;
using testing::RefusingDisk;

constexpr const char* kFirst = "u1";      // signed in, with the exam in progress
constexpr const char* kOther = "u2";      // signs in over them, with work of their own kept from before
constexpr const char* kLate = "B later";  // what the first account's page saves once the other signed in

// A keyring that reads and deletes but may refuse to store, as a locked one does.
class RefusingStores : public platform::fake::MemoryKeychain {
 public:
  std::optional<KeychainError> refusal;
  platform::KeychainResult<void> set(std::string_view service, std::string_view account,
                                     std::string_view secret) override {
    if (refusal) return std::unexpected(*refusal);
    return MemoryKeychain::set(service, account, secret);
  }
};

const KeychainError kLocked{KeychainFailure::Other, "locked"};

// The first account signed in with the exam in progress; the other has unsent work kept from an earlier
// sign-in of theirs, which their sign-in brings back.
struct OverAnother {
  RefusingDisk disk;  // first: the database's connections are opened on it
  testing::ScopedEnv folder{"TMPDIR", testing::roomy_memory_folder()};
  testing::TempDb db;
  RefusingStores keychain;
  SessionFence fence;
  int page_data_clears = 0;
  ClearPageData clear_page_data = [this] { ++page_data_clears; };
  std::vector<std::string> exam;  // the first account's exam as it was
  std::uint64_t first_sign_in = 0;

  OverAnother() {
    kept_exam::put(db, kFirst);
    exam = kept_exam::rows(db);
    EXPECT_TRUE(store_session(*db, keychain, fence, testing::session_json(kFirst), clear_page_data));
    EXPECT_TRUE(store_session(*db, keychain, fence, testing::session_json(kOther), clear_page_data));
    db.exec(R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-2', 'asm-2', '{"status":"in_progress"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-2', '{"text":"kept for u2"}', 3);
INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('att-2', 'answer', '{"q":"q1"}', 3);
)SQL");
    EXPECT_TRUE(store_session(*db, keychain, fence, testing::session_json(kFirst), clear_page_data));
    begin();
  }

  // From the first account signed in with its exam live, as after the day went on.
  void begin() {
    EXPECT_EQ(kept_exam::rows(db), exam);
    first_sign_in = fence.current();
    page_data_clears = 0;
  }

  Status other_signs_in(const db::kept::files::StepHook& at_step = {}) {
    return store_session(*db, keychain, fence, testing::session_json(kOther), clear_page_data, {}, at_step);
  }

  // Whom the database names, and whether as signed out.
  std::string named() {
    const auto who = db.scalar("SELECT data FROM data_cache WHERE cache_key = '__current_user_id__'");
    const bool out = db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = '__signed_out__'") == "1";
    return who + (out ? " (signed out)" : "");
  }
  std::optional<std::string> stored_student() {
    auto stored = keychain.peek(kSessionAccount);
    if (!stored) return std::nullopt;
    return parse_session(*stored)->user.id;
  }
  bool live(const std::string& attempt) {
    return db.integer("SELECT count(*) FROM attempts WHERE id = '" + attempt + "'") == 1;
  }
};

// The fence as the database has it, after a sign-in of the other account answered `answered`. True when the
// first account's sign-in goes on.
bool fence_follows_database(OverAnother& t, const Status& answered) {
  const bool old_goes_on = t.named() == kFirst;
  if (old_goes_on) {
    EXPECT_FALSE(answered) << "the database still holds the first account's data";
    EXPECT_EQ(t.fence.current(), t.first_sign_in);
    EXPECT_TRUE(t.fence.admit(t.first_sign_in)) << "the first account's sign-in was ended over its own data";
    EXPECT_TRUE(t.fence.enter()) << "the first account's workers were stopped";
    EXPECT_EQ(t.stored_student(), kFirst);
    EXPECT_EQ(kept_exam::rows(t.db), t.exam);
    EXPECT_EQ(kept_exam::exam_files(t.db.dir.path()), kept_exam::file_bytes());
    EXPECT_FALSE(t.live("att-2"));
    EXPECT_EQ(t.page_data_clears, 0);
    return true;
  }
  EXPECT_GT(t.fence.current(), t.first_sign_in);
  EXPECT_EQ(testing::error_of(t.fence.admit(t.first_sign_in)), SessionFence::kEnded)
      << "the first account's call was let in over " << t.named() << "'s data";
  EXPECT_FALSE(t.live(kept_exam::kAttempt)) << "the first account's exam is live under another sign-in";
  EXPECT_EQ(t.page_data_clears, 1);
  if (answered) {
    EXPECT_EQ(t.named(), kOther);
    EXPECT_EQ(t.stored_student(), kOther);
    EXPECT_TRUE(t.fence.enter());
  } else {
    EXPECT_FALSE(t.fence.enter()) << "workers act for " << t.named() << " with nobody's session stored";
    EXPECT_EQ(t.stored_student(), std::nullopt) << "the keychain names a sign-in that has ended";
  }
  return false;
}

// Once the fault is gone the other account signs in, and the first account's exam comes back whole at its
// next sign-in.
void the_day_goes_on(OverAnother& t) {
  t.keychain.refusal.reset();
  auto again = t.other_signs_in();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(t.named(), kOther);
  EXPECT_TRUE(t.live("att-2")) << "the other account's kept work did not come back";
  EXPECT_FALSE(t.live(kept_exam::kAttempt));
  ASSERT_TRUE(store_session(*t.db, t.keychain, t.fence, testing::session_json(kFirst), t.clear_page_data));
  EXPECT_EQ(kept_exam::rows(t.db), t.exam);
  EXPECT_EQ(kept_exam::exam_files(t.db.dir.path()), kept_exam::file_bytes());
  EXPECT_FALSE(t.live("att-2"));
}

TEST(SignInOverAnother, TheFenceFollowsTheDatabaseWhicheverStepFails) {
  OverAnother t;
  std::vector<std::string> steps;
  ASSERT_TRUE(t.other_signs_in([&](std::string_view step) { steps.emplace_back(step); }));
  ASSERT_TRUE(store_session(*t.db, t.keychain, t.fence, testing::session_json(kFirst), t.clear_page_data));
  const auto committed = std::ranges::find(steps, "committed user-switch tx");
  ASSERT_NE(committed, steps.end());
  ASSERT_NE(std::ranges::find(steps, "committed return tx"), steps.end());

  struct Fault {
    const char* name;
    RefusingDisk::Refusal refusal;
  };
  const Fault kinds[] = {{"a write refused once, from", RefusingDisk::Refusal::Once},
                         {"every write refused, from", RefusingDisk::Refusal::Always}};
  base::LogCapture log;
  // Faults after the switch's commit: the data put back and the first account's sign-in going on, or the
  // data not put back and that sign-in ended.
  int put_back = 0;
  int ended = 0;
  for (const auto& kind : kinds) {
    for (std::size_t at = 0; at < steps.size(); ++at) {
      SCOPED_TRACE(std::string(kind.name) + " step #" + std::to_string(at) + " " + steps[at]);
      t.begin();
      std::size_t seen = 0;
      auto answered = t.other_signs_in([&](std::string_view) {
        if (seen++ == at) t.disk.refuse(kind.refusal);
      });
      t.disk.refuse(RefusingDisk::Refusal::None);
      const bool old_goes_on = fence_follows_database(t, answered);
      if (!answered && at >= static_cast<std::size_t>(committed - steps.begin())) ++(old_goes_on ? put_back : ended);
      the_day_goes_on(t);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(put_back, 0) << "no fault after the switch's commit had its data put back";
  EXPECT_GT(ended, 0) << "no fault after the switch's commit ended the sign-in before";

  for (bool reads_too : {false, true}) {
    SCOPED_TRACE(reads_too ? "a keychain that refuses every call" : "a keychain that refuses to store");
    t.begin();
    t.keychain.refusal = kLocked;
    if (reads_too) t.keychain.fail_with(kLocked);
    auto answered = t.other_signs_in();
    t.keychain.fail_with(std::nullopt);
    EXPECT_EQ(testing::error_of(answered), "keychain store: locked");
    EXPECT_TRUE(fence_follows_database(t, answered)) << "the data was not put back";
    the_day_goes_on(t);
  }
}

// The first account's page saves an answer under its sign-in once the other account's sign-in failed at the
// keychain. Let in only while the database holds the first account's data, the answer is theirs: it never
// reaches the other account, and it comes back with the first account's exam.
TEST(SignInOverAnother, TheOldPagesLateAnswerIsNeverTheNextStudents) {
  for (bool reads_too : {false, true}) {
    SCOPED_TRACE(reads_too ? "a keychain that refuses every call" : "a keychain that refuses to store");
    OverAnother t;
    t.keychain.refusal = kLocked;
    if (reads_too) t.keychain.fail_with(kLocked);
    base::LogCapture log;
    ASSERT_FALSE(t.other_signs_in());
    t.keychain.fail_with(std::nullopt);
    t.keychain.refusal.reset();
    bool saved = false;
    if (auto late = t.fence.admit(t.first_sign_in)) {
      saved = static_cast<bool>(
          db::answers::save_answer(*t.db, kept_exam::kAttempt, "q9", kLate, std::nullopt, std::nullopt));
    }
    // The first account's page signs out (its sign-out ends whatever sign-in is current), then the other
    // account signs in.
    (void)clear_session(*t.db, t.keychain, t.fence, t.clear_page_data);
    ASSERT_TRUE(t.other_signs_in());
    EXPECT_EQ(t.db.integer(std::string("SELECT count(*) FROM answers WHERE data LIKE '%") + kLate + "%'"), 0)
        << "the first account's late answer reached the other account";
    ASSERT_TRUE(clear_session(*t.db, t.keychain, t.fence, t.clear_page_data));
    ASSERT_TRUE(store_session(*t.db, t.keychain, t.fence, testing::session_json(kFirst), t.clear_page_data));
    EXPECT_EQ(t.db.integer(std::string("SELECT count(*) FROM answers WHERE attempt_id = '") + kept_exam::kAttempt +
                           "' AND data LIKE '%" + kLate + "%'"),
              saved ? 1 : 0)
        << "an answer saved for the first account did not come back with their exam";
  }
}

// Whether a line logged while `log` listened holds `words`.
bool logged(const base::LogCapture& log, std::string_view words) {
  return std::ranges::any_of(log.lines(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

// The student the database names as signed in; none when it names nobody or names them signed out.
std::optional<std::string> student_of(testing::TempDb& db) {
  if (db.integer("SELECT count(*) FROM data_cache WHERE cache_key = '__signed_out__'") == 1) return std::nullopt;
  auto who = db.scalar("SELECT data FROM data_cache WHERE cache_key = '__current_user_id__'");
  return who == "<no row>" ? std::nullopt : std::optional(who);
}

// A keyring whose stores go wrong one after the other as scripted: the sign-in's store first, then the
// program's store of the session before it; stores past the script behave.
class ScriptedStores : public platform::fake::MemoryKeychain {
 public:
  std::vector<std::optional<StoreFault>> script;
  platform::KeychainResult<void> set(std::string_view service, std::string_view account,
                                     std::string_view secret) override {
    std::optional<StoreFault> next;
    if (!script.empty()) {
      next = script.front();
      script.erase(script.begin());
    }
    fault_stores(next, {KeychainFailure::Other, "Read-only file system"});
    auto stored = MemoryKeychain::set(service, account, secret);
    fault_stores(std::nullopt);
    return stored;
  }
};

// The first account is signed in; the other's sign-in meets a keyring that goes wrong as real ones do. Once it
// has answered, the keychain and the database name the same student or nobody, and the fence lets workers act
// only for a student both name: the keychain never hands out the other account's token over the first
// account's data, whether its store refused, failed after it wrote, or kept in memory what it could not write.
// Where the session before cannot be stored again, nobody is signed in, and the first account's exam comes
// back whole at its next sign-in.
TEST(SignInOverAnother, TheKeychainFollowsTheDatabaseWhicheverWayItsStoreFails) {
  struct Case {
    const char* name;
    std::vector<std::optional<StoreFault>> stores;
    bool removal_refused;
    std::optional<std::string> signed_in;  // whom both name once the sign-in answered
  };
  const Case cases[] = {
      {"refuses", {StoreFault::Refuses}, false, kFirst},
      {"fails after writing", {StoreFault::FailsAfterWriting}, false, kFirst},
      {"holds what it could not write", {StoreFault::HoldsUnwritten}, false, kFirst},
      {"fails after writing, twice", {StoreFault::FailsAfterWriting, StoreFault::FailsAfterWriting}, false, kFirst},
      {"holds what it could not write, twice", {StoreFault::HoldsUnwritten, StoreFault::HoldsUnwritten}, false, kFirst},
      {"fails after writing, then refuses", {StoreFault::FailsAfterWriting, StoreFault::Refuses}, false, std::nullopt},
      {"holds what it could not write, then refuses",
       {StoreFault::HoldsUnwritten, StoreFault::Refuses},
       false,
       std::nullopt},
  };
  base::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("a keyring that ") + c.name);
    testing::TempDb db;
    kept_exam::put(db, kFirst);
    const auto exam = kept_exam::rows(db);
    ScriptedStores keychain;
    SessionFence fence;
    ClearPageData clear = [] {};
    ASSERT_TRUE(store_session(*db, keychain, fence, testing::session_json(kFirst), clear));
    const auto first_sign_in = fence.current();
    keychain.script = c.stores;
    EXPECT_EQ(testing::error_of(store_session(*db, keychain, fence, testing::session_json(kOther), clear)),
              "keychain store: Read-only file system");

    auto stored = keychain.peek(kSessionAccount);
    const std::optional<std::string> in_keychain =
        stored ? std::optional(parse_session(*stored)->user.id) : std::nullopt;
    EXPECT_EQ(in_keychain, c.signed_in) << "the keychain names the wrong student";
    EXPECT_EQ(student_of(db), c.signed_in) << "the database names the wrong student";
    EXPECT_EQ(static_cast<bool>(fence.enter()), c.signed_in.has_value());
    EXPECT_EQ(static_cast<bool>(fence.admit(first_sign_in)), c.signed_in.has_value());
    if (!c.signed_in) {
      EXPECT_TRUE(logged(log, "nobody is signed in")) << "nobody signed in, and the student was not told";
      ASSERT_TRUE(store_session(*db, keychain, fence, testing::session_json(kFirst), clear));
    }
    EXPECT_EQ(kept_exam::rows(db), exam) << "the first account's exam did not come back whole";
    if (HasFailure()) return;
  }
}

// The first account's session cannot be stored again and the other's cannot be removed: the keychain keeps the
// other account's session over data that is nobody's. Nobody is signed in, and no token leaves: the token at
// hand is checked against the database's student, whatever the keychain says.
TEST(SignInOverAnother, AKeychainThatKeepsAnotherStudentsSessionSendsNothing) {
  testing::TempDb db;
  kept_exam::put(db, kFirst);
  auto keychain = std::make_shared<ScriptedStores>();
  service::Services services(service::ServiceBases::on_host("http://127.0.0.1:9"), keychain,
                             std::make_shared<base::SystemClock>(), db.db);
  ClearPageData clear = [] {};
  ASSERT_TRUE(store_session(*db, *keychain, services.session_fence(), testing::session_json(kFirst), clear));
  ASSERT_TRUE(signed_in_request(services)) << "the first account's own token was held back";
  keychain->script = {StoreFault::FailsAfterWriting, StoreFault::Refuses};
  keychain->fail_removals_with(KeychainError{KeychainFailure::Other, "locked"});
  base::LogCapture log;
  EXPECT_FALSE(store_session(*db, *keychain, services.session_fence(), testing::session_json(kOther), clear));
  EXPECT_EQ(parse_session(*keychain->peek(kSessionAccount))->user.id, kOther);
  EXPECT_TRUE(logged(log, "The keychain still holds another sign-in than the data's student: keychain clear: locked"));

  // Even with the fence opened for someone, the token of a student whose data is not here goes nowhere.
  services.session_fence().close().finish(true);
  EXPECT_FALSE(signed_in_request(services)) << "the other account's token was handed out over nobody's data";
  EXPECT_TRUE(logged(log, "Nothing sent, the work waits for its student"));
  keychain->fail_removals_with(std::nullopt);
  ASSERT_TRUE(store_session(*db, *keychain, services.session_fence(), testing::session_json(kFirst), clear));
  auto request = signed_in_request(services);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->headers.at("Authorization"), std::string("Bearer a-") + kFirst);
}

// A keyring that refuses to store and, as it answers, leaves the database's disk refusing every write: the other
// account's sign-in can neither finish, nor put the first account's data back, nor set it aside. Nobody is signed
// in, yet the database holds a student's data: a call that names no sign-in (ovaro-headless's) is refused as a
// call of an ended sign-in is, reading and writing nothing; once the data is set aside, such calls are let in
// again and find nobody's data.
TEST(SignInOverAnother, ACallNamingNoSignInNeverLandsInTheDataOfNobodySignedIn) {
  RefusingDisk disk;
  testing::TempDb db;
  kept_exam::put(db, kFirst);
  struct DiskFailingStores : platform::fake::MemoryKeychain {
    RefusingDisk* disk = nullptr;
    platform::KeychainResult<void> set(std::string_view service, std::string_view account,
                                       std::string_view secret) override {
      if (disk == nullptr) return MemoryKeychain::set(service, account, secret);
      disk->refuse(RefusingDisk::Refusal::Always);
      return std::unexpected(KeychainError{KeychainFailure::Other, "Read-only file system"});
    }
  };
  auto keychain = std::make_shared<DiskFailingStores>();
  auto facilities = platform::fake::facilities();
  facilities.keychain = keychain;
  app::Core core(facilities);
  core.state().manage(db.db);
  core.state().manage(
      std::make_shared<service::Services>(service::ServiceBases::on_host("http://127.0.0.1:9"), keychain));
  platform::fake::FakeApp app;
  auto call = [&](const std::string& name, base::json::Json args) {
    return testing::call_command_json(core, app, name, std::move(args));
  };
  ASSERT_TRUE(call("store_session", {{"sessionJson", testing::session_json(kFirst)}}).ok);
  keychain->disk = &disk;
  base::LogCapture log;
  EXPECT_FALSE(call("store_session", {{"sessionJson", testing::session_json(kOther)}}).ok);
  keychain->disk = nullptr;
  disk.refuse(RefusingDisk::Refusal::None);
  ASSERT_TRUE(student_of(db)) << "the fault did not leave a student's data in";

  auto listed = call("check_unsubmitted_attempts", base::json::Json::object());
  EXPECT_EQ(listed.text, SessionFence::kEnded) << "a call naming no sign-in read " << listed.text;
  auto saved = call("save_answer", {{"attemptId", kept_exam::kAttempt}, {"questionId", "q9"}, {"answerText", kLate}});
  EXPECT_EQ(saved.text, SessionFence::kEnded);
  EXPECT_EQ(db.integer(std::string("SELECT count(*) FROM answers WHERE data LIKE '%") + kLate + "%'"), 0);

  // The next sign-out sets the data aside; from then on such calls are let in over nobody's data.
  ASSERT_TRUE(call("clear_session", base::json::Json::object()).ok);
  listed = call("check_unsubmitted_attempts", base::json::Json::object());
  EXPECT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.text, "[]");
}

}  // namespace
}  // namespace ovaro::auth
