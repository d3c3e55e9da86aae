/*
 * Writes through the manifest functions and checks the result by reading the table with plain SQL,
 * so a mistake in the reading functions cannot hide one in the writing. get_manifest_tokens and
 * manifest_of are not called.
 */
#include "db/manifest_tokens.h"

#include <gtest/gtest.h>

#include "testing/temp_db.h"

namespace ovaro::db::recordings {
namespace {

struct ManifestTokens : ::testing::Test {
  // Each row comes back as its columns joined by "|", with NULL spelled out to tell it from an
  // empty text.
  std::vector<std::string> manifests() {
    return store.rows(
        "SELECT attempt_id, type, manifest_id, coalesce(token, 'NULL'), coalesce(total_chunks, 'NULL'), "
        "received FROM manifest_tokens ORDER BY attempt_id, type");
  }
  testing::TempDb store;
};

// The screen row keeps T and its count of 4 while the id moves to s2-screen and the total becomes
// 12. The camera row gains its token by a second call.
TEST_F(ManifestTokens, AnUpdateNeverClearsATokenOrTotalNorTouchesTheCount) {
  ASSERT_TRUE(upsert_manifest_token(*store, "A", "screen", "s1-screen", std::string("T"), std::nullopt));
  store.exec("UPDATE manifest_tokens SET received = 4");
  ASSERT_TRUE(upsert_manifest_token(*store, "A", "screen", "s2-screen", std::nullopt, 12));
  ASSERT_TRUE(upsert_manifest_token(*store, "A", "camera", "s2-camera", std::nullopt, std::nullopt));
  ASSERT_TRUE(upsert_manifest_token(*store, "A", "camera", "s2-camera", std::string("C"), std::nullopt));
  EXPECT_EQ(manifests(), (std::vector<std::string>{"A|camera|s2-camera|C|NULL|0", "A|screen|s2-screen|T|12|4"}));
}

TEST_F(ManifestTokens, ReceivedIsRecountedFromTheUploadedChunksOfItsType) {
  for (auto type : {"screen", "camera", "audio"})
    ASSERT_TRUE(upsert_manifest_token(*store, "A", type, std::string("s-") + type, std::nullopt, std::nullopt));
  store.exec(R"(
    INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at, uploaded)
    VALUES ('A', 0, 0, '/x', 1, 'screen', 1, 1), ('A', 0, 1, '/x', 1, 'screen', 1, 1), ('A', 0, 2, '/x', 1, 'screen', 1, 0),
           ('A', 0, 0, '/x', 1, 'camera', 1, 1), ('B', 0, 0, '/x', 1, 'screen', 1, 1);
    INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, size, created_at, uploaded)
    VALUES ('A', 0, 0, 1, 1, 1), ('A', 0, 1, 1, 1, 1), ('A', 0, 2, 1, 1, 1);)");
  // The second round must give the same counts. "video" has no manifest row, and its call still
  // succeeds.
  for (int twice = 0; twice < 2; ++twice)
    for (auto type : {"screen", "camera", "audio", "video"})
      ASSERT_TRUE(increment_manifest_received(*store, "A", type));
  EXPECT_EQ(store.rows("SELECT type, received FROM manifest_tokens ORDER BY type"),
            (std::vector<std::string>{"audio|3", "camera|1", "screen|2"}));

  // The lock's error arrives as it is, without the function's name before it.
  store.poison_writer();
  EXPECT_EQ(testing::error_of(increment_manifest_received(*store, "A", "screen")), base::kPoisonedLock);
}

}  // namespace
}  // namespace ovaro::db::recordings
