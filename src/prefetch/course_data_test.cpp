// The course-data refresh against the local service: which keys it fills, the texts of a failed read,
// the breaker on a manual clock, the grade-detail limit and ids that must stay one path segment.
#include "prefetch/course_data.h"

#include <gmock/gmock.h>

#include <future>
#include <regex>
#include <set>

#include "base/log.h"
#include "db/cache.h"
#include "prefetch/fetch.h"
#include "prefetch/fixture.h"
#include "testing/eventually.h"
#include "testing/local_server.h"

namespace ovaro::prefetch {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using CourseData = fixtures::PrefetchFixture;

std::vector<std::string> prefetch_lines(const base::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.starts_with("[Prefetch]")) out.push_back(line);
  return out;
}

TEST_F(CourseData, OneRefreshFillsEveryKeyOfTheDemoStudent) {
  base::LogCapture log;
  auto run = refresh();
  prefetch_general_data(run);
  EXPECT_THAT(prefetch_lines(log), IsEmpty());

  for (const char* key :
       {"grades", "courses", "course_overview_stats", "grade_stats", "grade_comment_summaries",
        "assessment_history:1:20", "recent_materials:v1", "student_profile", "submission_detail_grd_bio101_quiz1_demo"})
    EXPECT_TRUE(cached(key)) << key;
  EXPECT_FALSE(cached("grade_stats:v1")) << "the pages' own copy is left alone";
  // Kept under the keys the course pages read, which name a course by its code.
  for (const char* key :
       {"course_materials:BIO101:all", "course_submissions:BIO101", "course_submission_stats:v1:BIO101",
        "course_materials:CS102:all", "course_submissions:CS102", "course_submission_stats:v1:CS102"})
    EXPECT_TRUE(cached(key)) << key;
  EXPECT_EQ(db.integer("SELECT count(*) FROM data_cache WHERE instr(cache_key, 'crs_') > 0"), 0)
      << "nothing kept under a course id";
  // Stored as the service sent it, written compactly.
  auto grades = Json::parse(*cached("grades"));
  ASSERT_TRUE(grades.is_array());
  EXPECT_EQ(*cached("grades"), grades.dump());
  EXPECT_EQ(grades[0]["id"], "grd_bio101_quiz1_demo");
  EXPECT_EQ(requests("/api/grades/*/student-details").size(), 1u);
}

TEST_F(CourseData, AFailedReadHasItsTextAndLeavesTheEntry) {
  struct Case {
    int status;
    std::string body;
    bool drop;
    std::string error;  // a prefix of it
  };
  const Case cases[] = {
      {503, "{}", false, "HTTP 503 (timeout, served from cache)"},
      {404, "{}", false, "HTTP 404"},
      {401, "{}", false, "HTTP 401"},
      {200, "not json", false, "parse: "},
      {0, "", true, "HTTP: "},
  };
  ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", "[\"older\"]"));
  for (const auto& c : cases) {
    // A dropped connection is tried again once by the client, so the drop stays until cleared.
    fault("/api/grades/student", c.status, c.body, c.drop ? 0 : 1, c.drop);
    Breakers fresh{clock};
    auto done = fetch_and_cache(*client, services->bases().exam + "/grades/student", headers, *db, "grades", fresh);
    ASSERT_FALSE(done) << c.error;
    EXPECT_THAT(done.error(), StartsWith(c.error));
    EXPECT_EQ(*cached("grades"), "[\"older\"]") << c.error;
    admin->Delete("/__admin/faults");
  }
  // The history has no breaker and no cache wording: a 503 is a status like the others.
  fault("/api/assessments/student-history", 503, "{}", 1);
  auto history = fetch_and_cache_history(
      *client, services->bases().exam + "/assessments/student-history?page=1&limit=20", headers, *db);
  EXPECT_EQ(testing::error_of(history), "HTTP 503");
}

