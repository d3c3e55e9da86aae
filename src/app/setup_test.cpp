#include "app/setup.h"

#include <gtest/gtest.h>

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
#include "service/session_fence.h"
#include "testing/kept_exam.h"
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

}  // namespace
}  // namespace ovaro::app::setup
