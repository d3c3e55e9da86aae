// Work left unsent at a sign-out, through the commands the pages call: it waits on this computer while
// another student is signed in (who reads none of it and sends none of it, whatever attempt id it uses),
// and reaches the service once, under its own student, when that student signs in again; also when the
// sign-out was stopped dead half-way, or links were planted where earlier releases kept work.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "chunk_fixture.h"
#include "chunk_upload/flush.h"
#include "db/recordings.h"
#include "db/user_scope.h"
#include "sync_fixture.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using testing::kAssessment;
using testing::SyncFlow;

struct KeptWorkFlow : SyncFlow {
  void sign_in_other() {
    testing::sign_in_student(service, *this, testing::kOtherStudent, "pending@ovaro.test", "Tunde Bello");
  }

  // Every read the pages have of attempts, answers, queues and files answers as if `attempt` never was.
  void expect_nothing_of(const std::string& attempt) {
    const Json null_attempt = nullptr;
    const std::pair<const char*, Json> reads[] = {
        {"get_all_attempts", Json::object()},
        {"get_attempt", {{"attemptId", attempt}}},
        {"get_attempt_by_assessment_id", {{"assessmentId", kAssessment}}},
        {"get_answers_for_attempt", {{"attemptId", attempt}}},
        {"get_unsynced_answers", {{"attemptId", attempt}}},
        {"get_pending_sync_items", {{"attemptId", null_attempt}, {"statuses", Json::array()}}},
        {"get_local_submissions", {{"attemptId", null_attempt}}},
        {"get_attachments_for_attempt", {{"attemptId", attempt}}},
        {"get_pending_attachments", Json::object()},
        {"get_chunks_for_upload", {{"attemptId", attempt}, {"limit", null_attempt}}},
        {"check_unsubmitted_attempts", Json::object()},
        {"list_unsent_work", Json::object()},
    };
    for (const auto& [name, args] : reads) {
      SCOPED_TRACE(name);
      auto read = call(name, args);
      ASSERT_TRUE(read.ok) << read.text;
      auto value = Json::parse(read.text);
      // Some reads answer their list as JSON text.
      if (value.is_string()) value = Json::parse(value.get<std::string>());
      EXPECT_TRUE(value.is_null() || value.empty()) << read.text;
    }
    EXPECT_EQ(Json::parse(call("get_sync_status").text)["pending_count"], 0);
    EXPECT_EQ(attempt_status(attempt)["total"], 0);
  }

  std::size_t requests_naming(const std::string& attempt) {
    std::size_t found = 0;
    for (auto& request : service.requests())
      if (request.path.find(attempt) != std::string::npos || request.body.find(attempt) != std::string::npos) ++found;
    return found;
  }

  // A command of the recording's, which reads and writes files in the data folder the app names.
  Outcome page_call(const std::string& name, Json args) {
    platform::fake::FakeApp page(db.dir.path());
    return testing::call_command_json(*core, page, name, std::move(args));
  }

