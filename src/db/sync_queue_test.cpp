/*
 * Exercises the outbox functions on a SQLite table in a temporary database. Where a test needs a
 * chosen status, time or retry count, the fixture writes the row with plain SQL, since
 * add_to_sync_queue takes none of these. The call under test then runs, and its effect is read
 * back through the listing or by a direct query that does not depend on the module.
 */
#include "db/sync_queue.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::sync_queue {
namespace {

using base::json::Json;

// GoogleTest builds a new fixture object for each test, so `t` gives each one its own database and
// no row carries over.
class SyncQueueTest : public ::testing::Test {
 protected:
  // Inserts an item with a given status, retries, error and time, answering its id.
  std::int64_t item(const std::string& attempt, const std::string& status, std::int64_t timestamp, int retries = 0,
                    const char* error = nullptr) {
    // The guard lives until the return, so last_insert_rowid, which SQLite keeps per connection,
    // answers for this insert.
    auto conn = t.db->writer();
    auto ok = (*conn)->execute(
        "INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp, retries, status, last_error) "
        "VALUES (?1, 'answer', '{}', ?2, ?3, ?4, ?5)",
        attempt, timestamp, retries, status, error ? std::optional<std::string>(error) : std::nullopt);
    EXPECT_TRUE(ok);
    return (*conn)->last_insert_rowid();
  }
  Json list(std::optional<std::string> attempt, std::vector<std::string> statuses) {
    auto text = get_pending_sync_items(*t.db, attempt, statuses);
    EXPECT_TRUE(text) << text.error();
    return *base::json::parse(*text);
  }
  std::vector<std::int64_t> ids(const Json& items) {
    std::vector<std::int64_t> out;
    // Keeps the listing's order, so comparing two id lists checks the sorting as well as the
    // selection.
    for (const auto& i : items) out.push_back(i["id"].get<std::int64_t>());
    return out;
  }

