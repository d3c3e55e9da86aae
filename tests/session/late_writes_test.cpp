// Writes for a student that meet a sign-out: the saves the student's page and recorders make while it runs,
// and every kind of write that lands after it (a retaken set-up photo, proctoring events, a permission
// state). Each save that was answered ok is the student's: kept through another student's sign-in, who reads
// none of it, and back byte for byte when its student signs in again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/log.h"
#include "sync_fixture.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;

struct LateWrites : testing::SyncFlow {
  // A call the exam page makes: the recording's commands read and write files in the folder the app names.
  testing::Outcome page_call(const std::string& name, Json args) {
    platform::fake::FakeApp page(db.dir.path());
    return testing::call_command_json(*core, page, name, std::move(args));
  }

  // A camera piece saved and registered as the exam page does; its place once both were answered ok.
  std::optional<std::string> record_piece(const std::string& attempt, int index, const std::string& bytes) {
    auto saved = page_call("save_chunk_blob", {{"attemptId", attempt},
                                               {"chunkType", "camera"},
                                               {"chunkIndex", index},
                                               {"dataBase64", base::base64_encode(bytes)}});
    if (!saved.ok) return std::nullopt;
    const std::string path = Json::parse(saved.text).value("filePath", "");
    auto added = call("add_video_chunk", {{"attemptId", attempt},
                                          {"sessionId", 1},
                                          {"chunkIndex", index},
                                          {"filePath", path},
                                          {"size", bytes.size()},
                                          {"chunkType", "camera"},
                                          {"sha256", base::sha256_hex(bytes)}});
    if (!added.ok) return std::nullopt;
    return path;
  }

  bool attach(const std::string& attempt, const std::string& question, const std::string& bytes) {
    return call("save_attachment", {{"questionId", question},
                                    {"attemptId", attempt},
                                    {"fileBase64", base::base64_encode(bytes)},
                                    {"fileHash", base::sha256_hex(bytes)},
                                    {"metadata", R"({"fileName":"notes.pdf"})"}})
        .ok;
  }
  std::optional<std::string> attachment_bytes(const std::string& attempt, const std::string& question) {
    auto row = call("get_attachment", {{"questionId", question}, {"attemptId", attempt}});
    if (!row.ok) return std::nullopt;
    auto value = Json::parse(row.text);
    if (!value.is_object() || !value.contains("fileBase64")) return std::nullopt;
    auto bytes = base::base64_decode(value["fileBase64"].get<std::string>());
    return bytes ? std::optional(*bytes) : std::nullopt;
  }

  bool take_photo(const std::string& attempt, const std::string& bytes, const std::string& calibration) {
    return call("save_baseline_photo",
                {{"attemptId", attempt}, {"photoBase64", base::base64_encode(bytes)}, {"calibrationJson", calibration}})
        .ok;
  }
  std::string photo(const std::string& attempt) {
    return base::read_file(db.dir.path() / "baseline_photos" / (attempt + ".jpg")).value_or("(none)");
  }
  Json calibration(const std::string& attempt) {
    auto read = call("get_baseline_calibration", {{"attemptId", attempt}});
    EXPECT_TRUE(read.ok) << read.text;
    return Json::parse(read.text);
  }

  void sign_in_other() {
    testing::sign_in_student(service, *this, testing::kOtherStudent, "pending@ovaro.test", "Tunde Bello");
  }
};

