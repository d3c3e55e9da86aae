#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "auth/session.h"
#include "base/local_store.h"
#include "base/log.h"
#include "db/crypto.h"
#include "db/receipts.h"
#include "platform/fake/app.h"
#include "platform/fake/keychain.h"
#include "platform/fake/screen.h"
#include "platform/fake/system_info.h"
#include "readiness/readiness.h"
#include "screencapture/share_grant.h"
#include "service/services.h"
#include "service/session_fence.h"
#include "testing/kept_exam.h"
#include "testing/memory_folder.h"
#include "testing/refusing_disk.h"
#include "testing/scoped_env.h"
#include "testing/student_session.h"
#include "testing/temp_db.h"
#include "testing/temp_dir.h"

namespace ovaro::app::setup {
namespace {

namespace fs = std::filesystem;

struct SetupFixture {
  testing::TempDir dir;
  platform::fake::FakeApp app;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  platform::Facilities facilities{keychain, std::make_shared<platform::fake::FakeSystemInfo>()};
  ManagedState state;
  WorkerHandles workers;

  Status run() { return run_on(dir / "data"); }
  Status run_on(const fs::path& data) {
    return on_setup(app, facilities, state, workers, {.data_dir = data, .start_workers = false});
  }
  // What goes when the program ends: the handles and the data folder with them.
  void end() {
    workers = {};
    state = {};
  }
};

TEST(Setup, OpensKeyDataDirectoryAndHandlesInOrder) {
  SetupFixture f;
  ASSERT_TRUE(f.run());
  EXPECT_TRUE(fs::exists(f.dir / "data" / "ovaro.db"));
  EXPECT_NE(f.state.db(), nullptr);
  EXPECT_NE(f.state.crypto(), nullptr);
  EXPECT_NE(f.state.timer(), nullptr);
  EXPECT_NE(f.workers.sync, nullptr);
  EXPECT_EQ(f.keychain->peek("local_encryption_key").value_or("").size(), 64u);
  EXPECT_TRUE(base::local_store::data_dir());
}

// Start-up learns whether the screen can be captured from a probe of the first monitor; a full picture of
// it would hold the window's first paint for as long as the screen is large.
TEST(Setup, ScreenAccessAtLaunchIsProbedWithoutAPicture) {
  struct Row {
    std::uint32_t image_width;
    bool expected;
  };
  for (const Row& row : {Row{1440, true}, Row{0, false}}) {
    SetupFixture f;
    platform::fake::FakeScreenCapture::Options options;
    options.image_width = row.image_width;
    auto screen = std::make_shared<platform::fake::FakeScreenCapture>(options);
    f.facilities.screen = screen;
    readiness::SCREEN_ON_AT_LAUNCH = !row.expected;
    ASSERT_TRUE(f.run());
    EXPECT_EQ(readiness::SCREEN_ON_AT_LAUNCH.load(), row.expected) << row.image_width;
    EXPECT_EQ(screen->probes(), 1);
    EXPECT_EQ(screen->captured_monitor(), std::nullopt) << "a whole picture was taken";
  }
  readiness::SCREEN_ON_AT_LAUNCH = false;
}

// A capture that needs the student's consent keeps its grant in the database that start-up opens.
TEST(Setup, TheScreenKeepsItsGrantsInTheOpenedDatabase) {
  struct GrantKeepingScreen : platform::fake::FakeScreenCapture {
    void keep_grants(std::shared_ptr<platform::CaptureGrants> kept) override { grants = std::move(kept); }
    std::shared_ptr<platform::CaptureGrants> grants;
  };
  SetupFixture f;
  auto screen = std::make_shared<GrantKeepingScreen>();
  f.facilities.screen = screen;
  ASSERT_TRUE(f.run());
  ASSERT_NE(screen->grants, nullptr);
  screen->grants->save("restore-token");
  EXPECT_EQ(screencapture::stored_capture_grants(f.state.db_handle())->load(), "restore-token");
}

TEST(Setup, RefusedKeychainFailsBeforeAnythingIsTouched) {
  SetupFixture f;
  ASSERT_TRUE(f.keychain->set("ovaro-student", "local_encryption_key", std::string(64, 'c')));
  f.keychain->fail_with(platform::KeychainError{platform::KeychainFailure::Refused, "keychain read: access refused"});
  auto ok = f.run();
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "keychain read: access refused");
  EXPECT_FALSE(fs::exists(f.dir / "data"));
  EXPECT_EQ(f.state.db(), nullptr);
  f.keychain->fail_with(std::nullopt);
  EXPECT_EQ(f.keychain->peek("local_encryption_key"), std::string(64, 'c'));
}

TEST(Setup, AnUnopenableDatabaseRegistersNothing) {
  SetupFixture f;
  fs::create_directories(f.dir / "data" / "ovaro.db");  // a folder where the file belongs
  auto ok = f.run();
  ASSERT_FALSE(ok);
  EXPECT_EQ(f.state.db(), nullptr);
  EXPECT_EQ(f.state.crypto(), nullptr);
}

// One program per data folder: a second set-up on a folder in use opens nothing of it, and the folder is
// free again once the first program has ended.
TEST(Setup, ADataFolderInUseIsRefusedUntilItsProgramEnds) {
  SetupFixture first;
  ASSERT_TRUE(first.run());
  SetupFixture second;
  second.facilities.keychain = second.keychain = first.keychain;
  auto refused = second.run_on(first.dir / "data");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "data folder " + (first.dir / "data").string() + " is in use by another Ovaro Student");
  EXPECT_EQ(second.state.db(), nullptr);
  EXPECT_EQ(second.workers.sync, nullptr);
  // A program kept out makes no key: two first starts leave the keychain the winner's key alone.
  SetupFixture kept_out;
  ASSERT_FALSE(kept_out.run_on(first.dir / "data"));
  EXPECT_EQ(kept_out.keychain->peek("local_encryption_key"), std::nullopt);
  first.end();
  EXPECT_TRUE(second.run_on(first.dir / "data"));
  EXPECT_NE(second.state.db(), nullptr);
}

