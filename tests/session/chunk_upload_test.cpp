// The chunk upload against the local service, in process: the exact request, the signed claims the
// service verifies, and what each kind of failure costs a chunk row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "auth/refresh.h"
#include "background/status.h"
#include "base/base64.h"
#include "base/digest.h"
#include "base/log.h"
#include "base/time.h"
#include "chunk_fixture.h"
#include "chunk_upload/flush.h"
#include "chunk_upload/upload.h"
#include "chunk_upload/worker.h"
#include "config/settings.h"
#include "db/manifest_tokens.h"
#include "devservice/service.h"
#include "network/state.h"
#include "platform/fake/keychain.h"
#include "service/jwt.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;
using db::chunk_uploads::ChunkRow;
using testing::kChunkRoute;
using testing::kMp4;
using testing::kStudent;
using testing::kWebm;

// Checks the upload of recorded chunks by comparing three views of each send: the request the
// in-process service received, the copy it stored and the state of the chunk's database row. Each
// test writes chunk files and rows through the fixture, may inject a fault into the service, then
// sends through send_chunks, the flush or a submission. Row states read as
// uploaded|retry_count|upload_error. The network quality, the submit flag and the last-sent time
// are process-wide, so a test that changes or checks them sets them itself where the earlier value
// would matter.
struct ChunkUpload : testing::ChunkFixture {};

// Takes the text between the first two dots of a token and decodes it, without looking at the
// signature; a part that does not decode gives an empty text.
std::string payload_text(const std::string& token) {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  return base::base64url_decode(token.substr(first + 1, second - first - 1)).value_or("");
}

// The top-level keys of a compact JSON object text, in the order they are written.
std::vector<std::string> keys_in_order(const std::string& text) {
  // The parsed object need not iterate in the written order, so each key is found again in the
  // text and the pairs are sorted by position: {"b":1,"a":2} gives positions 1 and 7, so b comes
  // before a. The search includes both quotes and the colon, so a space before the colon would
  // hide a key. It takes the first match, which is only right while no nested object repeats a
  // top-level key.
  std::vector<std::pair<std::size_t, std::string>> found;
  const Json parsed = Json::parse(text);
  for (const auto& [key, value] : parsed.items()) found.emplace_back(text.find("\"" + key + "\":"), key);
  std::sort(found.begin(), found.end());
  std::vector<std::string> keys;
  for (auto& [at, key] : found) keys.push_back(key);
  return keys;
}