TEST_F(CourseData, ABreakerOpensAtTheThirdFailureAndRefusesFor60Seconds) {
  base::LogCapture log;
  auto url = services->bases().exam + "/grades/student";
  auto grades = [&] { return fetch_and_cache(*client, url, headers, *db, "grades", breakers); };
  auto courses = [&] {
    return fetch_and_cache(*client, services->bases().exam + "/courses/enrolled", headers, *db, "courses", breakers);
  };
  fault("/api/grades/student", 503);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(grades());
  EXPECT_THAT(log.lines(), Contains("[Prefetch] circuit-breaker OPEN for grades after 3 failures (60s cooldown)"));
  ASSERT_EQ(requests("/api/grades/student").size(), 3u);

  clock->advance(59s);
  EXPECT_EQ(testing::error_of(grades()), "circuit open for grades");
  EXPECT_EQ(requests("/api/grades/student").size(), 3u) << "a refusal sends nothing";
  EXPECT_TRUE(courses()) << "other keys are not affected";

  clock->advance(1s);
  EXPECT_EQ(testing::error_of(grades()), "HTTP 503 (timeout, served from cache)");
  EXPECT_EQ(requests("/api/grades/student").size(), 4u);
  EXPECT_THAT(log.lines(), Contains("[Prefetch] circuit-breaker OPEN for grades after 4 failures (60s cooldown)"));
  EXPECT_EQ(testing::error_of(grades()), "circuit open for grades") << "reopened at once";

  clock->advance(60s);
  admin->Delete("/__admin/faults");
  EXPECT_TRUE(grades());
  // Closed with a count of 0: two more failures do not open it.
  fault("/api/grades/student", 503);
  EXPECT_FALSE(grades());
  EXPECT_FALSE(grades());
  EXPECT_EQ(testing::error_of(grades()), "HTTP 503 (timeout, served from cache)");
}

TEST_F(CourseData, AStoreThatFailsCountsAsAFailure) {
  db.drop_table("data_cache");
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(
        fetch_and_cache(*client, services->bases().exam + "/grades/student", headers, *db, "grades", breakers));
  EXPECT_FALSE(breakers.allow("grades"));
}

TEST_F(CourseData, AtMostTwentyGradedEntriesGetTheirDetails) {
  Json grades = Json::array();
  grades.push_back({{"id", "ungraded"}, {"is_graded", false}, {"graded_at", nullptr}});
  grades.push_back({{"is_graded", true}});  // takes a place without an id
  for (int i = 1; i <= 25; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "g%02d", i);
    grades.push_back(i % 2 ? Json{{"id", id}, {"is_graded", true}}
                           : Json{{"id", id}, {"graded_at", "2026-12-01T00:00:00Z"}});
  }
  ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", grades.dump()));
  for (const char* failing : {"g02", "g05", "g07"})
    fault(std::string("/api/grades/") + failing + "/student-details", 500);
  fault("/api/grades/*/student-details", 200, R"({"grade":{}})");

  base::LogCapture log;
  auto run = refresh();
  prefetch_grade_details(run);
  std::vector<std::string> asked;
  for (const auto& request : requests("/api/grades/*/student-details")) asked.push_back(request.path);
  ASSERT_EQ(asked.size(), 19u) << "20 places, one used by the entry without an id";
  std::sort(asked.begin(), asked.end());  // read a few at a time, so they arrive in any order
  EXPECT_EQ(asked.front(), "/api/grades/g01/student-details");
  EXPECT_EQ(asked.back(), "/api/grades/g19/student-details");
  EXPECT_TRUE(cached("submission_detail_g01"));
  EXPECT_FALSE(cached("submission_detail_g02"));
  EXPECT_THAT(log.lines(), Contains("[Prefetch] grade_detail g02 failed: HTTP 500"));
  EXPECT_EQ(log.lines().back(), "[Prefetch] grade_details: 3/19 failed");

  // A grade list that is an object asks for nothing.
  service.clear_requests();
  ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", R"({"grades":[{"id":"g01","is_graded":true}]})"));
  prefetch_grade_details(run);
  EXPECT_THAT(requests("/api/grades/*"), IsEmpty());
}

TEST_F(CourseData, AllDetailsFailingWriteOnlyTheirOwnLines) {
  ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", R"([{"id":"a","is_graded":true},{"id":"b","is_graded":true}])"));
  fault("/api/grades/*/student-details", 500);
  base::LogCapture log;
  auto run = refresh();
  prefetch_grade_details(run);
  EXPECT_THAT(log.lines(),
              ElementsAre("[Prefetch] grade_detail a failed: HTTP 500", "[Prefetch] grade_detail b failed: HTTP 500"));
}