TEST(Setup, ReceiptsRaiseCountsBeforeCommandsRun) {
  SetupFixture f;
  ASSERT_TRUE(f.run());
  {
    auto conn = f.state.db()->writer();
    ASSERT_TRUE((*conn)->exec("INSERT INTO assessments (id, data, submissions_count) VALUES ('S', '{}', 1);"));
  }
  ASSERT_TRUE(db::receipts::write_receipt(*f.keychain, "S", 2));
  f.end();
  SetupFixture again;
  again.keychain = f.keychain;
  again.facilities.keychain = f.keychain;
  ASSERT_TRUE(again.run_on(f.dir / "data"));
  auto conn = again.state.db()->reader();
  auto stmt = (*conn)->prepare("SELECT submissions_count FROM assessments WHERE id = 'S'");
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->int64(0), 2);
}

// The program stopped between a chunk file's write and its registration: at the next start the file
// that no row names goes, the registered one stays.
TEST(Setup, ChunkFilesThatNoRowNamesGoBeforeCommandsRun) {
  SetupFixture f;
  ASSERT_TRUE(f.run());
  const fs::path folder = f.dir / "data" / "chunks" / "A" / "camera";
  fs::create_directories(folder);
  for (const char* name : {"camera_000000.webm", "camera_000001.webm"}) std::ofstream(folder / name) << "piece";
  {
    auto conn = f.state.db()->writer();
    ASSERT_TRUE(
        (*conn)->exec("INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, "
                      "created_at, uploaded, retry_count) VALUES ('A', 1, 0, '" +
                      (folder / "camera_000000.webm").string() + "', 5, 'camera', 0, 0, 0)"));
  }
  f.end();
  SetupFixture again;
  again.keychain = f.keychain;
  again.facilities.keychain = f.keychain;
  ASSERT_TRUE(again.run_on(f.dir / "data"));
  EXPECT_TRUE(fs::exists(folder / "camera_000000.webm"));
  EXPECT_FALSE(fs::exists(folder / "camera_000001.webm"));
}