// Sends six chunks, then walks one table of expectations twice: first against the requests, then
// against what the service stored.
TEST_F(ChunkUpload, EachChunkIsOnePartNamedByItsTypeAndContentWithItsClaimsSigned) {
  const std::string attempt = "att_chunks_1";
  auto manifests = start_session(attempt);
  ASSERT_TRUE(db::recordings::upsert_manifest_token(*db, attempt, "screen", attempt + "-screen",
                                                    manifests["screen"].get<std::string>(), std::nullopt));
  // The camera manifest has an id but no token, so its chunks must claim manifestId and leave
  // manifestToken out.
  ASSERT_TRUE(
      db::recordings::upsert_manifest_token(*db, attempt, "camera", attempt + "-camera", std::nullopt, std::nullopt));
  ASSERT_TRUE(db::recordings::upsert_manifest_token(*db, attempt, "audio", attempt + "-audio",
                                                    manifests["audio"].get<std::string>(), std::nullopt));
  // One row of the table. A null manifest_id means that the claims carry neither manifest key and
  // that the service stores null.
  struct Expected {
    ChunkRow row;
    std::string bytes, file_name, content_type, claim_type;
    Json manifest_id;
  };
  // The explicit length keeps the leading zero bytes, where a plain literal would end at the first
  // of them. The text stops one byte short of the full "ftyp" mark of an MP4, so the chunk must be
  // sent as WebM.
  const std::string seven_bytes = std::string("\0\0\0\0fty", 7);
  // The index in a file name is padded to six digits and never cut: 7 becomes 000007, while
  // 1234567 keeps its seven digits.
  std::vector<Expected> videos = {
      // A screen chunk is MP4 whatever its bytes say.
      {video(attempt, 7, "screen", kWebm), kWebm, "screen-000007.mp4", "video/mp4", "screen", attempt + "-screen"},
      {video(attempt, 8, "camera", kMp4), kMp4, "video-chunk-000008.mp4", "video/mp4", "camera", attempt + "-camera"},
      {video(attempt, 9, "camera", kWebm), kWebm, "video-chunk-000009.webm", "video/webm", "camera",
       attempt + "-camera"},
      {video(attempt, 10, "camera", seven_bytes), seven_bytes, "video-chunk-000010.webm", "video/webm", "camera",
       attempt + "-camera"},
      // Another type signs the kind and finds no manifest under its own name.
      {video(attempt, 1234567, "video", kMp4), kMp4, "video-chunk-1234567.mp4", "video/mp4", "video", nullptr},
  };
  // Shares index 7 with the screen chunk; the prefix of the file name keeps the two apart in the
  // lookups below.
  auto sound = audio(attempt, 7, kWebm);

  auto with = context(*client);
  std::vector<ChunkRow> rows;
  for (const auto& v : videos) rows.push_back(v.row);
  // All five rows go out in this one call, so the 4 does not limit how many rows are sent.
  EXPECT_EQ(chunk_upload::send_chunks(with, rows, "video", 4), videos.size());
  EXPECT_EQ(chunk_upload::send_chunks(with, {sound}, "audio", 4), 1u);
  // Added only now, because the count expected from the video call above is the size of this list.
  // From here on the list covers the audio chunk too.
  videos.push_back({sound, kWebm, "audio-chunk-000007.webm", "audio/webm", "audio", attempt + "-audio"});

  auto requests = chunk_requests();
  ASSERT_EQ(requests.size(), videos.size());
  for (const auto& expected : videos) {
    const std::string digest = base::sha256_hex(expected.bytes);
    // Requests are matched by file name, so the test does not depend on the order in which they
    // arrived.
    auto sent = std::find_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.body.find(expected.file_name) != std::string::npos; });
    ASSERT_NE(sent, requests.end()) << expected.file_name;
    EXPECT_EQ(sent->status, 201) << expected.file_name << ": " << sent->body;
    // Exactly one part, "file", with the file name and type of the table and the whole file.
    EXPECT_EQ(Json::parse(sent->body), Json::parse(Json::array({{{"name", "file"},
                                                                 {"filename", expected.file_name},
                                                                 {"content_type", expected.content_type},
                                                                 {"size", expected.bytes.size()}}})
                                                       .dump()))
        << expected.file_name;
    EXPECT_TRUE(sent->headers.at("Content-Type").starts_with("multipart/form-data; boundary=")) << expected.file_name;
    EXPECT_EQ(sent->headers.at("Authorization"), headers.at("Authorization"));

    // The claims in the order the service documents, signed with the shared secret, living 90 s.
    const std::string token = sent->headers.at("X-Kivo-Payload");
    // Signing the decoded text again must give the very same token, which checks the header, the
    // payload and the signature in one comparison.
    EXPECT_EQ(service::jwt::sign_claims_text(payload_text(token), config::settings::payload_signing_secret()), token);
    Json claims = Json::parse(payload_text(token));
    // The manifest keys sit between chunkIndex and sessionId. A screen or audio chunk therefore
    // has eleven keys, a camera chunk ten and the "video" chunk nine.
    std::vector<std::string> expected_keys = {"attemptId", "chunkIndex"};
    if (!expected.manifest_id.is_null()) expected_keys.push_back("manifestId");
    if (expected.claim_type != "camera" && !expected.manifest_id.is_null()) expected_keys.push_back("manifestToken");
    for (auto key : {"sessionId", "sha256", "type", "userId", "nonce", "iat", "exp"}) expected_keys.push_back(key);
    EXPECT_EQ(keys_in_order(payload_text(token)), expected_keys) << expected.file_name;
    EXPECT_EQ(claims["attemptId"], attempt);
    EXPECT_EQ(claims["sessionId"], attempt);
    EXPECT_EQ(claims["chunkIndex"], expected.row.chunk_index);
    EXPECT_EQ(claims["type"], expected.claim_type);
    EXPECT_EQ(claims["sha256"], digest);
    EXPECT_EQ(claims["userId"], kStudent);
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 90);
    // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(claims["nonce"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(sent->claims, claims) << "the service verified the token";
  }

  // The service keeps each chunk with its digest and manifest; the rows and manifest counts follow.
  auto kept = stored_chunks();
  ASSERT_EQ(kept.size(), videos.size());
  for (const auto& chunk : kept) {
    auto expected =
        std::find_if(videos.begin(), videos.end(), [&](const auto& e) { return e.file_name == chunk["file_name"]; });
    ASSERT_NE(expected, videos.end()) << chunk.dump();
    EXPECT_EQ(chunk["sha256"], base::sha256_hex(expected->bytes));
    EXPECT_EQ(chunk["manifest_id"], expected->manifest_id);
  }
  // Five, not six: the audio chunk has its row in a table of its own.
  EXPECT_EQ(db.integer("SELECT count(*) FROM video_chunks WHERE uploaded = 1 AND uploaded_at > 0"), 5);
  // Camera counts chunks 8, 9 and 10. The "video" chunk was taken as well but has no manifest, so
  // it raises no count.
  EXPECT_EQ(db.rows("SELECT type, received FROM manifest_tokens ORDER BY type"),
            (std::vector<std::string>{"audio|1", "camera|3", "screen|1"}));
  EXPECT_GT(background::status::LAST_SENT_AT.load(), 0);
}