  // The page's read of a piece finds no file at `path`.
  void expect_no_file(const std::string& path) {
    auto read = page_call("read_chunk_blob", {{"filePath", path}});
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.text.find("No such file or directory"), std::string::npos) << read.text;
  }

  // A camera piece of the attempt, saved and registered as the exam page does: its place and bytes.
  std::pair<std::string, std::string> record_piece(const std::string& attempt) {
    const std::string bytes = "\x1a\x45\xdf\xa3 the first student's camera";
    auto saved = page_call("save_chunk_blob", {{"attemptId", attempt},
                                               {"chunkType", "camera"},
                                               {"chunkIndex", 0},
                                               {"dataBase64", base::base64_encode(bytes)}});
    EXPECT_TRUE(saved.ok) << saved.text;
    const std::string path = Json::parse(saved.text).value("filePath", "");
    auto added = register_piece(attempt, path, bytes);
    EXPECT_TRUE(added.ok) << added.text;
    return {path, bytes};
  }

  // The camera piece at `path` registered under the attempt, as the exam page does once it saved it.
  Outcome register_piece(const std::string& attempt, const std::string& path, const std::string& bytes) {
    return call("add_video_chunk", {{"attemptId", attempt},
                                    {"sessionId", 1},
                                    {"chunkIndex", 0},
                                    {"filePath", path},
                                    {"size", bytes.size()},
                                    {"chunkType", "camera"},
                                    {"sha256", base::sha256_hex(bytes)}});
  }

  // What the service took of the piece and of the attachment (whose bytes the offline exam attached).
  std::size_t pieces_received(const std::string& bytes) {
    std::size_t found = 0;
    for (const auto& request : requests_to(testing::kChunkRoute))
      if (request.status == 201 && request.claims.value("sha256", "") == base::sha256_hex(bytes)) ++found;
    return found;
  }
  std::size_t attachments_received() {
    std::size_t found = 0;
    for (auto& request : service.requests())
      if (request.method == "PUT" && request.path.starts_with("/objects/") && request.body == "%PDF-1.7") ++found;
    return found;
  }
  // Passes of the worker and an upload of the recording, as the sign-in's background work does; the
  // clock moves only while they wait.
  void send_everything(const std::string& attempt) {
    pass();
    pass();
    auto flushed = std::async(std::launch::async, [&] {
      return chunk_upload::do_flush_chunk_uploads(services.get(), *db, attempt, chunk_upload::kFlushLimit, false);
    });
    while (flushed.wait_for(1ms) != std::future_status::ready)
      if (clock->sleepers() > 0) clock->advance(chunk_upload::kGroupSpacing);
    auto sent = flushed.get();
    EXPECT_TRUE(sent) << sent.error();
  }
  void expect_received_once(const std::string& attempt, const std::string& piece) {
    EXPECT_EQ(requests_to("/api/assessment-attempts/" + attempt + "/submit").size(), 1u);
    EXPECT_EQ(attachments_received(), 1u);
    EXPECT_EQ(pieces_received(piece), 1u);
    EXPECT_EQ(Json::parse(call("list_unsent_work").text), Json::array());
  }

  // The first student signs out, the second signs in, looks, passes and signs out, the first comes back.
  void leave_and_come_back(const std::string& attempt) {
    ASSERT_TRUE(call("clear_session").ok);
    sign_in_other();
    expect_nothing_of(attempt);
    pass();
    pass();
    EXPECT_EQ(requests_naming(attempt), 0u);
    EXPECT_TRUE(requests_to("/api/assessment-attempts").empty());
    ASSERT_TRUE(call("clear_session").ok);
    sign_in();
  }
};

TEST_F(KeptWorkFlow, ASubmissionMadeOfflineIsSentOnceAfterTheStudentsNextSignIn) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  auto listed = Json::parse(call("list_unsent_work").text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["attempt_id"], attempt);
  EXPECT_EQ(listed[0]["state"], "submitted");

  leave_and_come_back(attempt);
  pass();
  pass();
  auto submits = requests_to("/api/assessment-attempts/" + attempt + "/submit");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].status, 200);
  EXPECT_EQ(submits[0].claims.at("data").size(), 2u);
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempt-answers/" + attempt + "/resources/upload-url").size(), 1u);
  EXPECT_EQ(Json::parse(call("list_unsent_work").text), Json::array());
}

TEST_F(KeptWorkFlow, AnAttemptLeftInProgressIsResumedWithItsAnswersAndNoSecondAttempt) {
  const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
  ASSERT_TRUE(
      call(
          "save_attempt",
          {{"attempt",
            Json({{"id", attempt}, {"assessment_id", kAssessment}, {"status", "in_progress"}, {"elapsed_time", 754000}})
                .dump()}})
          .ok);
  const std::string stored = call("get_attempt", {{"attemptId", attempt}}).text;
  const std::string answers = call("get_answers_for_attempt", {{"attemptId", attempt}}).text;
  EXPECT_EQ(Json::parse(call("list_unsent_work").text)[0]["state"], "in_progress");

  leave_and_come_back(attempt);
  EXPECT_EQ(call("get_attempt", {{"attemptId", attempt}}).text, stored);
  EXPECT_EQ(call("get_answers_for_attempt", {{"attemptId", attempt}}).text, answers);
  auto reopened = call("start_assessment", {{"assessmentId", kAssessment}});
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_EQ(Json::parse(reopened.text).at("attempt_id"), attempt);
  EXPECT_EQ(Json::parse(call("get_all_attempts").text).size(), 1u);
  pass();
  pass();
  EXPECT_EQ(requests_to("/api/assessment-attempts").size(), 1u);
  EXPECT_EQ(requests_to("/api/assessment-attempts/" + attempt + "/submit").size(), 0u);
}

// Whether the request carries `text`, as it is or inside its signed payload.
bool carries(const devservice::RecordedRequest& request, const std::string& text) {
  return request.body.find(text) != std::string::npos || request.claims.dump().find(text) != std::string::npos;
}