// The sum of the grade details tells of the reads that ended of themselves: one that the deadline or the
// end of the session stopped in flight did not fail, and after the session ended there is no sum at all.
TEST_F(CourseData, DetailsStoppedInFlightAreNotSummedAsFailed) {
  enum class Ending { Deadline, SessionEnd };
  for (const auto ending : {Ending::Deadline, Ending::SessionEnd}) {
    SCOPED_TRACE(ending == Ending::Deadline ? "ended by the deadline" : "ended by the session");
    std::future<void> refreshing;  // declared first: a refresh still running ends once the service has gone
    fixtures::SlowService slow(0);
    const std::string answered = "/api/grades/a/student-details";
    slow.hold_reads([&](const std::string& path) {
      if (path != answered) slow.gate.pass();
    });
    ASSERT_TRUE(db::cache::db_save_cache(
        *db, "grades", R"([{"id":"a","is_graded":true},{"id":"b","is_graded":true},{"id":"c","is_graded":true}])"));
    ASSERT_TRUE(db::cache::db_save_cache(*db, "submission_detail_a", "null"));
    auto on_slow = slow.services(facilities.keychain, clock);
    std::stop_source session;
    Refresh run{app, *db, *client, headers, *on_slow, breakers, session.get_token()};

    base::LogCapture log;
    refreshing = std::async(std::launch::async, [&] { prefetch_grade_details(run); });
    ASSERT_TRUE(ovaro::testing::eventually([&] {
      return slow.gate.waiting() == 2 && cached("submission_detail_a") == std::optional<std::string>("{}");
    })) << "b and c held, a read";
    if (ending == Ending::Deadline)
      clock->advance(kCourseReadTime + 1s);
    else
      session.request_stop();
    ASSERT_EQ(refreshing.wait_for(ovaro::testing::patience(60s)), std::future_status::ready);
    if (ending == Ending::Deadline)
      EXPECT_THAT(prefetch_lines(log), ElementsAre("[Prefetch] reads: 120 s passed; left 2 of 3 for the next pass"));
    else
      EXPECT_THAT(prefetch_lines(log), IsEmpty());
  }
}

TEST_F(CourseData, AFailedSubmissionListStillAsksForItsStatistics) {
  auto run = refresh();
  prefetch_general_data(run);
  auto courses = extract_course_summaries(*cached("courses"));
  ASSERT_FALSE(courses.empty());
  const auto& id = courses.front().id;
  fault("/api/courses/student/" + id + "/submissions", 500);
  // The courses request fails too: the older list is used.
  fault("/api/courses/enrolled", 503);
  base::LogCapture log;
  service.clear_requests();
  prefetch_general_data(run);
  EXPECT_THAT(log.lines(), Contains("[Prefetch] course_submissions " + id + ": HTTP 500"));
  EXPECT_THAT(log.lines(), Contains("[Prefetch] courses: HTTP 503 (timeout, served from cache)"));
  EXPECT_EQ(requests("/api/courses/student/" + id + "/submissions/stats").size(), 1u);
  EXPECT_EQ(requests("/api/courses/" + id + "/materials").size(), 1u);
}

TEST_F(CourseData, NoProfileRequestWithoutAStudentId) {
  auto run = refresh();
  for (const char* user : {R"({"id":42})", R"("usr_student_demo")", ""}) {
    if (*user) {
      Json session = {{"user", Json::parse(user)}, {"tokens", {{"accessToken", "a"}, {"refreshToken", "r"}}}};
      ASSERT_TRUE(auth::session_entry(*facilities.keychain, auth::kSessionAccount).set(session.dump()));
    } else {
      ASSERT_TRUE(auth::delete_keychain_session(*facilities.keychain));
    }
    base::LogCapture log;
    prefetch_general_data(run);
    EXPECT_THAT(requests("/api/users/students/*"), IsEmpty()) << user;
    EXPECT_FALSE(cached("student_profile")) << user;
    for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("[Prefetch] student_profile")) << line;
  }
}

TEST_F(CourseData, AHistoryWithoutAssessmentsOnlyReplacesItsEntry) {
  for (const char* reply : {R"({"page":1})", R"({"assessments":[]})"}) {
    fault("/api/assessments/student-history", 200, reply, 1);
    ASSERT_TRUE(fetch_and_cache_history(
        *client, services->bases().exam + "/assessments/student-history?page=1&limit=20", headers, *db));
    EXPECT_EQ(*cached(std::string(kHistoryKey)), Json::parse(reply).dump());
    EXPECT_EQ(db.integer("SELECT count(*) FROM assessments"), 0);
  }
  // With past assessments they are saved too, without a word to the student.
  ASSERT_TRUE(fetch_and_cache_history(*client, services->bases().exam + "/assessments/student-history?page=1&limit=20",
                                      headers, *db));
  EXPECT_GT(db.integer("SELECT count(*) FROM assessments"), 0);
  EXPECT_THAT(notices(), IsEmpty());
}

