#include "db/kept/assets.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::kept::assets {
namespace {

using testing::TempDb;

// The kept answer, "<none>", or the error.
std::string answer_of(DbState& db, std::string_view key) {
  auto kept = kept_answer(db, key);
  if (!kept) return "error: " + kept.error();
  return kept->value_or("<none>");
}

// The keys kept, newest first.
std::string kept_keys(TempDb& db) {
  auto conn = db.db->reader();
  auto stmt = (*conn)->prepare(
      "SELECT group_concat(asset_key, ' ') FROM (SELECT asset_key FROM kept_assets "
      "ORDER BY kept_at DESC)");
  auto row = stmt->step();
  return row && *row ? stmt->text(0).value_or("") : "<error>";
}

TEST(KeptAssets, AnAnswerComesBackAsKeptAndReplacesAnOlderOne) {
  TempDb db;
  EXPECT_EQ(answer_of(*db, "rich-text/a.png"), "<none>");
  EXPECT_EQ(refresh_asset(*db, "rich-text/a.png"), false);
  ASSERT_TRUE(keep_asset(*db, "rich-text/a.png", R"({"dataUrl":"data:image/png;base64,AA=="})"));
  ASSERT_TRUE(keep_asset(*db, " rich-text/a.png", "spaced"));  // another key: white space is part of it
  ASSERT_TRUE(keep_asset(*db, "rich-text/a.png", R"({"dataUrl":"data:image/png;base64,AQ=="})"));
  EXPECT_EQ(answer_of(*db, "rich-text/a.png"), R"({"dataUrl":"data:image/png;base64,AQ=="})");
  EXPECT_EQ(answer_of(*db, " rich-text/a.png"), "spaced");
  EXPECT_EQ(refresh_asset(*db, "rich-text/a.png"), true);
}

// Kept one after another within the same millisecond, ten bytes each, in a budget of 25 bytes: the two
// newest stay. A refreshed answer counts as new.
TEST(KeptAssets, TheLeastRecentlyKeptMakeRoomPastTheBudget) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "keep k" or "refresh k"
    const char* kept;                // newest first
  } cases[] = {
      {"within the budget", {"keep a", "keep b"}, "b a"},
      {"the oldest goes", {"keep a", "keep b", "keep c"}, "c b"},
      {"a refreshed one stays", {"keep a", "keep b", "refresh a", "keep c"}, "c a"},
      {"kept again is new again", {"keep a", "keep b", "keep a", "keep c"}, "c a"},
  };
  for (const auto& c : cases) {
    TempDb db;
    for (const auto& step : c.steps) {
      const std::string key = step.substr(step.find(' ') + 1);
      if (step.starts_with("keep")) {
        ASSERT_TRUE(keep_asset(*db, key, "0123456789", 25)) << c.name;
      } else {
        ASSERT_EQ(refresh_asset(*db, key), true) << c.name;
      }
    }
    EXPECT_EQ(kept_keys(db), c.kept) << c.name;
  }
}

TEST(KeptAssets, AFailedKeepChangesNothingAndSaysSo) {
  TempDb db;
  ASSERT_TRUE(keep_asset(*db, "a", "0123456789", 15));
  db.exec("CREATE TRIGGER refuse BEFORE DELETE ON kept_assets BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto kept = keep_asset(*db, "b", "0123456789", 15);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "keep asset: refused");
  EXPECT_EQ(kept_keys(db), "a");
  db.exec("DROP TABLE kept_assets");
  EXPECT_TRUE(answer_of(*db, "a").starts_with("error: kept asset: "));
  EXPECT_TRUE(refresh_asset(*db, "a").error().starts_with("kept asset: "));
}

}  // namespace
}  // namespace ovaro::db::kept::assets
