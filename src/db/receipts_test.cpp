#include "db/receipts.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/fake/keychain.h"
#include "testing/temp_dir.h"

namespace ovaro::db::receipts {
namespace {

using platform::fake::MemoryKeychain;

TEST(Receipts, AreOnlyEverRaised) {
  MemoryKeychain keychain;
  ASSERT_TRUE(write_receipt(keychain, "S1", 3));
  auto first = *keychain.peek("receipt_S1");
  auto stored = from_text(first);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->assessmentId, "S1");
  EXPECT_EQ(stored->submissionNumber, 3);
  EXPECT_TRUE(first.starts_with(R"({"assessmentId":"S1","submissionNumber":3,"createdAt":")")) << first;
  EXPECT_TRUE(first.ends_with(R"(+00:00"})")) << first;

  for (std::int64_t lower : {2, 3}) {
    ASSERT_TRUE(write_receipt(keychain, "S1", lower));
    EXPECT_EQ(*keychain.peek("receipt_S1"), first);
  }
  ASSERT_TRUE(write_receipt(keychain, "S1", 4));
  EXPECT_EQ(from_text(*keychain.peek("receipt_S1"))->submissionNumber, 4);
}

TEST(Receipts, UnreadableItemsAreReplacedAndMissingOnesCountAsDeleted) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychain.set("ovaro-student", "receipt_S1", "not json"));
  ASSERT_TRUE(write_receipt(keychain, "S1", 1));
  EXPECT_EQ(from_text(*keychain.peek("receipt_S1"))->submissionNumber, 1);
  EXPECT_TRUE(delete_receipt(keychain, "S1"));
  EXPECT_FALSE(keychain.peek("receipt_S1"));
  EXPECT_TRUE(delete_receipt(keychain, "S1"));
}

TEST(Receipts, ReadingAcceptsAnyOrderAndRejectsWrongShapes) {
  EXPECT_EQ(from_text(R"({"createdAt":"x","extra":1,"submissionNumber":2,"assessmentId":"A"})")->submissionNumber, 2);
  for (const char* bad : {R"({"assessmentId":"A","createdAt":"x"})",
                          R"({"assessmentId":"A","submissionNumber":2.0,"createdAt":"x"})", R"([1])", "nope"})
    EXPECT_FALSE(from_text(bad)) << bad;
}

TEST(Receipts, KeychainFailuresCarryTheirPrefixes) {
  MemoryKeychain keychain;
  keychain.fail_with(platform::KeychainError{platform::KeychainFailure::Other, "keyring locked"});
  EXPECT_EQ(write_receipt(keychain, "S1", 1).error(), "keyring locked");
  EXPECT_EQ(delete_receipt(keychain, "S1").error(), "keychain delete receipt: keyring locked");
}

TEST(Receipts, RestoreRaisesStoredCountsAtStart) {
  testing::TempDir dir;
  Key key{};
  auto db = DbState::init(dir.path(), key);
  ASSERT_TRUE(db);
  {
    auto conn = (*db)->writer();
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO assessments (id, data, submissions_count) VALUES ('low', '{}', 1), ('high', '{}', 3), "
        "('none', '{}', 0);"));
  }
  MemoryKeychain keychain;
  ASSERT_TRUE(write_receipt(keychain, "low", 2));
  ASSERT_TRUE(write_receipt(keychain, "high", 2));
  ASSERT_TRUE(write_receipt(keychain, "absent", 9));
  ASSERT_TRUE(keychain.set("ovaro-student", "receipt_none", "garbage"));

  base::LogCapture log;
  auto restored = restore_counts_from_receipts(keychain, **db);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 2);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Receipts] Restored submissions_count for 2 assessments from keychain"});

  auto conn = (*db)->reader();
  auto stmt = (*conn)->prepare("SELECT id, submissions_count FROM assessments ORDER BY id");
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (auto row = stmt->step(); row && *row; row = stmt->step()) counts.emplace_back(*stmt->text(0), stmt->int64(1));
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::int64_t>>{{"high", 3}, {"low", 2}, {"none", 0}}));
  EXPECT_TRUE(keychain.peek("receipt_absent"));  // kept for a later start
}

// Only a submission the service has not taken yet owes a receipt: one the sync worker settled had its
// receipt deleted on purpose, and writing it again would raise the count at every later start.
TEST(Receipts, MissingOnesAreWrittenForSubmissionsStillQueued) {
  testing::TempDir dir;
  auto db = DbState::init(dir.path(), Key{});
  ASSERT_TRUE(db);
  {
    auto conn = (*db)->writer();
    ASSERT_TRUE((*conn)->exec(
        // 'owed': two attempts, the later one still queued; 'sent': taken by the service (marked, item
        // gone); 'refused': the service refused it, the item stays; 'higher': a higher receipt exists.
        "INSERT INTO submissions (attempt_id, submission_number, submitted_at, synced, assessment_id) VALUES "
        "('o1', 1, 1, 1, 'owed'), ('o2', 2, 2, 0, 'owed'), ('s1', 1, 1, 1, 'sent'), ('r1', 1, 1, 0, 'refused'), "
        "('h1', 1, 1, 0, 'higher');"
        "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, status) VALUES "
        "('o2', 'submit', '{}', 1, 'pending'), ('r1', 'submit', '{}', 1, 'refused'), ('h1', 'submit', '{}', 1, 'failed'), "
        "('s1', 'stop_session', '{}', 1, 'pending');"));
  }
  MemoryKeychain keychain;
  ASSERT_TRUE(write_receipt(keychain, "higher", 5));
  const auto higher = *keychain.peek("receipt_higher");

  base::LogCapture log;
  auto written = write_missing_receipts(keychain, **db);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 2);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[Receipts] Wrote 2 missing receipts for submissions not yet sent"});
  auto number_of = [&](const char* account) -> std::optional<std::int64_t> {
    auto receipt = from_text(keychain.peek(account).value_or(""));
    return receipt ? std::optional(receipt->submissionNumber) : std::nullopt;
  };
  EXPECT_EQ(number_of("receipt_owed"), 2);
  EXPECT_EQ(number_of("receipt_refused"), 1);
  EXPECT_FALSE(keychain.peek("receipt_sent"));
  EXPECT_EQ(keychain.peek("receipt_higher"), higher);

  // Once written, a second start writes nothing.
  EXPECT_EQ(write_missing_receipts(keychain, **db), 0);
}

}  // namespace
}  // namespace ovaro::db::receipts