// A reply whose types the pages cannot read does not take the place of the entry they read now.
TEST_F(CourseData, AReplyThePagesCannotReadLeavesTheEntry) {
  ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", R"([{"id":"g1","is_graded":true}])"));
  fault("/api/grades/student", 200, R"({"grades":[]})", 1);
  auto done = fetch_and_cache(*client, services->bases().exam + "/grades/student", headers, *db, "grades", breakers);
  EXPECT_EQ(testing::error_of(done), "unreadable reply: the reply is not a list of objects");
  EXPECT_EQ(*cached("grades"), R"([{"id":"g1","is_graded":true}])");

  // The past assessments: the list is kept, and of its assessments those the exam pages can read.
  const std::string reply =
      R"({"assessments":[{"id":"asm_h1","questions":"garbage"},{"id":"asm_h2","title":"Past","duration":600}]})";
  fault("/api/assessments/student-history", 200, reply, 1);
  base::LogCapture log;
  ASSERT_TRUE(fetch_and_cache_history(*client, services->bases().exam + "/assessments/student-history?page=1&limit=20",
                                      headers, *db));
  EXPECT_EQ(*cached(std::string(kHistoryKey)), Json::parse(reply).dump());
  EXPECT_EQ(db.rows("SELECT id FROM assessments"), std::vector<std::string>{"asm_h2"});
  EXPECT_THAT(log.lines(),
              Contains("[Prefetch] Skipped assessment asm_h1: \"questions\" is not a list of questions with ids"));
}

// A reply within the byte limit can still hold millions of values, each costing tens of bytes parsed:
// the bound counts values, and a reply past it is refused before it is built, leaving the entry.
TEST_F(CourseData, AReplyPastTheValueBoundIsRefusedAndLeavesTheEntry) {
  auto list_of = [](std::string_view item, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) (text += i > 0 ? "," : "") += item;
    return text + "]";
  };
  struct Case {
    std::string label;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      // The list itself is a value too.
      {"empty objects, one past", list_of("{}", base::json::kMaxReceivedValues), false},
      {"empty lists, one past", list_of("[]", base::json::kMaxReceivedValues), false},
      {"zeros, one past", list_of("0", base::json::kMaxReceivedValues), false},
      {"objects of two members, past", list_of(R"({"id":"g","score":1})", base::json::kMaxReceivedValues / 3 + 1),
       false},
      {"empty objects, at the bound", list_of("{}", base::json::kMaxReceivedValues - 1), true},
  };
  const std::string older = R"([{"id":"older"}])";
  for (const auto& c : cases) {
    ASSERT_TRUE(db::cache::db_save_cache(*db, "grades", older));
    fault("/api/grades/student", 200, c.body, 1);
    Breakers fresh{clock};
    auto done = fetch_and_cache(*client, services->bases().exam + "/grades/student", headers, *db, "grades", fresh);
    if (c.accepted) {
      EXPECT_TRUE(done) << c.label << ": " << testing::error_of(done);
      EXPECT_EQ(cached("grades")->size(), c.body.size()) << c.label;
      continue;
    }
    EXPECT_EQ(testing::error_of(done),
              "parse: JSON holds more than " + std::to_string(base::json::kMaxReceivedValues) + " values")
        << c.label;
    EXPECT_TRUE(*cached("grades") == older) << c.label << ": the entry was replaced";
  }
}

