#pragma once
// A signed-in student, the local service and chunk rows with their files, for the chunk upload's tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/refresh.h"
#include "base/file.h"
#include "base/time.h"
#include "chunk_upload/upload.h"
#include "core_fixture.h"
#include "demo_student.h"
#include "devservice/service.h"
#include "network/state.h"
#include "service/jwt.h"

namespace ovaro::testing {

namespace fs = std::filesystem;
using base::json::Json;
using db::chunk_uploads::ChunkRow;

inline constexpr const char* kStudent = kDemoStudent;
inline constexpr const char* kChunkRoute = "/api/proctoring/desktop/recordings/chunk";
inline const std::string kMp4 = std::string("\0\0\0\x18", 4) + "ftypisom and the rest of a clip";
inline const std::string kWebm = "\x1a\x45\xdf\xa3 webm bytes";

struct ChunkFixture : ::testing::Test, CoreFixture {
  devservice::Service service;
  std::shared_ptr<service::Services> services;
  std::optional<http::Client> client;
  http::HeaderMap headers;
  std::optional<chunk_upload::claims::JwtClaims> claims;
  std::string proctoring;  // the proctoring base
  base::SystemClock clock;

  void SetUp() override {
    network::QUALITY = network::kOnline;
    network::SUBMIT_IN_PROGRESS = false;
    ASSERT_TRUE(service.start());
    start_core(service.base_url());
    services = core->state().services();
    client = *http::Client::build(chunk_upload::kChunkRequestTimeout);
    proctoring = services->bases().proctoring;
    sign_in();
  }
  void TearDown() override { network::QUALITY = network::kOnline; }

  void sign_in() {
    sign_in_demo_student(service, *this);
    headers = *auth::auth_headers_for_request(*services);
    claims = chunk_upload::claims::extract_jwt_claims(headers);
  }

  chunk_upload::UploadContext context(http::Client& with) { return {with, proctoring, headers, claims, *db, clock}; }

  std::string write_chunk(const std::string& attempt, const std::string& type, const std::string& name,
                          const std::string& bytes) {
    auto folder = db.dir.path() / "chunks" / attempt / type;
    fs::create_directories(folder);
    EXPECT_TRUE(base::write_file(folder / name, bytes));
    return (folder / name).string();
  }
  ChunkRow video(const std::string& attempt, std::int64_t index, const std::string& type, const std::string& bytes) {
    auto path = write_chunk(attempt, type, "c" + std::to_string(index), bytes);
    db.exec(
        "INSERT INTO video_chunks (attempt_id, session_id, chunk_index, file_path, size, chunk_type, created_at) "
        "VALUES ('" +
        attempt + "', 0, " + std::to_string(index) + ", '" + path + "', 1, '" + type + "', " + std::to_string(index) +
        ")");
    return ChunkRow{attempt, type, path, db.integer("SELECT max(id) FROM video_chunks"), index};
  }
  ChunkRow audio(const std::string& attempt, std::int64_t index, const std::string& bytes) {
    auto path = write_chunk(attempt, "audio", "a" + std::to_string(index), bytes);
    db.exec("INSERT INTO audio_chunks (attempt_id, session_id, chunk_index, file_path, size, created_at) VALUES ('" +
            attempt + "', 0, " + std::to_string(index) + ", '" + path + "', 1, " + std::to_string(index) + ")");
    return ChunkRow{attempt, "audio", path, db.integer("SELECT max(id) FROM audio_chunks"), index};
  }
  std::string row_state(std::int64_t id, const std::string& table = "video_chunks") {
    return db.scalar("SELECT uploaded || '|' || retry_count || '|' || coalesce(upload_error, '-') FROM " + table +
                     " WHERE id = " + std::to_string(id));
  }
  std::vector<devservice::RecordedRequest> chunk_requests() {
    std::vector<devservice::RecordedRequest> found;
    for (auto& request : service.requests())
      if (request.path == kChunkRoute) found.push_back(request);
    return found;
  }
  Json stored_chunks() { return service.state()["chunks"]; }
  // The manifests the service hands out when the attempt's proctoring session starts.
  Json start_session(const std::string& attempt) {
    auto token = service::jwt::sign_desktop_payload({{"examId", "asm_bio101_midterm"},
                                                     {"platform", "desktop"},
                                                     {"recordings", {"screen", "camera", "audio"}},
                                                     {"sessionId", attempt},
                                                     {"userId", kStudent}});
    auto reply =
        http::post_json(*client, proctoring + "/desktop/sessions/start", headers, Json{{"data", *token}}.dump());
    EXPECT_TRUE(reply) << reply.error();
    return Json::parse(reply.value_or("{}"))["manifestTokens"];
  }
};

}  // namespace ovaro::testing
