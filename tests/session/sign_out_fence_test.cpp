// A sign-out in the middle of what the background workers do for a student, with every worker that acts
// for the student running on the core's own connection to the service, as the program runs them: what
// the service answers for the student who left reaches neither the next student nor the pages, nothing
// more leaves under the token of the one who left, and work caught in flight is sent once at that
// student's return, without a restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "chunk_upload/worker.h"
#include "db/cache.h"
#include "prefetch/worker.h"
#include "sse/worker.h"
#include "sync_fixture.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using base::json::Json;
using devservice::FaultSpec;
using devservice::RecordedRequest;
using testing::eventually;

constexpr const char* kGradesPath = "/api/grades/student";
constexpr const char* kCreatePath = "/api/assessment-attempts";

// What the first student has and the second has not: a graded lab with feedback and an instructor's
// comment on it, given by the test, and a course the second is not enrolled in with its assessments.
constexpr const char* kLabGrade = "grd_enzyme_lab";
constexpr const char* kLabTitle = "Enzyme Kinetics Lab";
constexpr const char* kLabFeedback = "Your Lineweaver-Burk plot is drawn upside down.";
constexpr const char* kLabComment = "Come and see me about the enzyme lab.";
constexpr std::array kFirstStudentsOwn = {
    kLabGrade, kLabTitle, kLabFeedback, kLabComment, "crs_cs102", "CS102", "asm_cs102_assignment1", "asm_cs102_quiz2"};

struct SignOutFence : testing::SyncFlow {
  // The workers' own database handles, one each as the set-up opens them.
  std::array<std::shared_ptr<db::DbState>, 3> handles;
  // Last, so that the workers are stopped and joined before anything they use goes.
  std::vector<std::jthread> workers;

  // Every worker that acts for the signed-in student, on the core's Services: the commands and the
  // workers share one sign-in and one fence, as in the program. (The fixture's own services, on a manual
  // clock, are not used here.)
  void start_workers() {
    for (auto& handle : handles) {
      auto opened = db::DbState::init(db.dir.path(), db::Key{});
      ASSERT_TRUE(opened) << opened.error();
      handle = std::move(*opened);
    }
    const auto& shared = core->state().services();
    workers.push_back(prefetch::start_prefetch_worker(app, shared, handles[0]));
    workers.push_back(sync::start_sync_worker(app, shared, handles[1]));
    workers.push_back(chunk_upload::start_chunk_upload_worker(shared, handles[2]));
    workers.push_back(sse::start_sse_worker(shared));
  }

  // The service's test controls, on its own port.
  void admin(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", service.port());
    auto reply = client.Post(path, body.dump(), "application/json");
    ASSERT_TRUE(reply && reply->status / 100 == 2) << path << ": " << (reply ? reply->body : "no reply");
  }

  void give_first_student_a_graded_lab() {
    admin("/__admin/grades", {{"id", kLabGrade},
                              {"user_id", testing::kDemoStudent},
                              {"assessment_title", kLabTitle},
                              {"course_id", "crs_bio101"},
                              {"score", 7},
                              {"total_marks", 10},
                              {"is_graded", true},
                              {"has_grading", true},
                              {"graded_at", "now"},
                              {"feedback", kLabFeedback}});
    admin("/__admin/grade-comments", {{"grade_id", kLabGrade}, {"body", kLabComment}});
  }

  static std::string bearer_of(const RecordedRequest& request) {
    auto found = request.headers.find("Authorization");
    return found == request.headers.end() ? "" : found->second;
  }

  // The first request to `path` that `wanted` accepts, once it has arrived.
  template <class Wanted>
  std::optional<RecordedRequest> arrived(const std::string& method, const std::string& path, Wanted wanted) {
    for (auto& request : service.requests())
      if (request.method == method && request.path == path && wanted(request)) return request;
    return std::nullopt;
  }
  std::optional<RecordedRequest> arrived(const std::string& method, const std::string& path) {
    return arrived(method, path, [](const RecordedRequest&) { return true; });
  }

  static void expect_nothing_of_the_first_student(const std::string& text, const std::string& where) {
    for (const char* own : kFirstStudentsOwn)
      EXPECT_EQ(text.find(own), std::string::npos) << where << " holds \"" << own << "\": " << text.substr(0, 400);
  }

