/*
 * Plays the desktop program against the proctoring API: claims are signed into a desktop token
 * that travels as "data" in a JSON body or, for recording chunks, in the X-Kivo-Payload header
 * beside a multipart file. One test follows a session from start through an early end to its real
 * end. The other two run tables of accepted and refused requests, then read the service's state to
 * see that only the accepted ones left a trace. Cases run in order against the same service, so
 * their order is part of what the final checks expect.
 */
#include "base/digest.h"
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

constexpr const char* kProctoring = "/api/proctoring";

class ProctoringTest : public ServiceTest {
 protected:
  httplib::Result post_data(const std::string& path, Json claims) {
    return post_json(std::string(kProctoring) + path, {{"data", desktop_token(std::move(claims))}});
  }
  // Uses the attempt id as the session id, as chunk_claims does too. A failure is only recorded,
  // because a function that returns Json cannot use ASSERT.
  Json start_session(const std::string& attempt) {
    auto reply = post_data("/desktop/sessions/start", {{"examId", kMidterm},
                                                       {"platform", "desktop"},
                                                       {"recordings", {"screen", "camera", "audio"}},
                                                       {"sessionId", attempt},
                                                       {"userId", kStudentId}});
    EXPECT_TRUE(reply && reply->status == 201) << (reply ? reply->body : "no reply");
    return parse_body(reply);
  }
  // A chunk as the program sends it: the claims signed into X-Kivo-Payload, the bytes as the part "file".
  httplib::Result send_chunk(const Json& claims, httplib::MultipartFormDataItems parts, bool with_payload = true) {
    // A copy, so that the payload header of one chunk does not stay in the fixture's headers for
    // later requests.
    auto headers = bearer;
    if (with_payload) headers.emplace("X-Kivo-Payload", desktop_token(claims));
    return client->Post((std::string(kProctoring) + "/desktop/recordings/chunk").c_str(), headers, parts);
  }
};

// The digest is computed from the bytes given here, so the claims fit a chunk only if the same
// bytes are sent as its file.
Json chunk_claims(const std::string& attempt, const std::string& type, std::int64_t index, const std::string& bytes) {
  return {{"attemptId", attempt}, {"chunkIndex", index}, {"sessionId", attempt}, {"sha256", base::sha256_hex(bytes)},
          {"type", type},         {"userId", kStudentId}};
}

// The length is given because the text starts with null bytes: built from a plain literal, the
// string would end at once and be empty. The next constant holds no null byte and needs no length.
const std::string kMp4 = std::string("\0\0\0\x18", 4) + "ftypisom-and-the-rest";
const std::string kWebm = "\x1a\x45\xdf\xa3 webm bytes";

