/*
 * Runs the data cache's save and read calls against a fresh database in each test. A saved text
 * must come back byte for byte, a row the reader cannot take must read as no entry, and two
 * handles on one directory must see each other's saves. The lookup helper folds text, absence and
 * error into one string, so a single comparison tells them apart.
 */
#include "db/cache.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::cache {
namespace {

using testing::TempDb;

// The entry's text, "<none>" for no entry, or the error.
std::string lookup(DbState& db, std::string_view key) {
  auto entry = db_get_cache(db, key);
  if (!entry) return "error: " + entry.error();
  return *entry ? (*entry)->data : "<none>";
}

TEST(DataCache, SavedTextComesBackUnchanged) {
  TempDb db;
  // The empty text must stay distinct from no entry; the spaces, the newline and the non-ASCII
  // bytes would show any trimming or reformatting.
  for (std::string text : {R"({"courses":[1,2]})", "abc", "", "  {\"spaced\" : true}\n", "\xC3\xA9t\xC3\xA9"}) {
    auto before = now_ms();
    ASSERT_TRUE(db_save_cache(*db.db, "courses", text));
    auto entry = db_get_cache(*db.db, "courses");
    ASSERT_TRUE(entry && *entry) << text;
    EXPECT_EQ((*entry)->data, text);
    EXPECT_GE((*entry)->updated_at, before);
    EXPECT_LE((*entry)->updated_at, now_ms());
  }
  // Five saves under one key leave one row, so a save replaces the entry instead of adding
  // another.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM data_cache WHERE cache_key = 'courses'"), "1");
}

TEST(DataCache, MissingOrUnreadableEntriesReadAsNone) {
  TempDb db;
  EXPECT_EQ(lookup(*db.db, "never-saved"), "<none>");
  // Written by hand with columns the reader cannot take: still none, never an error.
  db.exec("INSERT INTO data_cache VALUES ('blob', X'00FF', 1), ('late', 'x', 'not a time')");
  EXPECT_EQ(lookup(*db.db, "blob"), "<none>");
  EXPECT_EQ(lookup(*db.db, "late"), "<none>");
  db.exec("DROP TABLE data_cache");
  EXPECT_EQ(lookup(*db.db, "courses"), "<none>");
}

TEST(DataCache, AnotherHandleSeesTheLatestSave) {
  TempDb db;
  ASSERT_TRUE(db_save_cache(*db.db, "grades", "old"));
  auto worker = DbState::init(db.dir.path(), db::Key{});  // as the prefetch worker's own handle, same key
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(db_save_cache(**worker, "grades", "from the worker"));
  EXPECT_EQ(lookup(*db.db, "grades"), "from the worker");
  ASSERT_TRUE(db_save_cache(*db.db, "grades", "from the page"));
  EXPECT_EQ(lookup(**worker, "grades"), "from the page");
}

TEST(DataCache, Errors) {
  {
    TempDb db;
    db.exec("DROP TABLE data_cache");
    EXPECT_EQ(db_save_cache(*db.db, "k", "v").error(), "db_save_cache: no such table: data_cache");
  }
  {
    TempDb db;
    // This save has to come before the poisoning, since a later one fails and would leave nothing
    // to read back.
    ASSERT_TRUE(db_save_cache(*db.db, "k", "kept"));
    db.poison_writer();
    EXPECT_EQ(db_save_cache(*db.db, "k", "v").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(lookup(*db.db, "k"), "kept");  // reads use the reader
    db.poison_reader();
    EXPECT_EQ(lookup(*db.db, "k"), "error: poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace ovaro::db::cache