  testing::TempDb t;
};

TEST_F(SyncQueueTest, AddedItemsListAsRecords) {
  auto first = add_to_sync_queue(*t.db, "A", "metadata", "not even json");
  auto second = add_to_sync_queue(*t.db, "B", "custom_kind", R"({"k":1})");
  ASSERT_TRUE(first && second);
  EXPECT_GT(*second, *first);
  auto text = *get_pending_sync_items(*t.db, std::nullopt, {});
  auto items = *base::json::parse(text);
  ASSERT_EQ(items.size(), 2u);
  // Compares the raw text, since parsed fields would not show the order of the keys. It stops
  // before the timestamp's value, which the test cannot know.
  auto expected_prefix = R"([{"attemptId":"A","data":"not even json","id":)" + std::to_string(*first) +
                         R"(,"lastError":null,"retries":0,"status":"pending","timestamp":)";
  EXPECT_TRUE(text.starts_with(expected_prefix)) << text;
  EXPECT_EQ(items[1]["type"], "custom_kind");
  EXPECT_EQ(*get_pending_sync_items(*t.db, std::string("nobody"), {}), "[]");
}

TEST_F(SyncQueueTest, ListingFiltersByStatusAndAttemptOldestFirst) {
  // Ids rise in the order of insertion but the times do not (20, 10, 30, 5, 6): a listing sorted
  // by id would give p2, d1, b5 where b5, d1, p2 is expected.
  auto p2 = item("A", "pending", 20);
  auto d1 = item("A", "deferred", 10);
  auto f3 = item("A", "failed", 30);
  auto b5 = item("B", "pending", 5);
  auto q6 = item("A", "it's quoted", 6);
  EXPECT_EQ(ids(list(std::nullopt, {})), (std::vector<std::int64_t>{b5, d1, p2}));
  EXPECT_EQ(ids(list("A", {})), (std::vector<std::int64_t>{d1, p2}));
  EXPECT_EQ(ids(list(std::nullopt, {"failed"})), (std::vector<std::int64_t>{f3}));
  // Statuses are bound, so a quote in one is just part of the text.
  EXPECT_EQ(ids(list("A", {"it's quoted", "failed"})), (std::vector<std::int64_t>{q6, f3}));
  // p2 and b5 are pending, hence 2; d1 is deferred and not counted, although the default listing
  // shows it beside them.
  EXPECT_EQ(*count_sync_queue_by_status(*t.db, std::nullopt, "pending"), 2);
  EXPECT_EQ(*count_sync_queue_by_status(*t.db, std::string("A"), "pending"), 1);
  EXPECT_EQ(*count_sync_queue_by_status(*t.db, std::nullopt, "nobody_uses_this"), 0);
}

TEST_F(SyncQueueTest, StatusChangesAndRevivals) {
  auto failed_a = item("A", "failed", 1, 2, "HTTP 500: x");
  auto failed_b = item("A", "failed", 2, 3, "HTTP 500: y");
  auto processing = item("A", "processing", 3, 1);
  auto refused = item("A", "refused", 4, 1, "not_accepted");
  auto signin = item("A", "needs_signin", 5, 1);

  // The limit is exclusive: failed_a with 2 retries goes back to pending, failed_b with exactly 3
  // stays failed. The revived row keeps its count and error text.
  EXPECT_EQ(*reset_failed_sync_items(*t.db, 3), 1);
  EXPECT_EQ(t.scalar("SELECT status || '/' || retries || '/' || last_error FROM sync_queue WHERE id = " +
                     std::to_string(failed_a)),
            "pending/2/HTTP 500: x");
  EXPECT_EQ(t.scalar("SELECT status FROM sync_queue WHERE id = " + std::to_string(failed_b)), "failed");

  // failed_a is already pending and so is not counted. Unlike the reset above, this takes no
  // limit, zeroes the count and clears the error.
  EXPECT_EQ(*force_retry_all_failed(*t.db), 2);  // failed_b and processing
  for (auto id : {failed_b, processing})
    EXPECT_EQ(
        t.scalar("SELECT status || '/' || retries || '/' || COALESCE(last_error, 'NULL') FROM sync_queue WHERE id = " +
                 std::to_string(id)),
        "pending/0/NULL");
  EXPECT_EQ(t.scalar("SELECT status FROM sync_queue WHERE id = " + std::to_string(refused)), "refused");
  EXPECT_EQ(t.scalar("SELECT status FROM sync_queue WHERE id = " + std::to_string(signin)), "needs_signin");

  // Giving no error text clears the stored "not_accepted"; without the increment the count stays
  // at 1.
  ASSERT_TRUE(update_sync_queue_status(*t.db, refused, "failed", std::nullopt, false));
  EXPECT_EQ(t.scalar("SELECT retries || '/' || COALESCE(last_error, 'NULL') FROM sync_queue WHERE id = " +
                     std::to_string(refused)),
            "1/NULL");
  ASSERT_TRUE(update_sync_queue_status(*t.db, refused, "failed", std::string("boom"), true));
  EXPECT_EQ(t.scalar("SELECT retries || '/' || last_error FROM sync_queue WHERE id = " + std::to_string(refused)),
            "2/boom");
  EXPECT_TRUE(update_sync_queue_status(*t.db, 999, "failed", std::nullopt, true));  // unknown id: no error
}

TEST_F(SyncQueueTest, Deletions) {
  auto old_failed = item("A", "failed", 1);
  auto old_completed = item("A", "completed", 1);
  auto old_pending = item("A", "pending", 1);
  auto fresh_failed = item("A", "failed", now_ms() + 60'000);
  // The argument is an age, not a point in time: 0 makes a row stamped before now old. old_pending
  // survives at the same age as the two deleted rows because of its status.
  ASSERT_TRUE(clear_old_sync_queue_items(*t.db, 0));
  // group_concat promises no order of its own, so the subquery sorts the ids first.
  EXPECT_EQ(t.scalar("SELECT group_concat(id) FROM (SELECT id FROM sync_queue ORDER BY id)"),
            std::to_string(old_pending) + "," + std::to_string(fresh_failed));
  (void)old_failed;
  (void)old_completed;

  auto b1 = item("B", "pending", 1), b2 = item("B", "pending", 2), c1 = item("C", "pending", 3);
  ASSERT_TRUE(bulk_delete_sync_queue_items(*t.db, {}));
  // A repeated id and one that no row has are both accepted: b1 goes, b2 remains, hence the count
  // of 1.
  ASSERT_TRUE(bulk_delete_sync_queue_items(*t.db, {b1, b1, 424242}));
  EXPECT_EQ(t.scalar("SELECT count(*) FROM sync_queue WHERE attempt_id = 'B'"), "1");
  ASSERT_TRUE(delete_sync_queue_item(*t.db, b2));
  ASSERT_TRUE(clear_sync_queue_for_attempt(*t.db, "A"));
  EXPECT_EQ(t.scalar("SELECT group_concat(id) FROM sync_queue"), std::to_string(c1));
}

TEST_F(SyncQueueTest, AFailedBulkDeleteLeavesNothingForTheNextCall) {
  auto keep = item("A", "pending", 1);
  auto target = item("A", "pending", 2);
  // Make the delete step fail after the ids were gathered: a trigger that aborts deletes of `keep`.
  t.exec("CREATE TRIGGER no_delete BEFORE DELETE ON sync_queue WHEN old.id = " + std::to_string(keep) +
         " BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  auto failed = bulk_delete_sync_queue_items(*t.db, {keep});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused by trigger");
  t.exec("DROP TRIGGER no_delete;");
  // If the id gathered by the failed call were still waiting, this call would delete `keep` as
  // well, now that the trigger is gone.
  ASSERT_TRUE(bulk_delete_sync_queue_items(*t.db, {target}));
  EXPECT_EQ(t.scalar("SELECT group_concat(id) FROM sync_queue"), std::to_string(keep));
}

TEST_F(SyncQueueTest, ErrorTexts) {
  t.exec("DROP TABLE sync_queue;");
  // Adding and updating put their own name before SQLite's message; the listing and the forced
  // retry below pass it on bare.
  EXPECT_EQ(add_to_sync_queue(*t.db, "A", "x", "{}").error(), "add_to_sync_queue: no such table: sync_queue");
  EXPECT_EQ(update_sync_queue_status(*t.db, 1, "x", std::nullopt, false).error(),
            "update_sync_queue_status: no such table: sync_queue");
  EXPECT_EQ(get_pending_sync_items(*t.db, std::nullopt, {}).error(), "no such table: sync_queue");
  EXPECT_EQ(force_retry_all_failed(*t.db).error(), "no such table: sync_queue");
}

}  // namespace
}  // namespace ovaro::db::sync_queue