// A sign-out whose keychain item would not go leaves the student signed out with their work kept while the
// keychain still holds their session: the next start signs them in again, and their work comes back with it.
TEST(Setup, AStartWithTheSessionOfAStudentWhoSignedOutBringsTheirKeptWorkBack) {
  namespace kept_exam = testing::kept_exam;
  testing::TempDb db;
  auto keychain = std::make_shared<platform::fake::MemoryKeychain>();
  service::SessionFence fence;
  kept_exam::put(db, "u1");
  const std::string session =
      R"({"user":{"id":"u1","email":"s@ovaro.test","name":"Sam","role":"student","institutionId":"i1"},)"
      R"("tokens":{"accessToken":"a1","refreshToken":"r1"},"expires":"2030-01-01T00:00:00Z"})";
  ASSERT_TRUE(auth::store_session(*db, *keychain, fence, session, [] {}));
  const auto rows = kept_exam::rows(db);
  keychain->fail_removals_with(platform::KeychainError{platform::KeychainFailure::Other, "the keyring is locked"});
  base::LogCapture log;
  ASSERT_FALSE(auth::clear_session(*db, *keychain, fence, [] {}));
  ASSERT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  keychain->fail_removals_with(std::nullopt);
  db.db.reset();

  // The start opens the same database: the test's database key is all zeros.
  ASSERT_TRUE(keychain->set("ovaro-student", "local_encryption_key", std::string(64, '0')));
  SetupFixture start;
  start.facilities.keychain = start.keychain = keychain;
  ASSERT_TRUE(start.run_on(db.dir.path()));
  start.end();
  auto reopened = db::DbState::init(db.dir.path(), db::Key{});
  ASSERT_TRUE(reopened) << reopened.error();
  db.db = std::move(*reopened);
  EXPECT_EQ(kept_exam::rows(db), rows);
  EXPECT_EQ(kept_exam::exam_files(db.dir.path()), kept_exam::file_bytes());
}

constexpr const char* kFirst = "u1";  // the database's student, with an exam in progress
constexpr const char* kOther = "u2";  // whose session the keychain holds, with work of their own kept from before

// A sign-in of the other student cut short: the keychain holds their session, the database still names the
// first student signed in with an exam in progress, and keeps the other's unsent work from an earlier sign-in.
struct StartOverAnother {
  testing::RefusingDisk disk;  // first: the database's connections are opened on it
  testing::ScopedEnv folder{"TMPDIR", testing::roomy_memory_folder()};
  testing::TempDb db;
  std::shared_ptr<platform::fake::MemoryKeychain> keychain = std::make_shared<platform::fake::MemoryKeychain>();
  std::vector<std::string> exam;  // the first student's exam as it was
  SetupFixture start;

  StartOverAnother() {
    namespace kept_exam = testing::kept_exam;
    service::SessionFence fence;
    kept_exam::put(db, kFirst);
    exam = kept_exam::rows(db);
    EXPECT_TRUE(auth::store_session(*db, *keychain, fence, testing::session_json(kFirst), [] {}));
    EXPECT_TRUE(auth::store_session(*db, *keychain, fence, testing::session_json(kOther), [] {}));
    db.exec(R"SQL(
INSERT INTO attempts (id, assessment_id, data) VALUES ('att-2', 'asm-2', '{"status":"in_progress"}');
INSERT INTO answers (question_id, attempt_id, data, timestamp) VALUES ('q1', 'att-2', '{"text":"kept for u2"}', 3);
)SQL");
    EXPECT_TRUE(auth::store_session(*db, *keychain, fence, testing::session_json(kFirst), [] {}));
    EXPECT_TRUE(keychain->set("ovaro-student", "auth_session", testing::session_json(kOther)));
    db.db.reset();
    // The start opens the same database: the test's database key is all zeros.
    EXPECT_TRUE(keychain->set("ovaro-student", "local_encryption_key", std::string(64, '0')));
    start.facilities.keychain = start.keychain = keychain;
  }

  // Starts with the disk refusing writes from the switch's step number `at` on, as `refusal` says.
  Status run(std::size_t at, testing::RefusingDisk::Refusal refusal, std::vector<std::string>* steps = nullptr) {
    std::size_t seen = 0;
    Options options{.data_dir = db.dir.path(), .start_workers = false};
    options.at_switch_step = [&](std::string_view step) {
      if (steps != nullptr) steps->emplace_back(step);
      if (seen++ == at) disk.refuse(refusal);
    };
    auto started = on_setup(start.app, start.facilities, start.state, start.workers, options);
    disk.refuse(testing::RefusingDisk::Refusal::None);
    if (started) db.db = start.state.db_handle();
    return started;
  }

  service::SessionFence& fence() { return start.state.services()->session_fence(); }
  std::string named() { return db.scalar("SELECT data FROM data_cache WHERE cache_key = '__current_user_id__'"); }
  std::optional<std::string> stored_student() {
    auto stored = keychain->peek(auth::kSessionAccount);
    if (!stored) return std::nullopt;
    return auth::parse_session(*stored)->user.id;
  }
  bool live(const std::string& attempt) {
    return db.integer("SELECT count(*) FROM attempts WHERE id = '" + attempt + "'") == 1;
  }
};