TEST_F(ChunkUpload, EveryKindOfFailureCostsOneTryAndALostFileEndsTheRow) {
  const std::string attempt = "att_chunks_2";
  // One way for a send to go wrong. The fault acts in the service and "before" acts on the file or
  // row; a case uses one of them and leaves the other empty.
  struct Case {
    const char* name;
    std::optional<devservice::FaultSpec> fault;
    std::function<void(const ChunkRow&)> before;
    std::string log;        // the failure line's cause; empty: the upload succeeds
    std::string row_after;  // uploaded|retry_count|upload_error
    std::size_t requests;   // that reached the service
  };
  // Beside the data directory, not in it; the process id keeps test processes running at the same
  // time off each other's file.
  auto outside = db.dir.path().parent_path() / ("outside-" + std::to_string(::getpid()));
  // Real MP4 bytes, so only the place of the file can be the reason for refusing it.
  base::write_file(outside, kMp4);
  std::vector<Case> cases = {
      {"500", devservice::FaultSpec{.path = kChunkRoute, .status = 500, .times = 1}, nullptr, "HTTP 500",
       "0|1|upload_failed", 1},
      {"413", devservice::FaultSpec{.path = kChunkRoute, .status = 413, .times = 1}, nullptr, "HTTP 413",
       "0|1|upload_failed", 1},
      {"dropped connection", devservice::FaultSpec{.path = kChunkRoute, .drop = true, .times = 1}, nullptr, "",
       "0|1|upload_failed", 1},
      {"file deleted", std::nullopt, [](const ChunkRow& row) { fs::remove(*row.file_path); },
       "file missing (already uploaded or lost): ", "0|99|file_missing", 0},
      {"file deleted after another pass uploaded it", std::nullopt,
       [&](const ChunkRow& row) {
         // Stands for another pass finishing between the picking of the row and its sending: the
         // row handed to send_chunks still says not uploaded. It counts as sent although no
         // request goes out, and no try is charged.
         fs::remove(*row.file_path);
         db.exec("UPDATE video_chunks SET uploaded = 1 WHERE id = " + std::to_string(row.id));
       },
       "", "1|0|-", 0},
      {"file replaced by a link out of the data directory", std::nullopt,
       [&](const ChunkRow& row) {
         // The recorded path stays the same and still lies inside the data directory; only the
         // link's target is outside. This costs one try, where a missing file ends the row with
         // 99.
         fs::remove(*row.file_path);
         fs::create_symlink(outside, *row.file_path);
       },
       "path outside data directory", "0|1|upload_failed", 0},
  };
  // Gives each case a chunk of its own; after the six cases it is 6, which the last chunk below
  // uses.
  std::int64_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and faults are cleared for each case, so the request count belongs to this case
    // alone and no unused fault reaches the next.
    service.clear_requests();
    service.clear_faults();
    if (c.fault) service.inject_fault(*c.fault);
    auto row = video(attempt, index++, "screen", kMp4);
    // Runs after the row was copied out, so send_chunks works from what was true before the
    // change.
    if (c.before) c.before(row);
    base::LogCapture log;
    // A fresh client: libcurl sends a request again by itself when a reused connection drops it.
    auto fresh = *http::Client::build(chunk_upload::kChunkRequestTimeout);
    auto with = context(fresh);
    const std::uint32_t sent = chunk_upload::send_chunks(with, {row}, "video", 4);
    // The expected count comes from the first field of row_after: "1|0|-" means one sent,
    // "0|1|upload_failed" none.
    EXPECT_EQ(sent, c.row_after.starts_with("1|") ? 1u : 0u);
    EXPECT_EQ(row_state(row.id), c.row_after);
    EXPECT_EQ(chunk_requests().size(), c.requests);
    if (!c.row_after.starts_with("1|")) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.lines()[0].starts_with("[ChunkUpload] video " + std::to_string(row.id) + " failed: "))
          << log.lines()[0];
      EXPECT_NE(log.lines()[0].find(c.log), std::string::npos) << log.lines()[0];
    }
  }
  fs::remove(outside);
  {
    // Neither the lost row nor the uploaded one is picked again.
    auto conn = db.db->reader();
    // Four of the six rows are left: the 500, the 413, the dropped connection and the link, each
    // with one try used.
    auto pending = db::chunk_uploads::query_pending_video(**conn, attempt, 50, true);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), 4u);
  }

  // Taken by the service while the writer is poisoned: counted as sent, the row stays pending for a
  // later pass to send again.
  auto last = video(attempt, index, "screen", kMp4);
  // The row is written first, since the poisoned writer refuses the database work that follows.
  db.poison_writer();
  // Set back to zero so that the check at the end can only be met by this send.
  background::status::LAST_SENT_AT = 0;
  base::LogCapture log;
  auto with = context(*client);
  EXPECT_EQ(chunk_upload::send_chunks(with, {last}, "video", 4), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ChunkUpload] CRITICAL: video " + std::to_string(last.id) +
                                                  " uploaded but DB lock failed: lock poisoned after 3 attempts: "
                                                  "poisoned lock: another task failed inside"});
  // Neither the success nor a failed try could be recorded, so the row looks as if it had never
  // been sent.
  EXPECT_EQ(row_state(last.id), "0|0|-");
  EXPECT_GT(background::status::LAST_SENT_AT.load(), 0);
}