// The page and the recorders of the student who left, still at work after the sign-out: what they write is
// that student's. The next student sees none of it and sends none of it; it waits, kept, for its own student.
TEST_F(KeptWorkFlow, WhatIsWrittenAfterASignOutIsTheLeavingStudentsAlone) {
  const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
  ASSERT_TRUE(call("clear_session").ok);
  const std::string late = "an answer saved after the sign-out";
  EXPECT_TRUE(call("save_answer", {{"attemptId", attempt}, {"questionId", "q_mid_2"}, {"answerText", late}}).ok);
  EXPECT_TRUE(
      call("save_attempt",
           {{"attempt", Json({{"id", attempt}, {"assessment_id", kAssessment}, {"status", "in_progress"}}).dump()}})
          .ok);
  EXPECT_TRUE(
      call("save_cached_data", {{"cacheKey", "student_profile"}, {"data", R"({"phone":"+234 801 000 1111"})"}}).ok);
  const auto [piece_path, piece] = record_piece(attempt);

  network::QUALITY = network::kOnline;
  const auto before_other = service.requests().size();
  sign_in_other();
  expect_nothing_of(attempt);
  EXPECT_EQ(Json::parse(call("get_cached_data", {{"cacheKey", "student_profile"}}).text), nullptr);
  expect_no_file(piece_path);
  send_everything(attempt);
  const auto requests = service.requests();
  for (auto it = requests.begin() + static_cast<std::ptrdiff_t>(before_other); it != requests.end(); ++it) {
    EXPECT_EQ(it->path.find(attempt), std::string::npos) << it->method << " " << it->path;
    EXPECT_FALSE(carries(*it, late)) << it->method << " " << it->path;
  }
  EXPECT_EQ(pieces_received(piece), 0u);

  ASSERT_TRUE(call("clear_session").ok);
  sign_in();
  auto answers = Json::parse(call("get_answers_for_attempt", {{"attemptId", attempt}}).text);
  EXPECT_NE(answers.dump().find(late), std::string::npos) << answers.dump();
  const std::string own_token =
      "Bearer " + Json::parse(testing::inner_text(call("get_session")))["tokens"]["accessToken"].get<std::string>();
  send_everything(attempt);
  std::size_t carried = 0;
  for (const auto& request : service.requests()) {
    if (!carries(request, late)) continue;
    ++carried;
    EXPECT_EQ(request.headers.at("Authorization"), own_token) << request.path;
  }
  EXPECT_GE(carried, 1u) << "the late answer reached the service under its own student";
  EXPECT_EQ(pieces_received(piece), 1u);
}

// A page reads back a piece it has just saved, before its row is added, whether a student is signed in or not. A
// piece saved under one sign-in (the time after a sign-out is one too) and never registered is no piece of whoever
// signs in next, even the same student: only a row of theirs makes it theirs.
TEST_F(KeptWorkFlow, APieceIsReadBackBeforeItsRowOnlyUnderTheSignInThatSavedIt) {
  const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
  auto save = [&](int index, const std::string& bytes) {
    auto saved = page_call("save_chunk_blob", {{"attemptId", attempt},
                                               {"chunkType", "camera"},
                                               {"chunkIndex", index},
                                               {"dataBase64", base::base64_encode(bytes)}});
    EXPECT_TRUE(saved.ok) << saved.text;
    return Json::parse(saved.text).value("filePath", "");
  };
  auto read = [&](const std::string& path) {
    auto answered = page_call("read_chunk_blob", {{"filePath", path}});
    return answered.ok ? base::base64_decode(Json::parse(answered.text).get<std::string>()).value_or("<not Base64>")
                       : "refused: " + answered.text;
  };

  const std::string signed_in = save(0, "saved while signed in");
  EXPECT_EQ(read(signed_in), "saved while signed in");
  ASSERT_TRUE(call("clear_session").ok);
  const std::string signed_out = save(1, "saved while signed out");
  EXPECT_EQ(read(signed_out), "saved while signed out");

  sign_in();
  EXPECT_EQ(read(signed_out), "refused: read " + signed_out + ": " + std::string(db::recordings::kNotTheStudents));
  ASSERT_TRUE(call("add_video_chunk", {{"attemptId", attempt},
                                       {"sessionId", 1},
                                       {"chunkIndex", 1},
                                       {"filePath", signed_out},
                                       {"size", 22},
                                       {"chunkType", "camera"}})
                  .ok);
  EXPECT_EQ(read(signed_out), "saved while signed out");
}

namespace fs = std::filesystem;