// After the start, the fence's openness, the keychain and the database agree: the other student's session
// stands only over their own data, and with the first student's data still in, nothing acts for the other.
// True when the switch's commit landed.
bool start_agrees(StartOverAnother& t, std::optional<std::string> kept_in_keychain = std::nullopt) {
  namespace kept_exam = testing::kept_exam;
  if (t.named() == kOther) {
    EXPECT_EQ(t.stored_student(), kOther);
    EXPECT_TRUE(t.fence().is_open());
    EXPECT_TRUE(t.fence().enter()) << "the other student's workers were stopped over their own data";
    EXPECT_FALSE(t.live(kept_exam::kAttempt)) << "the first student's exam is live under another's sign-in";
    return true;
  }
  EXPECT_EQ(t.named(), kFirst);
  EXPECT_EQ(t.stored_student(), kept_in_keychain)
      << "the keychain signs the other student in over " << t.named() << "'s data";
  EXPECT_FALSE(t.fence().is_open());
  EXPECT_FALSE(t.fence().enter()) << "workers act for the other student over " << t.named() << "'s data";
  EXPECT_EQ(kept_exam::rows(t.db), t.exam);
  EXPECT_FALSE(t.live("att-2"));
  return false;
}

// Once the fault is gone the other student signs in with their kept work back, and the first student's exam
// comes back whole at their next sign-in.
void the_day_goes_on(StartOverAnother& t) {
  namespace kept_exam = testing::kept_exam;
  auto signed_in = auth::store_session(*t.db, *t.keychain, t.fence(), testing::session_json(kOther), [] {});
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(t.named(), kOther);
  EXPECT_TRUE(t.fence().enter());
  EXPECT_TRUE(t.live("att-2")) << "the other student's kept work did not come back";
  ASSERT_TRUE(auth::store_session(*t.db, *t.keychain, t.fence(), testing::session_json(kFirst), [] {}));
  EXPECT_EQ(kept_exam::rows(t.db), t.exam);
  EXPECT_EQ(kept_exam::exam_files(t.db.dir.path()), kept_exam::file_bytes());
  EXPECT_FALSE(t.live("att-2"));
}

// The start's switch to the keychain's student fails at each of its steps: before its commit the student is
// signed out here and the first student's data stays as it was; after it the database is theirs and their
// sign-in stands.
TEST(Setup, AStartWhoseSwitchFailsNeverActsForTheKeychainsStudentOverAnothersData) {
  using Refusal = testing::RefusingDisk::Refusal;
  std::vector<std::string> steps;
  {
    StartOverAnother clean;
    ASSERT_TRUE(clean.run(SIZE_MAX, Refusal::None, &steps));
    EXPECT_TRUE(start_agrees(clean));
  }
  const auto committed = std::ranges::find(steps, "committed user-switch tx");
  ASSERT_NE(committed, steps.end());
  const auto committed_at = static_cast<std::size_t>(committed - steps.begin());

  base::LogCapture log;
  int landed = 0;
  int not_landed = 0;
  for (Refusal refusal : {Refusal::Once, Refusal::Always}) {
    for (std::size_t at = 0; at < steps.size(); ++at) {
      SCOPED_TRACE((refusal == Refusal::Once ? "a write refused once after step #" : "every write refused after #") +
                   std::to_string(at) + " " + steps[at]);
      StartOverAnother t;
      ASSERT_TRUE(t.run(at, refusal));
      ++(start_agrees(t) ? landed : not_landed);
      if (at < committed_at) {
        EXPECT_EQ(t.named(), kFirst) << "the database changed hands before the switch's commit";
      }
      the_day_goes_on(t);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(landed, 0) << "no fault after the switch's commit left the database the keychain's student's";
  EXPECT_GT(not_landed, 0) << "no fault before the switch's commit";

  // The keychain keeps the session it should remove: the fence still admits no worker, and the log says what
  // stands.
  StartOverAnother t;
  t.keychain->fail_removals_with(platform::KeychainError{platform::KeychainFailure::Other, "the keyring is locked"});
  ASSERT_TRUE(t.run(0, Refusal::Once));
  t.keychain->fail_removals_with(std::nullopt);
  EXPECT_FALSE(start_agrees(t, kOther));
  const auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find("the keyring is locked") != std::string::npos;
  })) << "the log does not say the keychain still holds the session";
  the_day_goes_on(t);
}

}  // namespace
}  // namespace ovaro::app::setup