TEST_F(ChunkUpload, FiveRefusalsEndARowAndAStalledAnswerLeavesOneCopy) {
  const std::string attempt = "att_chunks_3";
  auto row = video(attempt, 0, "screen", kMp4);
  // Without a times limit the fault answers every request until clear_faults.
  service.inject_fault({.path = kChunkRoute, .status = 500});
  auto with = context(*client);
  // Asked anew before each pass, so a pass sees the retry count the one before it left.
  auto pending = [&] {
    auto conn = db.db->reader();
    return db::chunk_uploads::query_pending_video(**conn, attempt, 50, true).value();
  };
  // One pass more than the row has tries: the fifth failure brings the count to 5, and the sixth
  // pass finds nothing to send.
  for (int pass = 0; pass < 6; ++pass) chunk_upload::send_chunks(with, pending(), "video", 4);
  EXPECT_EQ(row_state(row.id), "0|5|upload_failed");
  EXPECT_EQ(chunk_requests().size(), 5u) << "five tries in all";
  service.clear_faults();

  // An answer that comes after the client gave up: the chunk arrived, the row counts one try, and the
  // next pass sends it again, which the service takes in place of the first copy.
  auto late = video(attempt, 1, "screen", kWebm);
  service.inject_fault({.path = kChunkRoute, .delay_ms = 1500, .times = 1});
  // Gives up after 200 ms, well before the answer that is held back for 1500 ms.
  auto impatient = *http::Client::build(200ms);
  auto short_context = context(impatient);
  EXPECT_EQ(chunk_upload::send_chunks(short_context, {late}, "video", 4), 0u);
  EXPECT_EQ(row_state(late.id), "0|1|upload_failed");
  // Waits for the first copy to be stored, so that the second send really meets an existing chunk.
  ASSERT_TRUE(testing::eventually([&] { return stored_chunks().size() == 1; }));
  // One, not two: the row with five failures is no longer picked.
  EXPECT_EQ(chunk_upload::send_chunks(with, pending(), "video", 4), 1u);
  // A success sets only the uploaded mark; the count and error of the earlier try stay in the row.
  EXPECT_EQ(row_state(late.id), "1|1|upload_failed");
  auto kept = stored_chunks();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["sha256"], base::sha256_hex(kWebm));
}