  // Every entry of the data cache as the pages read it (the core's own entries straight from the table),
  // and the assessments, attempts and submissions the pages list.
  void expect_the_pages_read_nothing_of_the_first_student() {
    const auto keys = db.rows("SELECT cache_key FROM data_cache");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "courses"), keys.end()) << "the next student's courses are stored";
    for (const auto& key : keys) {
      if (db::cache::is_core_key(key)) {
        expect_nothing_of_the_first_student(db.scalar("SELECT data FROM data_cache WHERE cache_key = '" + key + "'"),
                                            key);
        continue;
      }
      auto entry = call("get_cached_data", {{"cacheKey", key}});
      ASSERT_TRUE(entry.ok) << key << ": " << entry.text;
      expect_nothing_of_the_first_student(entry.text, key);
    }
    const Json everyone = {{"attemptId", nullptr}};
    for (const auto& [read, args] : {std::pair{"get_local_assessments", Json::object()},
                                     {"get_all_attempts", Json::object()},
                                     {"get_local_submissions", everyone}}) {
      auto answered = call(read, args);
      ASSERT_TRUE(answered.ok) << read << ": " << answered.text;
      expect_nothing_of_the_first_student(answered.text, read);
    }
  }
};

// How the first student's session ends while their pass is held: a sign-out, then the next student's
// sign-in; or the next student's sign-in straight over the first's.
enum class SessionEnd { SignOutThenSignIn, SignInOver };

const char* name_of(SessionEnd end) {
  return end == SessionEnd::SignOutThenSignIn ? "SignOutThenSignIn" : "SignInOver";
}
void PrintTo(SessionEnd end, std::ostream* out) { *out << name_of(end); }

struct HeldPass : SignOutFence, ::testing::WithParamInterface<SessionEnd> {
  // Answers when the first student's session had ended: once the command that ended it returned.
  std::int64_t end_first_session() {
    if (GetParam() == SessionEnd::SignOutThenSignIn) {
      EXPECT_TRUE(call("clear_session").ok);
      const std::int64_t signed_out_at = base::now_unix_ms();
      testing::sign_in_other_student(service, *this);
      return signed_out_at;
    }
    testing::sign_in_other_student(service, *this);
    return base::now_unix_ms();
  }
};