// The files below `root` that hold `bytes`, the database's own included.
std::vector<std::string> files_holding(const fs::path& root, const std::string& bytes) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    if (base::read_file(it->path()).value_or("").find(bytes) != std::string::npos)
      found.push_back(it->path().lexically_relative(root).string());
  }
  return found;
}

TEST_F(KeptWorkFlow, AnotherStudentUsingTheAttemptIdGetsNoneOfItsFiles) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  const auto [piece_path, piece] = record_piece(attempt);
  ASSERT_TRUE(call("clear_session").ok);
  sign_in_other();
  // The second student's page saves an attempt of that id, in progress, and would register the first piece's
  // place as its own: the attempt is kept for the first student, so no row of the second's may name its pieces.
  ASSERT_TRUE(
      call("save_attempt",
           {{"attempt", Json({{"id", attempt}, {"assessment_id", kAssessment}, {"status", "in_progress"}}).dump()}})
          .ok);
  auto added = register_piece(attempt, piece_path, piece);
  EXPECT_FALSE(added.ok);
  EXPECT_EQ(added.text, "add_video_chunk: " + std::string(db::recordings::kNotTheStudentsAttempt));
  expect_no_file(piece_path);
  // Its own sign-out and sign-in again give it nothing of the first student's either.
  ASSERT_TRUE(call("clear_session").ok);
  sign_in_other();
  expect_no_file(piece_path);
  send_everything(attempt);
  EXPECT_EQ(files_holding(db.dir.path(), piece), std::vector<std::string>{});
  EXPECT_EQ(files_holding(db.dir.path(), "%PDF-1.7"), std::vector<std::string>{});
  EXPECT_EQ(pieces_received(piece), 0u);
  EXPECT_EQ(attachments_received(), 0u);

  ASSERT_TRUE(call("clear_session").ok);
  sign_in();
  send_everything(attempt);
  expect_received_once(attempt, piece);
}

TEST_F(KeptWorkFlow, ALinkPlantedWhereEarlierReleasesKeptWorkLeadsNowhere) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  const auto [piece_path, piece] = record_piece(attempt);
  testing::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "outside";
  const fs::path decoy = outside / "chunks" / attempt / "camera" / "camera_000000.webm";
  fs::create_directories(decoy.parent_path());
  std::ofstream(decoy) << "not the student's";
  fs::create_directory_symlink(outside, db.dir / "kept_work");

  leave_and_come_back(attempt);
  send_everything(attempt);
  expect_received_once(attempt, piece);
  EXPECT_EQ(base::read_file(decoy).value_or("<gone>"), "not the student's");
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), fs::recursive_directory_iterator()), 4);
}

// The sign-out's work on the database in a child process, which kills itself at the first step whose name
// starts with `prefix`, as if the program were stopped dead there. Answers whether it got there.
// A forked child can inherit a lock that another thread of this process held at the fork and never get
// anywhere: such a child is ended by its alarm and the stop is made again in a new child.
bool sign_out_stopped_at(const fs::path& data_dir, const std::string& prefix) {
  for (int tries = 0; tries < 5; ++tries) {
    const pid_t child = ::fork();
    if (child == 0) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::alarm(120);
      auto db = db::DbState::init(data_dir, db::Key{});
      if (db)
        (void)db::user_scope::db_wipe_per_user(**db, {}, [&](std::string_view step) {
          if (step.starts_with(prefix)) ::raise(SIGKILL);
        });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM))
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  return false;
}

struct StoppedSignOut : KeptWorkFlow, ::testing::WithParamInterface<const char*> {};

TEST_P(StoppedSignOut, TheWorkIsSentOnceAfterARestartAndTheStudentsSignIn) {
  const std::string attempt = take_exam_offline(/*attach=*/true);
  const auto [piece_path, piece] = record_piece(attempt);
  ASSERT_TRUE(sign_out_stopped_at(db.dir.path(), GetParam()));
  // The program starts again on the same folder, and the student signs in.
  auto recovered = db::user_scope::recover_after_stop(*db.db);
  ASSERT_TRUE(recovered) << recovered.error();
  sign_in();
  EXPECT_EQ(base::read_file(piece_path).value_or("<none>"), piece);
  send_everything(attempt);
  expect_received_once(attempt, piece);
}

// Between a file set aside and the commit, just after the commit, and in the middle of the removal of the
// student's folders.
INSTANTIATE_TEST_SUITE_P(KillPoints, StoppedSignOut,
                         ::testing::Values("kept attachments/", "committed wipe tx", "remove chunks"));

}  // namespace
}  // namespace ovaro