TEST_F(ProctoringTest, SessionEndsOnlyOnceEveryCountedChunkArrived) {
  auto attempt = base::uuid_v4();
  auto started = start_session(attempt);
  EXPECT_EQ(started["sessionId"], attempt);
  for (const auto* type : {"screen", "camera", "audio"}) {
    EXPECT_TRUE(started["manifestTokens"][type].is_string()) << type;
  }
  // Asks for other recordings than the first start did and is still refused: the session id alone
  // decides whether a session exists.
  auto again = post_data("/desktop/sessions/start",
                         {{"platform", "desktop"}, {"recordings", {"screen"}}, {"sessionId", attempt}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  auto manifest = [&](const std::string& type) {
    return Json{{"manifestId", attempt + "-" + type}, {"manifestToken", started["manifestTokens"][type]}};
  };
  auto screen = chunk_claims(attempt, "screen", 0, kMp4);
  // Adds the manifest id and token to the chunk's claims. The later chunks go without them, which
  // shows that both ways are accepted.
  screen.update(manifest("screen"));
  auto sent = send_chunk(screen, {{"file", kMp4, "screen-000000.mp4", "video/mp4"}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 201) << sent->body;

  // Camera was started but is left out here, so no camera chunks are waited for.
  Json recordings = {{"screen", manifest("screen")}, {"audio", manifest("audio")}};
  recordings["screen"]["totalChunks"] = 2;
  recordings["audio"]["totalChunks"] = 1;
  // Captures recordings by reference, so each call signs their current content; the forged token
  // set near the end of the test relies on this.
  auto end = [&] {
    return post_data("/desktop/sessions/" + attempt + "/end",
                     {{"endedAt", "2026-12-13T15:00:00+00:00"}, {"recordings", recordings}});
  };
  auto first_end = end();
  ASSERT_TRUE(first_end);
  ASSERT_EQ(first_end->status, 200) << first_end->body;
  // Screen promised 2 chunks and sent index 0, so 1 is missing; audio promised 1 and sent none, so
  // 0 is missing. The status is still 200, and the session stays open for the uploads that follow.
  EXPECT_EQ(parse_body(first_end)["missingChunks"], (Json{{"screen", {1}}, {"audio", {0}}}));

  auto more = chunk_claims(attempt, "screen", 1, kMp4);
  ASSERT_EQ(send_chunk(more, {{"file", kMp4, "screen-000001.mp4", "video/mp4"}})->status, 201);
  ASSERT_EQ(
      send_chunk(chunk_claims(attempt, "audio", 0, kWebm), {{"file", kWebm, "audio-chunk-000000.webm", "audio/webm"}})
          ->status,
      201);
  auto second_end = end();
  ASSERT_TRUE(second_end);
  EXPECT_EQ(second_end->status, 200);
  // The same request as before now finds both recordings complete, which closes the session; the
  // third call then meets an ended session and gets 409.
  EXPECT_FALSE(parse_body(second_end).contains("missingChunks"));
  auto third_end = end();
  ASSERT_TRUE(third_end);
  EXPECT_EQ(third_end->status, 409);
  // Empty claims are enough to reach the session lookup, since both endedAt and recordings may be
  // left out.
  auto unknown = post_data("/desktop/sessions/no-such-session/end", Json::object());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // The session has already ended, yet the answer is 400 and not 409, because manifest tokens are
  // checked before the session is looked up.
  recordings["screen"]["manifestToken"] = "mt_forged";
  auto forged = end();
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 400);
}

TEST_F(ProctoringTest, ChunkUploadChecksTheFormAndTheSignedDescription) {
  auto attempt = base::uuid_v4();
  auto claims = chunk_claims(attempt, "camera", 7, kMp4);
  auto webm_claims = chunk_claims(attempt, "camera", 7, kWebm);
  // Returns the valid claims with one of them changed, so a refusal can have only that one cause.
  auto with = [&](const char* key, Json value) {
    auto changed = claims;
    changed[key] = std::move(value);
    return changed;
  };
  httplib::MultipartFormDataItems good = {{"file", kMp4, "video-chunk-000007.mp4", "video/mp4"}};
  // A null code means the reply's code is not compared, as for the accepted uploads. The payload
  // header is sent unless a case turns it off.
  struct Case {
    const char* name;
    Json claims;
    httplib::MultipartFormDataItems parts;
    int status;
    const char* code;
    bool with_payload = true;
  };
  // The two accepted uploads come first and share session, type and index 7, so the second takes
  // the place of the first. The cases after them are all refused and must leave that second chunk
  // as it is.
  std::vector<Case> cases = {
      {"camera MP4 as the program sends it", claims, good, 201, nullptr},
      {"camera WebM", webm_claims, {{"file", kWebm, "video-chunk-000007.webm", "video/webm"}}, 201, nullptr},
      {"part under another name",
       claims,
       {{"chunk", kMp4, "video-chunk-000007.mp4", "video/mp4"}},
       400,
       "INVALID_CHUNK"},
      {"a second part", claims, {good[0], {"note", "x", "", ""}}, 400, "INVALID_CHUNK"},
      {"no X-Kivo-Payload", claims, good, 400, "INVALID_TOKEN", false},
      {"digest of other bytes", with("sha256", base::sha256_hex("other")), good, 400, "DIGEST_MISMATCH"},
      {"index not padded", claims, {{"file", kMp4, "video-chunk-7.mp4", "video/mp4"}}, 400, "INVALID_FILE_NAME"},
      {"WebM sent as MP4",
       webm_claims,
       {{"file", kWebm, "video-chunk-000007.mp4", "video/mp4"}},
       400,
       "INVALID_FILE_NAME"},
      {"wrong content type",
       claims,
       {{"file", kMp4, "video-chunk-000007.mp4", "video/webm"}},
       400,
       "INVALID_FILE_NAME"},
      {"session is not the attempt", with("sessionId", "other"), good, 400, "INVALID_TOKEN"},
      {"negative index", with("chunkIndex", -1), good, 400, "INVALID_TOKEN"},
      {"unknown type", with("type", "microphone"), good, 400, "INVALID_TOKEN"},
      {"forged manifest token", with("manifestToken", "mt_forged"), good, 400, "INVALID_MANIFEST"},
      {"another student's user id", with("userId", kOtherStudentId), good, 403, "USER_MISMATCH"},
      {"empty file",
       chunk_claims(attempt, "camera", 7, ""),
       {{"file", "", "video-chunk-000007.webm", "video/webm"}},
       400,
       "INVALID_CHUNK"},
  };
  for (const auto& c : cases) {
    auto reply = send_chunk(c.claims, c.parts, c.with_payload);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.code) {
      EXPECT_EQ(parse_body(reply)["code"], c.code) << c.name;
    }
  }
  auto chunks = service.state()["chunks"];
  ASSERT_EQ(chunks.size(), 1u) << "a chunk sent again replaces the first copy";
  // The .webm name shows that the later of the two copies was kept and that none of the refused
  // .mp4 uploads overwrote it.
  EXPECT_EQ(chunks[0]["file_name"], "video-chunk-000007.webm");

  // The claims of the X-Kivo-Payload token are in the request log.
  auto logged = service.requests();
  EXPECT_EQ(logged.front().claims["chunkIndex"], 7);
  EXPECT_EQ(logged.front().headers.count("X-Kivo-Payload"), 1u);
}

TEST_F(ProctoringTest, ReportsAreTakenWhenTheirClaimsHaveTheirShape) {
  auto attempt = base::uuid_v4();
  Json event = {
      {"data", Json::object()}, {"detail", "Window lost focus"}, {"timestamp", 1797171038000}, {"type", "focus_lost"}};
  // The two hmac texts are mere filler of 64 characters; the route asks only that they be strings.
  Json snapshot = {{"bleSummary", nullptr}, {"hmac", std::string(64, 'a')}, {"prevHmac", std::string(64, '0')},
                   {"sequence", 0},         {"timestamp", 1797171038000},   {"wifiNetworks", Json::array()}};
  // Kept in a variable because the stored report is compared with it at the end.
  Json coords = {{"accuracy", 20.5}, {"latitude", 6.5}, {"longitude", 3.4}};
  struct Case {
    const char* name;
    const char* path;
    Json claims;
    int status;
  };
  // The four accepted reports lead the table, which fixes their places in the stored list. Each
  // case after them spoils one claim, such as a null attemptId or a latitude of 95, and keeps the
  // rest valid.
  std::vector<Case> cases = {
      {"activity", "/desktop/activity", {{"attemptId", attempt}, {"events", {event}}, {"examId", kMidterm}}, 200},
      {"snapshots",
       "/desktop/environment-snapshot",
       {{"attemptId", attempt}, {"examId", nullptr}, {"snapshots", {snapshot}}},
       200},
      {"baseline photo", "/desktop/baseline-photo", {{"attemptId", attempt}, {"photoBase64", "/9j/4AAQ"}}, 200},
      {"location",
       "/desktop/location",
       {{"attemptId", attempt}, {"coords", coords}, {"timestamp", 1797171038000}, {"vpn_detected", true}},
       200},
      {"activity without attempt", "/desktop/activity", {{"attemptId", nullptr}, {"events", Json::array()}}, 400},
      {"event without type", "/desktop/activity", {{"attemptId", attempt}, {"events", {{{"timestamp", 1}}}}}, 400},
      {"snapshot without hmac",
       "/desktop/environment-snapshot",
       {{"attemptId", attempt}, {"snapshots", {{{"sequence", 1}}}}},
       400},
      {"photo not Base64", "/desktop/baseline-photo", {{"attemptId", attempt}, {"photoBase64", "not base64!"}}, 400},
      {"latitude out of range",
       "/desktop/location",
       {{"attemptId", attempt}, {"coords", {{"accuracy", 1}, {"latitude", 95}, {"longitude", 0}}}},
       400},
      {"vpn flag as text",
       "/desktop/location",
       {{"attemptId", attempt}, {"coords", coords}, {"vpn_detected", "yes"}},
       400},
      {"another student's user id",
       "/desktop/activity",
       {{"attemptId", attempt}, {"events", Json::array()}, {"userId", kOtherStudentId}},
       403},
  };
  for (const auto& c : cases) {
    auto reply = post_data(c.path, c.claims);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
  }
  auto reports = service.state()["reports"];
  // Four of the eleven cases are accepted, and a refused report must not be stored. Reports keep
  // the order of arrival, so index 0 is the activity and index 3 the location.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0]["kind"], "activity");
  EXPECT_EQ(reports[3]["claims"]["coords"], coords);

  // These claims would pass the activity check, an empty event list included, so the 401 comes
  // from the token itself and not from its content.
  auto expired = post_json(std::string(kProctoring) + "/desktop/activity",
                           {{"data", desktop_token({{"attemptId", attempt}, {"events", Json::array()}}, 91)}});
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
}

}  // namespace
}  // namespace ovaro::devservice::testing
