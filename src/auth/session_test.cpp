/*
 * Runs the session functions against an in-memory keychain, a temporary database and a session
 * fence, and checks what each call leaves behind. The record tests work on text alone; the
 * keychain tests plant an item or a failure and look at the answer and at what is still stored.
 * The tests of sign-in and sign-out go further: store_session names a student, a second
 * store_session or a clear_session follows, and then rows, files, keychain item, fence and
 * page-data counter are compared. A lease taken from the fence must be given back before a step
 * that changes the student, because closing the fence waits for it. The closing tests cover
 * expiry, the token claim and the request headers, which need neither database nor fence.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "db/kept/materials.h"
#include "db/kept/store.h"
#include "platform/fake/keychain.h"
#include "testing/kept_exam.h"
#include "testing/temp_db.h"
#include "testing/unreadable_folder.h"

namespace ovaro::auth {
namespace {

using platform::KeychainError;
using platform::KeychainFailure;
using platform::fake::MemoryKeychain;

// Both extras are pasted in as raw text, so each must begin with its own comma: `extra_user` lands
// inside the user object after "institutionId", `extra` at the top level after "expires". With
// extra_user `,"id":"u2"` the user object holds "id" twice, which is how the duplicate cases are
// made.
std::string session_text(const std::string& user_id = "u1", const std::string& extra_user = "",
                         const std::string& extra = "") {
  return R"({"user":{"id":")" + user_id + R"(","email":"s@ovaro.test","name":"Sam","role":"student",)" +
         R"("institutionId":"i1")" + extra_user + R"(},"tokens":{"accessToken":"a1","refreshToken":"r1"},)" +
         R"("expires":"2030-01-01T00:00:00Z")" + extra + "}";
}

// What the default session_text() becomes once parsed and written again. It differs from that
// input by the two null members, "kycStatus" and "deviceId", so an item equal to this text was
// rewritten and not copied through.
constexpr const char* kWritten =
    R"({"user":{"id":"u1","email":"s@ovaro.test","name":"Sam","role":"student","institutionId":"i1","kycStatus":null},)"
    R"("tokens":{"accessToken":"a1","refreshToken":"r1"},"expires":"2030-01-01T00:00:00Z","deviceId":null})";

// The input has neither "kycStatus" nor "deviceId"; both must still appear in the output, each at
// its declared place.
TEST(SessionRecord, IsWrittenInDeclaredOrderWithAbsentValuesAsNull) {
  auto session = parse_session(session_text());
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(base::json::dump(to_json(*session)), kWritten);
}

TEST(SessionRecord, AliasesAndUnknownKeysAreReadAndWrittenTheCamelCaseWay) {
  // The keys stand in a different order from the declared one at every level, so an output in
  // declared order cannot come from copying the input. The "expires" value "x" is no date and
  // still passes, since parsing does not check it.
  auto session = parse_session(
      R"({"deviceId":"d1","extra":{"deep":[1,2]},"expires":"x","tokens":{"refreshToken":"r","accessToken":"a","t":1},)"
      R"("user":{"kyc_status":"verified","institution_id":"i9","role":"r","name":"n","email":"e","id":"u","more":true}})");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(base::json::dump(to_json(*session)),
            R"({"user":{"id":"u","email":"e","name":"n","role":"r","institutionId":"i9","kycStatus":"verified"},)"
            R"("tokens":{"accessToken":"a","refreshToken":"r"},"expires":"x","deviceId":"d1"})");
}

TEST(SessionRecord, RejectsMissingMistypedAndRepeatedFields) {
  // Each case pairs a text with the exact error. session_text() already holds "institutionId", so
  // adding "institution_id" makes the second spelling of one field, and the error names the
  // camel-case key whichever spelling was repeated. A null is refused for a required field such as
  // "id", while "deviceId" may be null but still counts as given when it comes a second time. The
  // nesting case sits under an unknown key: the depth limit holds even for content that would be
  // ignored.
  const std::pair<std::string, std::string> cases[] = {
      {session_text("u1", R"(,"institution_id":"i2")"), "duplicate field `institutionId`"},
      {session_text("u1", R"(,"kycStatus":"a","kyc_status":"b")"), "duplicate field `kycStatus`"},
      {session_text("u1", R"(,"id":"u2")"), "duplicate field `id`"},
      {session_text("u1", "", R"(,"deviceId":5)"), "invalid type: integer `5`, expected a string"},
      {session_text("u1", R"(,"kycStatus":false)"), "invalid type: boolean `false`, expected a string"},
      {R"({"user":{"id":null,"email":"e","name":"n","role":"r","institutionId":"i"},"tokens":{"accessToken":"a",)"
       R"("refreshToken":"r"},"expires":"x"})",
       "invalid type: null, expected a string"},
      {R"({"user":{"id":"u","email":"e","name":"n","role":"r"},"tokens":{"accessToken":"a","refreshToken":"r"},)"
       R"("expires":"x"})",
       "missing field `institutionId`"},
      {R"({"user":{"id":"u","email":"e","name":"n","role":"r","institutionId":"i"},"tokens":{"accessToken":"a"},)"
       R"("expires":"x"})",
       "missing field `refreshToken`"},
      {"[]", "invalid type: sequence, expected struct AuthSession"},
      {session_text("u1", "", R"(,"user":{})"), "duplicate field `user`"},
      {session_text("u1", "", R"(,"deviceId":null,"deviceId":"d")"), "duplicate field `deviceId`"},
      {R"({"tokens":{"accessToken":"a","refreshToken":"r","accessToken":"b"}})", "duplicate field `accessToken`"},
      {session_text("u1", "", R"(,"extra":)" + std::string(300, '[') + std::string(300, ']')),
       "JSON nested deeper than 256 levels"},
      // A NUL byte ends the text for the parser underneath; what follows it must not slip through.
      {session_text() + std::string("\0{\"user\":1}", 11),
       "trailing characters at offset " + std::to_string(session_text().size())},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_session(text);
    // The assertion ends the test on a text that parsed, before error() is asked of a result that
    // has none.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  // For text that is not JSON only the refusal is pinned, not the wording.
  EXPECT_FALSE(parse_session("{not json"));
}

TEST(SessionRecord, UnknownKeysAreIgnoredAtEveryLevelRepeatedOrNot) {
  // The counterpart of the duplicate cases above: a repeat is an error only for a known field. Had
  // the check covered raw keys, a page adding its own repeated member would make the whole session
  // unreadable.
  const std::string accepted[] = {
      session_text("u1", R"(,"x":{"k":1,"k":2})"),                // repeats inside an unknown member
      session_text("u1", "", R"(,"extra":1,"extra":{"a":[]})"),   // in the session
      session_text("u1", R"(,"extra":1,"extra":2,"more":true)"),  // in the user
      R"({"user":{"id":"u1","email":"e","name":"n","role":"r","institutionId":"i"},)"
      R"("tokens":{"t":1,"accessToken":"a","t":2,"refreshToken":"r"},"expires":"x"})",  // in the tokens
  };
  for (const auto& text : accepted) {
    auto session = parse_session(text);
    ASSERT_TRUE(session) << text << ": " << session.error();
    EXPECT_EQ(session->user.id, "u1") << text;
  }
}

TEST(SessionKeychain, ADamagedItemIsDeletedAndReadsAsSignedOut) {
  MemoryKeychain keychain;
  // The item is well-formed JSON of the wrong shape, a number where the user object belongs, so it
  // is the session reader and not the JSON syntax that rejects it.
  ASSERT_TRUE(keychain.set("ovaro-student", "auth_session", R"({"user":1})"));
  auto read = get_session(keychain);
  // The read itself succeeds: damage is answered as "nobody signed in", not as an error.
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_EQ(keychain.peek("auth_session"), std::nullopt);
}

// A refusal says nothing about the item, so unlike a damaged one it must survive; deleting it here
// would sign the student out because a keyring was locked for a moment.
TEST(SessionKeychain, ARefusingKeychainIsUnavailableAndKeepsTheItem) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.set("ovaro-student", "auth_session", session_text()));
  keychain.fail_with(KeychainError{KeychainFailure::Refused, "keyring is locked"});
  base::LogCapture log;
  auto read = get_session(keychain);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "keychain_unavailable");
  // The same failure through the other reader: get_current_session has no way to report an error,
  // so its callers cannot tell a locked keychain from a signed-out student.
  EXPECT_EQ(get_current_session(keychain), std::nullopt);
  EXPECT_EQ(log.lines().at(0), "[Auth] keychain read refused: keyring is locked");
  // The failure is lifted first, then the item is compared with the raw text that was planted,
  // which shows it was neither removed nor rewritten.
  keychain.fail_with(std::nullopt);
  EXPECT_EQ(keychain.peek("auth_session"), session_text());
}

TEST(SessionKeychain, AnItemThatIsNotUtf8IsUnavailableNotDamaged) {
  MemoryKeychain keychain;
  // The bytes FF and FE occur in no valid UTF-8 text. The failure therefore counts as one of
  // reading the item, not of parsing it, and the item is kept.
  ASSERT_TRUE(keychain.set("ovaro-student", "auth_session", "\xFF\xFE"));
  base::LogCapture log;
  EXPECT_EQ(testing::error_of(load_session_from_keychain(keychain)), "keychain_unavailable");
  EXPECT_TRUE(keychain.peek("auth_session").has_value());
}

TEST(SessionKeychain, DeletingAMissingItemSucceedsAndOtherFailuresAreNamed) {
  MemoryKeychain keychain;
  // The keychain is empty here, so the removal finds nothing and still succeeds; this lets a
  // sign-out be repeated.
  EXPECT_TRUE(delete_keychain_session(keychain));
  keychain.fail_with(KeychainError{KeychainFailure::Other, "bus gone"});
  EXPECT_EQ(testing::error_of(delete_keychain_session(keychain)), "keychain clear: bus gone");
  // The same planted cause comes back under another prefix, so the message tells which operation
  // failed.
  EXPECT_EQ(testing::error_of(store_session_in_keychain(keychain, *parse_session(session_text()))),
            "keychain store: bus gone");
}

// One attempt row in a database that names no student yet, with a counter in place of the pages'
// storage. Whether the row survives shows whether a switch wiped the data, and the counter shows
// whether the page data went with it.
struct StoreFixture : ::testing::Test {
  testing::TempDb db;
  MemoryKeychain keychain;
  int page_data_clears = 0;
  // Captures the fixture itself, so the callback may be used only while the fixture lives; each
  // call adds one.
  ClearPageData clear_page_data = [this] { ++page_data_clears; };
  service::SessionFence fence;

  // Inserted before any sign-in, so the row belongs to nobody until the first store_session stamps
  // the database with a user.
  void SetUp() override { db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('t1', 'a1', '{}');"); }
  std::int64_t attempts() { return db.integer("SELECT COUNT(*) FROM attempts"); }
};

TEST_F(StoreFixture, StoringRewritesThePagesTextAndStampsTheUser) {
  // The unknown member is dropped by the rewriting, which is why the item can equal kWritten
  // exactly.
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1", R"(,"unknown":1)"), clear_page_data));
  EXPECT_EQ(keychain.peek("auth_session"), kWritten);
  // The stamp by which a later sign-in tells the same student from another one.
  EXPECT_EQ(db.scalar("SELECT data FROM data_cache WHERE cache_key = '__current_user_id__'"), "u1");
  EXPECT_EQ(attempts(), 1);  // a first sign-in wipes nothing
}

TEST_F(StoreFixture, AnotherUserWipesTheFirstUsersDataTheSameUserDoesNot) {
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  // The repeat is the point: with the stamp already "u1" this is no change of student, so the row
  // stays and the counter remains 0.
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  EXPECT_EQ(attempts(), 1);
  EXPECT_EQ(page_data_clears, 0);
  base::LogCapture log;
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u2"), clear_page_data));
  // The row was never sent to "u1" by hand but became theirs at the first sign-in, so the arrival
  // of "u2" removes it.
  EXPECT_EQ(attempts(), 0);
  // The first account's page storage goes with its rows.
  EXPECT_EQ(page_data_clears, 1);
  EXPECT_NE(keychain.peek("auth_session")->find(R"("id":"u2")"), std::string::npos);
}

TEST_F(StoreFixture, AnInvalidTextOrAFailedSwitchStoresNothing) {
  // Parsing comes before the fence and the database are touched, so this failure leaves the
  // fixture as it was for the second half.
  auto invalid = store_session(*db, keychain, fence, session_text("u1", R"(,"institution_id":"i2")"), clear_page_data);
  EXPECT_EQ(testing::error_of(invalid), "invalid session JSON: duplicate field `institutionId`");

  // Makes the database writer fail from here on, so the switch to the new user cannot commit.
  // Nobody was signed in before, and the keychain must stay empty rather than name a student the
  // database does not hold.
  db.poison_writer();
  auto switched = store_session(*db, keychain, fence, session_text("u1"), clear_page_data);
  EXPECT_EQ(testing::error_of(switched), "poisoned lock: another task failed inside");
  EXPECT_EQ(keychain.peek("auth_session"), std::nullopt);
}

TEST_F(StoreFixture, ClearingWipesAndDeletesAFailedWipeLeavesTheStudentSignedIn) {
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  base::LogCapture log;
  ASSERT_TRUE(clear_session(*db, keychain, fence, clear_page_data));
  EXPECT_EQ(keychain.peek("auth_session"), std::nullopt);
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(page_data_clears, 1);
  // Signing out with nobody signed in succeeds too, and it clears the page data once more; the
  // final count of 2 below depends on it.
  EXPECT_TRUE(clear_session(*db, keychain, fence, clear_page_data));  // nobody signed in
  EXPECT_FALSE(fence.is_open());

  // The sign-in must come before the poisoning, since it needs the writer as well.
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  db.poison_writer();
  EXPECT_EQ(testing::error_of(clear_session(*db, keychain, fence, clear_page_data)),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(keychain.peek("auth_session"), kWritten);
  // The sign-out closes the fence before it tries the wipe, so an open fence here means it was
  // opened again for the same sign-in.
  EXPECT_TRUE(fence.is_open());
  // Two sign-outs went through and each added one; the sign-in between and the failed sign-out
  // added none.
  EXPECT_EQ(page_data_clears, 2);
}

namespace kept_exam = testing::kept_exam;

// A student signed in with an exam in progress, whose unsent work a sign-out keeps.
struct SignedInWithAnExam : ::testing::Test {
  testing::TempDb db;
  MemoryKeychain keychain;
  service::SessionFence fence;
  int page_data_clears = 0;
  ClearPageData clear_page_data = [this] { ++page_data_clears; };
  std::vector<std::string> rows;  // the exam's rows as they were before any sign-out

  void SetUp() override {
    // The exam is put in place before the sign-in, and the rows are read only after it, so later
    // comparisons are with what the signed-in student had.
    kept_exam::put(db, "u1");
    ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
    rows = kept_exam::rows(db);
  }
};

// A sign-out that cannot write the student's unsent work where it is kept (a full disk, a data folder that takes no
// new kept folder): it says so and ends nothing, every file back where it was, and once it can write again the same
// sign-out goes through and the work comes back at the next sign-in.
using SignOutOnAFullDisk = SignedInWithAnExam;
TEST_F(SignOutOnAFullDisk, FailsWithTheStudentStillSignedInAndNothingLostThenSucceedsOnceThereIsRoom) {
  const auto wal = db.dir.path() / (std::string(db::kDatabaseFile) + "-wal");
  // No kept folder can be made.
  std::optional<testing::UnreadableFolder> unwritable;
  // Read and execute without write: the folder can be listed and entered and its existing files
  // opened, but no new entry can be made in it. It is held in an optional so that the restriction
  // can end in the middle of the test.
  unwritable.emplace(db.dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

  base::LogCapture log;
  auto failed = clear_session(*db, keychain, fence, clear_page_data);
  EXPECT_EQ(testing::error_of(failed), "keep files: no kept folder can be used: Permission denied");
  EXPECT_EQ(keychain.peek("auth_session"), kWritten);
  EXPECT_TRUE(fence.is_open());
  // The lease is a temporary and is given back at the end of this statement. Kept in a variable,
  // it would make the second sign-out below wait for it.
  EXPECT_TRUE(fence.enter().has_value());
  EXPECT_EQ(page_data_clears, 0);
  EXPECT_EQ(kept_exam::rows(db), rows);
  EXPECT_EQ(kept_exam::exam_files(db.dir.path()), kept_exam::file_bytes());
  // No sign-out mark may be left either, or the database would count the student as signed out
  // while the keychain still names them.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = '__signed_out__'"), "0");
  EXPECT_EQ(std::filesystem::file_size(wal), 0u) << "the failed sign-out leaves its log on the disk";

  // Ends the restriction, so the same call with the same state can now succeed.
  unwritable.reset();
  ASSERT_TRUE(clear_session(*db, keychain, fence, clear_page_data));
  EXPECT_EQ(keychain.peek("auth_session"), std::nullopt);
  EXPECT_FALSE(fence.is_open());
  EXPECT_EQ(page_data_clears, 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  EXPECT_EQ(kept_exam::rows(db), rows);
  EXPECT_EQ(kept_exam::exam_files(db.dir.path()), kept_exam::file_bytes());
}

// A keyring that will not delete the session after the wipe has committed: the student is signed out here all
// the same, their work kept as at any sign-out, and the answer says it was the keychain that failed. Answering
// "nothing changed" would keep the student working under a sign-in whose data is set aside.
using SignOutWithAKeychainThatWillNotForget = SignedInWithAnExam;
TEST_F(SignOutWithAKeychainThatWillNotForget, SignsOutHereKeepsTheWorkAndNamesTheKeychain) {
  // Taken while signed in, to show afterwards that this very sign-in has ended and is not merely
  // paused.
  const auto signed_in = fence.current();
  // Only removals fail. The wipe has already committed when the keychain refuses, so there is no
  // unchanged state to fall back on.
  keychain.fail_removals_with(KeychainError{KeychainFailure::Other, "the keyring is locked"});

  base::LogCapture log;
  auto answered = clear_session(*db, keychain, fence, clear_page_data);
  EXPECT_EQ(testing::error_of(answered), "keychain clear: the keyring is locked");
  EXPECT_GT(fence.current(), signed_in);
  EXPECT_FALSE(fence.is_open());
  EXPECT_FALSE(fence.enter().has_value());
  // Work that still carries the old sign-in's number is turned away by name, which a closed fence
  // alone would not prove.
  EXPECT_EQ(testing::error_of(fence.admit(signed_in)), service::SessionFence::kEnded);
  EXPECT_EQ(page_data_clears, 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM attempts"), "0");
  EXPECT_EQ(kept_exam::student_files(db.dir.path()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(keychain.peek("auth_session"), kWritten) << "the item that would not go";
  // The log must not claim the student is still signed in, which is true of a failed wipe but not
  // of this failure.
  EXPECT_TRUE(std::ranges::none_of(
      log.lines(), [](const std::string& line) { return line.find("still signed in") != std::string::npos; }));

  // The kept work comes back at the student's next sign-in, as after any sign-out.
  keychain.fail_removals_with(std::nullopt);
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  EXPECT_EQ(kept_exam::rows(db), rows);
  EXPECT_EQ(kept_exam::exam_files(db.dir.path()), kept_exam::file_bytes());
}

// The keeping of a student's unsent work, at their sign-out or another student's sign-in, tells how far it has
// gone in bytes of the exam's files: nothing first, then more after each file, then the whole.
TEST(KeepingProgress, GrowsFileByFileToTheWholeOfTheUnsentWork) {
  namespace kept_exam = testing::kept_exam;
  std::uint64_t whole = 0;
  // The sum of all file sizes is the total every report must carry; two files of 10 and 30 bytes
  // would give 40.
  for (const auto& [place, bytes] : kept_exam::file_bytes()) whole += bytes.size();
  struct Case {
    const char* name;
    std::function<Status(testing::TempDb&, MemoryKeychain&, service::SessionFence&,
                         const db::kept::progress::KeepingProgress&)>
        leave;
  };
  // Both ways of leaving run the same checks, because both keep the unsent work of the student who
  // goes.
  const Case cases[] = {
      {"sign-out",
       [](auto& db, auto& keychain, auto& fence, const auto& keeping) {
         return clear_session(
             *db, keychain, fence, [] {}, keeping);
       }},
      {"another student",
       [](auto& db, auto& keychain, auto& fence, const auto& keeping) {
         return store_session(
             *db, keychain, fence, session_text("u2"), [] {}, keeping);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so nothing kept by the first can be counted in the second.
    testing::TempDb db;
    MemoryKeychain keychain;
    service::SessionFence fence;
    kept_exam::put(db, "u1");
    ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), [] {}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    base::LogCapture log;
    ASSERT_TRUE(
        c.leave(db, keychain, fence, [&](db::kept::progress::Phase phase, std::uint64_t done, std::uint64_t total) {
          EXPECT_EQ(phase, db::kept::progress::Phase::Keeping);
          told.emplace_back(done, total);
        }));
    // One report of nothing and at least one per file: three files need four or more. It is a
    // lower bound, so a file may be told in several steps.
    ASSERT_GE(told.size(), kept_exam::file_bytes().size() + 1);
    using Told = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(told.front(), Told(0, whole));
    EXPECT_EQ(told.back(), Told(whole, whole));
    for (std::size_t i = 1; i < told.size(); ++i) {
      // The total is fixed from the first report on; a total that grew along the way would make
      // the shown share jump back.
      EXPECT_EQ(told[i].second, whole);
      EXPECT_GE(told[i].first, told[i - 1].first);
    }
    // Some share between nothing and the whole is told while the keeping runs.
    EXPECT_TRUE(std::ranges::any_of(told, [&](const auto& t) { return t.first > 0 && t.first < whole; }));
  }
}

// The return of the kept work at the student's sign-in tells how far it has gone the same way, as returning.
TEST(KeepingProgress, TheReturnGrowsFileByFileToTheWholeOfTheKeptWork) {
  namespace kept_exam = testing::kept_exam;
  using db::kept::progress::Phase;
  std::uint64_t whole = 0;
  for (const auto& [place, bytes] : kept_exam::file_bytes()) whole += bytes.size();
  testing::TempDb db;
  MemoryKeychain keychain;
  service::SessionFence fence;
  kept_exam::put(db, "u1");
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), [] {}));
  base::LogCapture log;
  // Signs out without a progress callback, so `told` below holds only reports of the return.
  ASSERT_TRUE(clear_session(*db, keychain, fence, [] {}));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  ASSERT_TRUE(store_session(
      *db, keychain, fence, session_text("u1"), [] {},
      [&](Phase phase, std::uint64_t done, std::uint64_t total) {
        // Any report of the keeping phase fails here: the same student returns, so there is no
        // other account's work to set aside.
        EXPECT_EQ(phase, Phase::Returning);
        told.emplace_back(done, total);
      }));
  using Told = std::pair<std::uint64_t, std::uint64_t>;
  ASSERT_GE(told.size(), kept_exam::file_bytes().size() + 1);
  EXPECT_EQ(told.front(), Told(0, whole));
  EXPECT_EQ(told.back(), Told(whole, whole));
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i].first, told[i - 1].first);
  EXPECT_EQ(kept_exam::exam_files(db.dir.path()), kept_exam::file_bytes());
}

TEST(KeepingProgress, IsNeverToldWhenNothingIsUnsent) {
  testing::TempDb db;
  MemoryKeychain keychain;
  service::SessionFence fence;
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), [] {}));
  // A graded attempt is not unsent work. The sign-out has a row to wipe but nothing to keep, so
  // the callback must stay silent rather than report 0 of 0.
  db.exec("INSERT INTO attempts (id, assessment_id, data) VALUES ('t1', 'a1', '{\"status\":\"graded\"}');");
  int told = 0;
  base::LogCapture log;
  ASSERT_TRUE(clear_session(
      *db, keychain, fence, [] {}, [&](db::kept::progress::Phase, std::uint64_t, std::uint64_t) { ++told; }));
  EXPECT_EQ(told, 0);
}

// What works for a student (a worker's pass, a command's request) ends with their session: a sign-out or
// another student's sign-in, never the same student signing in again.
TEST_F(StoreFixture, ASignOutOrAnotherStudentEndsTheSessionTheSameStudentKeepsIt) {
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  auto working = fence.enter();
  ASSERT_TRUE(working);
  // Runs while `working` is still held. Were the fence closed for the same student, this call
  // would wait for a lease that its own thread holds.
  ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
  EXPECT_FALSE(working->ended());
  working.reset();  // a close waits for every lease; this test holds none while it signs out

  for (bool sign_out : {true, false}) {
    SCOPED_TRACE(sign_out ? "sign-out" : "another student");
    // Sets the same start for both rounds: the first leaves the fence closed with nobody signed
    // in, and this opens it for "u1" again.
    ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
    auto before = fence.enter();
    ASSERT_TRUE(before);
    // The token is taken out before the lease is given back. It outlives the lease and so can show
    // that the stop was requested, while the close has nothing left to wait for.
    auto token = before->stop_token();
    before.reset();
    ASSERT_TRUE(sign_out ? clear_session(*db, keychain, fence, clear_page_data)
                         : store_session(*db, keychain, fence, session_text("u2"), clear_page_data));
    EXPECT_TRUE(token.stop_requested());
    EXPECT_EQ(fence.is_open(), !sign_out) << "the fence opens for the next student only";
  }
}

// The documents kept for offline reading belong to the account that opened them.
TEST_F(StoreFixture, KeptMaterialsGoAtSignOutAndWithAnotherAccount) {
  const auto folder = db::kept::materials::kept_materials_dir(db.db->data_dir());
  // An assertion that fails inside the lambda returns from the lambda only; the checks after the
  // act would then report the missing document.
  auto keep = [&] { ASSERT_TRUE(db::kept::materials::keep_material(db.db->data_dir(), "mat_1", "v1", "JVBERi0=")); };
  struct Case {
    const char* name;
    std::function<Status()> act;
    bool kept_after;
  };
  const Case cases[] = {
      {"the same account again",
       [&] { return store_session(*db, keychain, fence, session_text("u1"), clear_page_data); }, true},
      {"another account", [&] { return store_session(*db, keychain, fence, session_text("u2"), clear_page_data); },
       false},
      {"sign-out", [&] { return clear_session(*db, keychain, fence, clear_page_data); }, false},
  };
  for (const auto& c : cases) {
    // Must precede keep(): after the round with "u2" this sign-in is itself a change of student
    // and would remove a document kept earlier.
    ASSERT_TRUE(store_session(*db, keychain, fence, session_text("u1"), clear_page_data));
    keep();
    ASSERT_TRUE(c.act()) << c.name;
    // The folder is checked as well as the lookup, since a lookup that finds nothing could still
    // leave files on the disk.
    EXPECT_EQ(std::filesystem::exists(folder), c.kept_after) << c.name;
    EXPECT_EQ(db::kept::materials::get_kept_material(db.db->data_dir(), "mat_1")->has_value(), c.kept_after) << c.name;
  }
}

TEST(SessionExpiry, IsSoonFrom900SecondsBeforeTheInstantWithItsOffsetHonoured) {
  const std::int64_t now = 1'893'492'000'000;  // 2030-01-01T10:00:00Z
  // The limit is inclusive: 10:15:00 less 900 s is 10:00:00, equal to `now`, so it is soon, and
  // one second later is not. The offset cases give the same instants in another zone:
  // 12:15:01+02:00 is 10:15:01 UTC, 901 s away. Text that is no date answers false, so an
  // unreadable expiry never reads as expiring.
  const std::pair<std::string, bool> cases[] = {
      {"2030-01-01T10:15:00Z", true},        // exactly 900 s away
      {"2030-01-01T10:15:01Z", false},       // 901 s
      {"2030-01-01T09:00:00Z", true},        // already past
      {"2030-01-01T12:15:01+02:00", false},  // 10:15:01 UTC
      {"2030-01-01T12:15:00+02:00", true},
      {"2030-01-01T10:00:00+02:00", true},  // 08:00 UTC
      {"tomorrow", false},
      {"", false},
  };
  for (const auto& [expires, soon] : cases) {
    AuthSession session;
    // Only this field is set; the answer needs no user and no tokens.
    session.expires = expires;
    EXPECT_EQ(session_is_expiring_soon(session, now), soon) << expires;
  }
}

TEST(SessionClaims, KycStatusIsReadFromTheUnverifiedPayload) {
  const std::string verified =
      "eyJzdWIiOiJ1MSIsImt5Y19zdGF0dXMiOiJ2ZXJpZmllZCJ9";  // {"sub":"u1","kyc_status":"verified"}
  // The payload is what follows the first dot, up to the second or to the end, so a token without
  // a signature still yields its claim, and padding after the payload is accepted. A claim of null
  // or 3 reads as absent, as does a payload that is an array, and a payload that cannot be decoded
  // gives none instead of an error.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"h." + verified + ".sig", "verified"},
      {"h." + verified, "verified"},
      {"h." + base::base64url_encode(R"({"kyc_status":"pending"})") + "==.s", "pending"},
      {"no-dot", std::nullopt},
      {"h." + base::base64url_encode(R"({"kyc_status":null})") + ".s", std::nullopt},
      {"h." + base::base64url_encode(R"({"kyc_status":3})") + ".s", std::nullopt},
      {"h." + base::base64url_encode(R"(["kyc_status"])") + ".s", std::nullopt},
      {"h." + base::base64_encode("{\"kyc_status\":\"ok\"}\xFB\xFF") + ".s", std::nullopt},  // "+" and "/"
      {"h.not*base64.s", std::nullopt},
  };
  for (const auto& [token, kyc] : cases) EXPECT_EQ(kyc_status_in(token), kyc) << token;
}

TEST(SessionHeaders, HoldTheBearerTokenOnlyWhileSignedIn) {
  EXPECT_TRUE(headers_for(std::nullopt).empty());
  auto headers = headers_for(parse_session(session_text()).value());
  // Comparing the whole map also shows that no other header is added; "a1" is the access token
  // from session_text().
  EXPECT_EQ(headers, (http::HeaderMap{{"Authorization", "Bearer a1"}}));
}

}  // namespace
}  // namespace ovaro::auth