// A service that lists far more courses than a student takes gets three requests for each of the first
// 100 only; the others are named in one line.
TEST_F(CourseData, CoursesPastTheCapAreLeftOutWithALine) {
  Json courses = Json::array();
  for (int i = 0; i < 250; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "c%03d", i);
    courses.push_back({{"id", id}, {"name", "Course"}});
  }
  fault("/api/courses/enrolled", 200, Json{{"courses", courses}}.dump());
  base::LogCapture log;
  auto run = refresh();
  prefetch_general_data(run);

  EXPECT_EQ(requests("/api/courses/*/materials").size(), kMaxCourses);
  EXPECT_EQ(requests("/api/courses/student/*/submissions").size(), kMaxCourses);
  EXPECT_EQ(requests("/api/courses/student/*/submissions/stats").size(), kMaxCourses);
  EXPECT_EQ(requests("/api/courses/c099/materials").size(), 1u);
  EXPECT_THAT(requests("/api/courses/c100/*"), IsEmpty());
  EXPECT_THAT(
      prefetch_lines(log),
      Contains(R"([Prefetch] courses: kept the first 100 of 250; left out 150: "c100", "c101", "c102" and 147 more)"));
  // The list itself is kept whole for the pages.
  EXPECT_EQ(extract_course_summaries(*cached("courses")).size(), 250u);
}

// The data-cache key of a course's read, from its path; none for any other read.
std::optional<std::string> course_key(const std::string& path) {
  static const std::regex materials("/api/courses/([^/]+)/materials");
  static const std::regex submissions("/api/courses/student/([^/]+)/submissions");
  static const std::regex stats("/api/courses/student/([^/]+)/submissions/stats");
  std::smatch id;
  if (std::regex_match(path, id, materials)) return "course_materials:" + id[1].str() + ":all";
  if (std::regex_match(path, id, submissions)) return "course_submissions:" + id[1].str();
  if (std::regex_match(path, id, stats)) return "course_submission_stats:v1:" + id[1].str();
  return std::nullopt;
}

// The keys of the course reads asked with `headers`, in the order they came.
std::vector<std::string> course_keys_asked(const ovaro::testing::LocalServer& server, const http::HeaderMap& headers) {
  std::vector<std::string> keys;
  for (const auto& seen : server.requests())
    if (auto key = course_key(seen.path); key && seen.header("Authorization") == headers.at("Authorization"))
      keys.push_back(*key);
  return keys;
}

// Over a service that takes 5 s a read, 100 courses cannot be read in a refresh's time: the refresh ends at
// its deadline, stopping a read that never answers, leaves the rest with one line and keeps nothing the
// stopped read brings. The next refresh reads what was left before what was read.
TEST_F(CourseData, ARefreshOverASlowServiceEndsAtItsDeadline) {
  std::future<void> refreshing;  // declared first: a refresh still running ends once the service has gone
  fixtures::SlowService slow(kMaxCourses);
  const std::string never_answered = "/api/courses/c001/materials";
  slow.hold_reads([&](const std::string& path) {
    if (path == never_answered)
      slow.gate.pass();
    else
      clock->advance(5s);
  });
  auto on_slow = slow.services(facilities.keychain, clock);
  auto unlimited = *http::Client::build(std::nullopt);  // only the deadline ends the read that never answers
  std::vector<std::string> undone;
  Refresh run{app, *db, unlimited, headers, *on_slow, breakers};
  run.undone = &undone;
  const std::size_t planned = 7 + 3 * kMaxCourses + 1;  // the lists, the courses' reads and the profile
  {
    base::LogCapture log;
    refreshing = std::async(std::launch::async, [&] { prefetch_general_data(run); });
    const auto ended = refreshing.wait_for(ovaro::testing::patience(60s));
    const auto unanswered = slow.gate.waiting();
    slow.gate.open();
    ASSERT_EQ(ended, std::future_status::ready) << "the refresh waited for a read past its deadline";
    EXPECT_EQ(unanswered, 1u) << "the refresh ended with that read still in flight";

    const auto stored = static_cast<std::size_t>(db.integer("SELECT count(*) FROM data_cache"));
    ASSERT_LT(stored, planned);
    EXPECT_THAT(prefetch_lines(log),
                ElementsAre("[Prefetch] reads: 120 s passed; left " + std::to_string(planned - stored) + " of " +
                            std::to_string(planned) + " for the next pass"));
    EXPECT_EQ(undone.size(), planned - stored);
    EXPECT_THAT(undone, Contains("course_materials:c001:all"));
    EXPECT_FALSE(cached("course_materials:c001:all")) << "the stopped read's late answer was stored";
    EXPECT_TRUE(cached("course_materials:c000:all"));
  }

  // The service is quick again: the next refresh reads everything, beginning with what was left. It is told
  // from a late request of the first by its token.
  slow.hold_reads([](const std::string&) {});
  const std::set<std::string> left(undone.begin(), undone.end());
  const http::HeaderMap next_headers{{"Authorization", "Bearer next"}};
  Refresh next{app, *db, unlimited, next_headers, *on_slow, breakers};
  next.undone = &undone;
  base::LogCapture log;
  prefetch_general_data(next);
  auto asked = course_keys_asked(slow.server, next_headers);
  ASSERT_EQ(asked.size(), 3 * kMaxCourses);
  for (std::size_t i = 0; i < kReadsAtOnce; ++i) EXPECT_TRUE(left.contains(asked[i])) << asked[i];
  EXPECT_FALSE(left.contains(asked.back())) << asked.back() << " was left, yet read last";
  EXPECT_THAT(prefetch_lines(log), IsEmpty());
  EXPECT_THAT(undone, IsEmpty());
  EXPECT_EQ(db.integer("SELECT count(*) FROM data_cache"), static_cast<std::int64_t>(planned));
}