TEST_F(ChunkUpload, FlushCommandCountsWhatTheServiceTookAndStatusFollows) {
  const std::string attempt = "att_chunks_4";
  // The flush sends chunks of an attempt the service may not know yet, unlike the worker.
  db.exec("INSERT INTO sync_queue (attempt_id, queue_type, data, timestamp) VALUES ('" + attempt +
          "', 'create_attempt', '{}', 1)");
  // Five chunks against a fault that strikes twice leave three uploaded. The other attempt's chunk
  // must stay out of the flush and out of the counts.
  for (int i = 0; i < 5; ++i) video(attempt, i, "screen", kMp4);
  video("another_attempt", 0, "screen", kMp4);
  service.inject_fault({.path = kChunkRoute, .status = 500, .times = 2});

  auto flushed = call("flush_chunk_uploads", {{"attemptId", attempt}});
  ASSERT_TRUE(flushed.ok) << flushed.text;
  EXPECT_EQ(flushed.text, "3");
  EXPECT_EQ(db.rows("SELECT uploaded, retry_count FROM video_chunks WHERE attempt_id = '" + attempt +
                    "' ORDER BY uploaded, chunk_index")
                .size(),
            5u);
  // Only the number of refused chunks is checked, not which two met the fault.
  EXPECT_EQ(db.integer("SELECT count(*) FROM video_chunks WHERE attempt_id = '" + attempt +
                       "' AND uploaded = 0 AND retry_count = 1"),
            2);
  // A chunk refused once still counts as pending, not as failed.
  EXPECT_EQ(call("get_chunk_upload_status", {{"attemptId", attempt}}).text,
            R"({"video_total":5,"video_uploaded":3,"video_pending":2,"video_failed":0,)"
            R"("audio_total":0,"audio_uploaded":0,"audio_pending":0,"audio_failed":0})");

  // An unstable network still flushes; offline and signed out send nothing.
  network::QUALITY = network::kUnstable;
  // The fault is used up by now, so the two refused chunks go through.
  EXPECT_EQ(call("flush_chunk_uploads", {{"attemptId", attempt}}).text, "2");
  EXPECT_EQ(call("get_chunk_upload_status", {{"attemptId", attempt}}).text,
            R"({"video_total":5,"video_uploaded":5,"video_pending":0,"video_failed":0,)"
            R"("audio_total":0,"audio_uploaded":0,"audio_pending":0,"audio_failed":0})");
  // Gives the next two flushes something to send; without it their zero would prove nothing.
  video(attempt, 5, "screen", kMp4);
  service.clear_requests();
  network::QUALITY = network::kOffline;
  EXPECT_EQ(call("flush_chunk_uploads", {{"attemptId", attempt}}).text, "0");
  // Back online, so that only the missing sign-in can hold back the next flush.
  network::QUALITY = network::kOnline;
  // The same service addresses with a new, empty keychain. The flush is called directly because
  // the command would run with the fixture's signed-in services.
  service::Services signed_out(services->bases(), std::make_shared<platform::fake::MemoryKeychain>());
  EXPECT_EQ(chunk_upload::do_flush_chunk_uploads(&signed_out, *db, attempt, chunk_upload::kFlushLimit, true), 0u);
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_EQ(db.integer("SELECT count(*) FROM video_chunks WHERE uploaded = 0"), 2)
      << "the new chunk and the other attempt's";
}

TEST_F(ChunkUpload, ASubmissionFlushesItsAttemptsChunksAtOnce) {
  auto opened = call("start_assessment", {{"assessmentId", "asm_bio101_midterm"}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string attempt = Json::parse(opened.text).at("attempt_id");
  ASSERT_TRUE(
      call("confirm_attempt_start",
           {{"attemptId", attempt}, {"assessmentId", "asm_bio101_midterm"}, {"declarationMarkdown", "I agree."}})
          .ok);
  // Queued, not yet sent: the flush does not wait for the service to know the attempt.
  ASSERT_GT(db.integer("SELECT count(*) FROM sync_queue WHERE queue_type = 'create_attempt'"), 0);
  auto row = video(attempt, 0, "screen", kMp4);
  // Starts before the submission, so the line the flush logs cannot be missed.
  base::LogCapture log;
  auto submitted = call("submit_assessment", {{"attemptId", attempt}, {"assessmentId", "asm_bio101_midterm"}});
  ASSERT_TRUE(submitted.ok) << submitted.text;
  const std::string done = "[Submit] post-submit flush uploaded 1 chunk(s) for attempt " + attempt;
  // The command may return before the flush is done, so the test waits for its log line before it
  // reads the row and the stored chunk.
  ASSERT_TRUE(testing::eventually([&] { return std::ranges::count(log.lines(), done) == 1; }));
  EXPECT_EQ(row_state(row.id), "1|0|-");
  // A flag left set would make the upload worker skip its rounds.
  EXPECT_FALSE(network::SUBMIT_IN_PROGRESS.load());
  EXPECT_EQ(stored_chunks().size(), 1u);
}

}  // namespace
}  // namespace ovaro