std::string bytes_of(std::string_view what, int n, std::size_t size = 64) {
  std::string bytes = std::string(what) + " " + std::to_string(n) + " ";
  while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

// The page goes on saving pieces, attachments and set-up photos while the student's sign-out keeps their
// recording, from several moments of it on: whatever save was answered ok comes back after another
// student's sign-in and sign-out.
TEST_F(LateWrites, SavesRacingASignOutComeBackByteForByte) {
  const std::string attempt = take_exam_offline(/*attach=*/false, /*submit=*/false);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(record_piece(attempt, i, bytes_of("kept piece", i, 1 << 20)));

  std::map<std::string, std::string> pieces;       // place → bytes, answered ok
  std::map<std::string, std::string> attachments;  // question → bytes, answered ok
  std::optional<std::pair<std::string, std::string>> last_photo;
  std::atomic<int> next{100};
  for (auto into_the_sign_out : {0ms, 5ms, 20ms, 40ms, 80ms}) {
    SCOPED_TRACE(std::to_string(into_the_sign_out.count()) + " ms into the sign-out");
    // Each kind of save on a thread of its own, as the page's recorders and its queues make them: one of
    // them may wait for the database while another writes its file.
    std::atomic<bool> signed_out{false};
    auto until_after_the_sign_out = [&](auto save) {
      for (int after = 0; after < 2;) {
        if (signed_out) ++after;
        save(next++);
      }
    };
    std::mutex saved;
    auto signing_out = testing::send_command_json(*core, app, "clear_session", Json::object());
    std::this_thread::sleep_for(into_the_sign_out);
    auto piece_saver = [&] {
      until_after_the_sign_out([&](int n) {
        auto place = record_piece(attempt, n, bytes_of("racing piece", n));
        std::lock_guard held(saved);
        if (place) pieces[*place] = bytes_of("racing piece", n);
      });
    };
    std::jthread camera(piece_saver);
    std::jthread second_camera(piece_saver);
    std::jthread files([&] {
      until_after_the_sign_out([&](int n) {
        const std::string question = "q_racing_" + std::to_string(n);
        if (!attach(attempt, question, bytes_of("racing file", n))) return;
        std::lock_guard held(saved);
        attachments[question] = bytes_of("racing file", n);
      });
    });
    std::jthread set_up([&] {
      until_after_the_sign_out([&](int n) {
        const std::string calibrated = Json{{"round", n}}.dump();
        if (!take_photo(attempt, bytes_of("racing photo", n), calibrated)) return;
        std::lock_guard held(saved);
        last_photo.emplace(bytes_of("racing photo", n), calibrated);
      });
    });
    const auto answered = signing_out.get();
    signed_out = true;
    ASSERT_TRUE(answered.ok) << answered.text;
    for (auto* saver : {&camera, &second_camera, &files, &set_up}) saver->join();
    ASSERT_FALSE(pieces.empty());
    ASSERT_TRUE(last_photo);

    sign_in_other();
    for (const auto& [place, bytes] : pieces) EXPECT_FALSE(page_call("read_chunk_blob", {{"filePath", place}}).ok);
    EXPECT_EQ(db.integer("SELECT count(*) FROM video_chunks"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM attachments"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM baseline_photos"), 0);
    ASSERT_TRUE(call("clear_session").ok);

    sign_in();
    for (const auto& [place, bytes] : pieces) {
      auto read = page_call("read_chunk_blob", {{"filePath", place}});
      ASSERT_TRUE(read.ok) << place << ": " << read.text;
      EXPECT_EQ(base::base64_decode(Json::parse(read.text).get<std::string>()).value_or(""), bytes) << place;
    }
    for (const auto& [question, bytes] : attachments) EXPECT_EQ(attachment_bytes(attempt, question), bytes) << question;
    EXPECT_EQ(photo(attempt), last_photo->first);
    EXPECT_EQ(calibration(attempt), last_photo->second);
    for (const auto& unsent : Json::parse(call("list_unsent_work").text)) EXPECT_EQ(unsent["lost_pieces"], 0);
  }
}

// What lands after the sign-out leaves no mark of unsent work of its own (a retaken photo, proctoring events,
// a permission state): it is its student's all the same, whether they come back after another student or
// straight away, and the newest copy of a row is the one that comes back.
void every_kind_of_late_write_comes_back(LateWrites& t, bool another_between) {
  const std::string attempt = t.take_exam_offline(/*attach=*/false, /*submit=*/false);
  ASSERT_TRUE(t.take_photo(attempt, "the first photo", R"({"yaw":1})"));
  ASSERT_TRUE(t.call("clear_session").ok);

  ASSERT_TRUE(t.take_photo(attempt, "the photo retaken after the sign-out", R"({"yaw":2})"));
  ASSERT_TRUE(t.call("save_activity_event", {{"attemptId", attempt}, {"eventType", "window_blur"}}).ok);
  ASSERT_TRUE(t.call("log_activity_event", {{"attemptId", attempt},
                                            {"examId", testing::kAssessment},
                                            {"eventType", "tab_hidden"},
                                            {"timestamp", 1'765'000'000'000}})
                  .ok);
  ASSERT_TRUE(t.call("save_permission_state", {{"attemptId", attempt}, {"stateJson", R"({"camera":"granted"})"}}).ok);

  base::LogCapture log;
  if (another_between) {
    t.sign_in_other();
    EXPECT_EQ(t.db.integer("SELECT count(*) FROM activity_events"), 0);
    EXPECT_EQ(t.db.integer("SELECT count(*) FROM permission_states"), 0);
    EXPECT_EQ(t.db.integer("SELECT count(*) FROM baseline_photos"), 0);
    ASSERT_TRUE(t.call("clear_session").ok);
  }
  t.sign_in();
  EXPECT_EQ(t.photo(attempt), "the photo retaken after the sign-out");
  EXPECT_EQ(t.calibration(attempt), R"({"yaw":2})");
  auto events = t.call("get_activity_events_for_attempt", {{"attemptId", attempt}}).text;
  EXPECT_NE(events.find("window_blur"), std::string::npos) << events;
  EXPECT_NE(events.find("tab_hidden"), std::string::npos) << events;
  EXPECT_NE(t.call("get_permission_state", {{"attemptId", attempt}}).text.find("granted"), std::string::npos);
  // Nothing of the student stays kept, to be tried again at every sign-in.
  EXPECT_EQ(t.db.integer("SELECT count(*) FROM kept_work"), 0);
  EXPECT_EQ(t.db.integer("SELECT count(*) FROM kept_sealed_files"), 0);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("stays kept"), std::string::npos) << line;
}

TEST_F(LateWrites, EveryKindOfLateWriteComesBackAfterAnotherStudent) {
  every_kind_of_late_write_comes_back(*this, true);
}

TEST_F(LateWrites, EveryKindOfLateWriteComesBackAtTheStudentsOwnSignIn) {
  every_kind_of_late_write_comes_back(*this, false);
}

}  // namespace
}  // namespace ovaro