TEST_P(HeldPass, LeavesTheNextStudentNothingOfTheFirst) {
  ASSERT_NO_FATAL_FAILURE(give_first_student_a_graded_lab());
  service.inject_fault(FaultSpec{.method = "GET", .path = kGradesPath, .delay_ms = 12'000, .times = 1});
  ASSERT_NO_FATAL_FAILURE(start_workers());

  // The sign-in's pass reads the first student's grades and the service holds the reply; meanwhile the
  // event stream opens.
  std::optional<RecordedRequest> held;
  ASSERT_TRUE(eventually([&] { return (held = arrived("GET", kGradesPath)).has_value(); }));
  ASSERT_TRUE(eventually([&] { return service.open_event_streams() > 0; }));
  const std::string first_token = bearer_of(*held);
  ASSERT_FALSE(first_token.empty());
  ASSERT_EQ(arrived("GET", kGradesPath)->status, 0) << "the session must end while the grades are held";

  const auto notices_before = app.fake_notifier().shown().size();
  const auto events_before = app.events().size();
  // The next student's own read of the grades fails; the pages then show the cached list.
  service.inject_fault(FaultSpec{.method = "GET", .path = kGradesPath, .status = 503});
  const auto updates_before = events("prefetch-updated").size();
  const std::int64_t ended_at = end_first_session();
  auto refused_to_the_next = [&] {
    return arrived("GET", kGradesPath, [&](const RecordedRequest& request) {
      return request.status == 503 && bearer_of(request) != first_token;
    });
  };
  ASSERT_TRUE(eventually([&] { return refused_to_the_next() && events("prefetch-updated").size() > updates_before; }))
      << "the next student's pass did not run";
  // The service answers the first student's held grades; then one more pass, which the worker runs only
  // after whatever pass could have taken that answer has ended.
  ASSERT_TRUE(eventually([&] {
    return arrived("GET", kGradesPath,
                   [&](const RecordedRequest& request) { return request.id == held->id && request.status != 0; })
        .has_value();
  })) << "the held grades were never answered";
  const auto updates_after_the_answer = events("prefetch-updated").size();
  prefetch::SIGN_IN.request();
  ASSERT_TRUE(eventually([&] { return events("prefetch-updated").size() > updates_after_the_answer; }))
      << "no pass ran after the held grades were answered";

  // The pages read the grades from the cache when the request failed: nothing was there to serve.
  auto grades = call("get_cached_data", {{"cacheKey", "grades"}});
  ASSERT_TRUE(grades.ok) << grades.text;
  EXPECT_EQ(Json::parse(grades.text), nullptr) << grades.text;
  expect_the_pages_read_nothing_of_the_first_student();

  // Nothing of the first student's announced on the desktop or told to the pages once the session ended.
  const auto shown = app.fake_notifier().shown();
  for (auto i = notices_before; i < shown.size(); ++i) expect_nothing_of_the_first_student(shown[i].body, "a notice");
  const auto told = app.events();
  for (auto i = events_before; i < told.size(); ++i) expect_nothing_of_the_first_student(told[i].payload, told[i].name);

  // Nothing reached the service under the first student's token once the session had ended.
  for (const auto& request : service.requests()) {
    if (bearer_of(request) != first_token) continue;
    EXPECT_LE(request.time_ms, ended_at) << request.method << " " << request.path << " came "
                                         << request.time_ms - ended_at << " ms after the session ended";
  }
}

INSTANTIATE_TEST_SUITE_P(SessionEnds, HeldPass,
                         ::testing::Values(SessionEnd::SignOutThenSignIn, SessionEnd::SignInOver),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_F(SignOutFence, ACreationCaughtBySignOutIsSentOnceWhenTheStudentSignsInAgain) {
  service.inject_fault(FaultSpec{.method = "POST", .path = kCreatePath, .delay_ms = 15'000, .times = 1});
  ASSERT_NO_FATAL_FAILURE(start_workers());
  const std::string attempt = take_exam_offline();

  // Back online, the sync worker sends the queue's first item, the attempt's creation; the service holds it.
  std::optional<RecordedRequest> held;
  ASSERT_TRUE(eventually([&] { return (held = arrived("POST", kCreatePath)).has_value(); }));
  ASSERT_TRUE(call("clear_session").ok);
  // The sign-in screen shows nothing of the student's unsent work: the status the tray and the pages were
  // last told, once the sign-out returned, is the signed-out computer's.
  const auto told = events("background-status");
  ASSERT_FALSE(told.empty()) << "the sign-out told nobody what waits now";
  EXPECT_EQ(Json::parse(told.back()), Json::parse(R"({"running":true,"waiting":0,"lastSentAt":null,"failed":0})"));
  // The service goes on with the held creation and answers it while nobody is signed in here: the item's
  // send is over, and what became of it is the sign-out's doing alone.
  ASSERT_TRUE(eventually([&] {
    return arrived("POST", kCreatePath,
                   [&](const RecordedRequest& request) { return request.id == held->id && request.status != 0; })
        .has_value();
  }));

  sign_in();
  ASSERT_TRUE(call("sync_now").ok);
  auto submitted = [&] {
    Json received = Json::array();
    const Json state = service.state();
    for (const auto& submission : state["submissions"])
      if (submission["attempt_id"] == attempt) received.push_back(submission);
    return received;
  };
  // The same workers, never restarted, send the rest of the queue: the creation first.
  EXPECT_TRUE(eventually([&] { return attempt_status(attempt)["total"] == 0 && !submitted().empty(); },
                         std::chrono::seconds(60)))
      << "the attempt's queue: " << attempt_status(attempt).dump() << "; pending items: "
      << call("get_pending_sync_items", {{"attemptId", attempt}, {"statuses", Json::array()}}).text;
  EXPECT_EQ(submitted().size(), 1u);
  std::size_t created = 0;
  for (const auto& request : requests_to(kCreatePath)) created += request.status == 201;
  EXPECT_EQ(created, 1u) << "the attempt is created once, whichever of its two requests did it";
  const Json state = service.state();
  for (const auto& stored : state["attempts"]) {
    if (stored["id"] != attempt) continue;
    EXPECT_EQ(stored["status"], "submitted");
    EXPECT_EQ(stored["user_id"], testing::kDemoStudent);
  }
  EXPECT_EQ(Json::parse(call("list_unsent_work").text), Json::array());
}

}  // namespace
}  // namespace ovaro