// A refresh has at most three reads in flight, and has three whenever it has that many left: the test lets
// the held reads through each time as many wait as may.
TEST_F(CourseData, ReadsRunAtMostThreeAtATime) {
  std::future<void> refreshing;
  fixtures::SlowService slow(10);
  slow.hold_reads([&](const std::string& path) {
    if (course_key(path)) slow.gate.pass();
  });
  auto on_slow = slow.services(facilities.keychain, clock);
  auto reads_client = *http::Client::build(std::chrono::seconds(30));
  Refresh run{app, *db, reads_client, headers, *on_slow, breakers};
  refreshing = std::async(std::launch::async, [&] { prefetch_general_data(run); });

  for (std::size_t left = 3 * 10; left > 0;) {
    const auto expected = std::min(kReadsAtOnce, left);
    ASSERT_TRUE(ovaro::testing::eventually([&] { return slow.gate.waiting() >= expected; }))
        << slow.gate.waiting() << " reads in flight with " << left << " left";
    left -= std::min(left, slow.gate.let_through());
  }
  ASSERT_EQ(refreshing.wait_for(ovaro::testing::patience(60s)), std::future_status::ready);
  EXPECT_EQ(slow.gate.most(), kReadsAtOnce);
  EXPECT_EQ(course_keys_asked(slow.server, headers).size(), 3 * 10u);
}

TEST(CourseSummaries, IdsAreTrimmedAndBlankNamesNamed) {
  EXPECT_THAT(
      extract_course_summaries(
          R"({"courses":[{"id":" c1 ","name":"  ","code":" BIO1 "},{"id":"c2","name":"Biology","code":" "},{"id":"  "},{"id":7},"x",{"name":"n"}]})"),
      ElementsAre(CourseSummary{"c1", "Course Materials", "BIO1"}, CourseSummary{"c2", "Biology", "c2"}));
  for (const char* text : {"not json", "{}", R"({"courses":{}})", "[]"})
    EXPECT_THAT(extract_course_summaries(text), IsEmpty()) << text;
}

// Ids from the service never add a path level: each goes out as one percent-encoded segment.
TEST(CourseDataPaths, IdsAreOneSegmentEach) {
  ovaro::testing::LocalServer server;
  server.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"materials":[]})", "application/json");
  });
  server.start();
  ovaro::testing::TempDb db;
  platform::fake::FakeApp app;
  auto facilities = platform::fake::facilities();
  service::Services services(service::ServiceBases::on_host(server.host()), facilities.keychain);
  auto client = *http::Client::build(std::chrono::seconds(30));
  http::HeaderMap headers{{"Authorization", "Bearer t"}};
  Breakers breakers;
  ASSERT_TRUE(db::cache::db_save_cache(*db, "courses", R"({"courses":[{"id":" c1 "},{"id":"a/b?c"}]})"));
  Refresh run{app, *db, client, headers, services, breakers};
  prefetch_course_materials(run, extract_course_summaries(*cached_text(*db, "courses")));
  std::vector<std::string> targets;
  for (const auto& seen : server.requests()) targets.push_back(seen.target);
  EXPECT_THAT(targets, UnorderedElementsAre("/api/courses/c1/materials", "/api/courses/a%2Fb%3Fc/materials"));
  EXPECT_EQ(
      db.scalar(
          "SELECT count(*) FROM data_cache WHERE cache_key IN ('course_materials:c1:all', 'course_materials:a/b?c:all')"),
      "2");
}

}  // namespace
}  // namespace ovaro::prefetch
