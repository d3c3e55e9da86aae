// The recorded chunks against a service that fails their upload in every way it can: a failed try costs
// the row one try and keeps its file, the service keeps one copy of a chunk however often it arrived, and
// once the fault clears every chunk is taken.
#include <gtest/gtest.h>

#include "../session/chunk_fixture.h"
#include "base/digest.h"
#include "fault_kinds.h"

namespace ovaro {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
using testing::kMp4;
namespace fs = std::filesystem;
using testing::faults::Fault;
using testing::faults::Kind;
using testing::faults::spec;
using testing::faults::status;
using testing::faults::transient_faults;

struct ChunkFaults : testing::ChunkFixture {
  // The copies the service keeps of one chunk of the attempt.
  std::vector<Json> copies(const std::string& attempt, std::int64_t index) {
    std::vector<Json> found;
    const Json chunks = stored_chunks();
    for (const auto& chunk : chunks)
      if (chunk.value("session_id", "") == attempt && chunk.value("index", -1) == index) found.push_back(chunk);
    return found;
  }
  std::vector<db::chunk_uploads::ChunkRow> pending(const std::string& attempt) {
    auto conn = db.db->reader();
    return db::chunk_uploads::query_pending_video(**conn, attempt, 50, true).value();
  }
};

TEST_F(ChunkFaults, AChunkMeetsEveryFaultAndTheServiceKeepsOneCopyOnceItClears) {
  struct Case {
    Fault fault;
    std::string row_after;  // uploaded|retry_count|upload_error after the try that met the fault
  };
  std::vector<Case> cases;
  for (auto& fault : transient_faults())
    cases.push_back({fault, fault.kind == Kind::Truncate ? "1|0|-" : "0|1|upload_failed"});  // a 201 head is taken
  for (auto [code, name] : {std::pair{401, "INVALID_TOKEN"},
                            {403, "FORBIDDEN"},
                            {400, "INVALID_MANIFEST"},
                            {400, "INVALID_TOKEN"},
                            {400, "INVALID_BODY"},
                            {404, "NOT_FOUND"},
                            {413, ""}})
    cases.push_back({status(code, name), "0|1|upload_failed"});

  const std::string attempt = "att_chunk_faults";
  std::int64_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    service.clear_faults();
    service.inject_fault(spec(c.fault, "POST", testing::kChunkRoute));
    const std::string bytes = kMp4 + std::to_string(index);
    auto row = video(attempt, index, "screen", bytes);
    // A fresh client for each case: libcurl itself sends a request again when a reused connection closes.
    auto fresh = *http::Client::build(c.fault.kind == Kind::Stall
                                          ? std::chrono::milliseconds(testing::faults::kShortTimeout)
                                          : std::chrono::milliseconds(chunk_upload::kChunkRequestTimeout));
    chunk_upload::send_chunks(context(fresh), {row}, "video", 4);
    EXPECT_EQ(row_state(row.id), c.row_after);
    EXPECT_TRUE(fs::exists(*row.file_path)) << "the file stays until the chunk is taken";
    testing::faults::wait_until_settled(service);
    EXPECT_EQ(copies(attempt, index).size(), testing::faults::route_ran(c.fault) ? 1u : 0u);

    auto again = *http::Client::build(chunk_upload::kChunkRequestTimeout);
    chunk_upload::send_chunks(context(again), pending(attempt), "video", 4);
    EXPECT_TRUE(row_state(row.id).starts_with("1|")) << row_state(row.id);
    auto kept = copies(attempt, index);
    ASSERT_EQ(kept.size(), 1u) << "one copy however often it arrived";
    EXPECT_EQ(kept[0]["sha256"], base::sha256_hex(bytes));
    ++index;
  }
  EXPECT_TRUE(pending(attempt).empty());
}

// The long suite: a chunk whose answer stalls past the upload's real 60 s limit counts one try, and the
// service, which took it late, keeps one copy when it is sent again.
TEST_F(ChunkFaults, DISABLED_AStallPastTheRealTimeLimitCostsOneTryAndLeavesOneCopy) {
  const std::string attempt = "att_chunk_stall";
  service.inject_fault(spec({"stall", Kind::Stall}, "POST", testing::kChunkRoute,
                            testing::faults::stall_ms_past(
                                std::chrono::duration_cast<std::chrono::seconds>(chunk_upload::kChunkRequestTimeout))));
  auto row = video(attempt, 0, "screen", kMp4);
  auto real = *http::Client::build(chunk_upload::kChunkRequestTimeout);
  EXPECT_EQ(chunk_upload::send_chunks(context(real), {row}, "video", 4), 0u);
  EXPECT_EQ(row_state(row.id), "0|1|upload_failed");
  testing::faults::wait_until_settled(service, 60s);
  EXPECT_EQ(copies(attempt, 0).size(), 1u);
  EXPECT_EQ(chunk_upload::send_chunks(context(real), pending(attempt), "video", 4), 1u);
  EXPECT_EQ(copies(attempt, 0).size(), 1u);
}

}  // namespace
}  // namespace ovaro
