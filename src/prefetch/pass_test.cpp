// One prefetch pass against the local service: the request it sends, what a reply stores and announces,
// and the replies that must store nothing at all.
#include "prefetch/pass.h"

#include <gmock/gmock.h>

#include "assessment/details.h"
#include "base/log.h"
#include "config/settings.h"
#include "db/cache.h"
#include "devservice/transport.h"
#include "prefetch/fixture.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Pass = fixtures::PrefetchFixture;

std::string sealed(const Json& members) {
  return *devservice::seal_for_transport(members.dump(), config::settings::transport_key());
}

std::size_t stored_assessments(ovaro::testing::TempDb& db) { return db.integer("SELECT count(*) FROM assessments"); }

TEST_F(Pass, TheFirstPassStoresEverythingAndTheNextCarriesWhatItKnows) {
  base::LogCapture log;
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  auto polls = requests("/api/assessments/student-content");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].body, R"({"knownAssessmentIds":[],"lastSyncedAt":null})");
  EXPECT_EQ(polls[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(polls[0].headers.at("Authorization"), headers.at("Authorization"));

  auto stored = stored_assessments(db);
  EXPECT_GE(stored, 3u);
  auto last = cached(std::string(kLastSyncedKey));
  ASSERT_TRUE(last);
  EXPECT_THAT(log.out_lines(), Contains("[Prefetch] Polling student-content (lastSyncedAt=None, knownAssessments=0)"));
  EXPECT_THAT(log.out_lines(), Contains("[Prefetch] Stored " + std::to_string(stored) +
                                        " assessments (0 new, 0 updated, 0 access updates, 0 ready, 0 +questions)"));
  // The sealed members of an encrypted assessment are stored in the clear, without "data".
  auto quiz = Json::parse(db.scalar("SELECT data FROM assessments WHERE id = 'asm_cs102_quiz2'"), nullptr, false);
  ASSERT_TRUE(quiz.is_object());
  EXPECT_FALSE(quiz.contains("data"));
  EXPECT_EQ(quiz["questions"].size(), 2u);
  EXPECT_TRUE(cached("grades")) << "the course data is refreshed in the same pass";
  auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "prefetch-updated");
  EXPECT_EQ(events.back().payload, "null");

  ASSERT_TRUE(run_prefetch(run));
  polls = requests("/api/assessments/student-content");
  auto body = Json::parse(polls.back().body);
  EXPECT_EQ(body["lastSyncedAt"], *last);
  EXPECT_EQ(body["knownAssessmentIds"].size(), stored);
  EXPECT_THAT(log.out_lines(), Contains("[Prefetch] No changes since last sync"));
  EXPECT_THAT(log.out_lines(), Contains("[Prefetch] Polling student-content (lastSyncedAt=Some(\"" + *last +
                                        "\"), knownAssessments=" + std::to_string(stored) + ")"));
}

TEST_F(Pass, AFailedPassStoresNothingAndTellsNobody) {
  struct Case {
    int status;
    std::string body;
    bool drop;
    std::int64_t delay_ms;
    std::string error;  // a prefix of the pass's error
  };
  const Case cases[] = {
      {503, R"({"error":"busy"})", false, 0, "student-content HTTP 503"},
      {401, R"({"error":"expired"})", false, 0, "student-content HTTP 401"},
      {500, "", false, 0, "student-content HTTP 500"},
      {200, "<html>", false, 0, "student-content parse error: "},
      {0, "", true, 0, "student-content HTTP error: "},
      {0, "", false, 1500, "student-content HTTP error: "},  // past the client's time limit
  };
  auto impatient = *http::Client::build(std::chrono::milliseconds(200));
  for (const auto& c : cases) {
    admin_post("/__admin/faults", {{"path", "/api/assessments/student-content"},
                                   {"status", c.status},
                                   {"body", c.body},
                                   {"drop", c.drop},
                                   {"delay_ms", c.delay_ms},
                                   {"times", c.drop ? 0 : 1}});
    Refresh run{app, *db, impatient, headers, *services, breakers};
    auto done = run_prefetch(run);
    ASSERT_FALSE(done) << c.error;
    EXPECT_THAT(done.error(), StartsWith(c.error));
    admin->Delete("/__admin/faults");  // a dropped connection is tried again once: that fault stays until now
  }
  EXPECT_EQ(stored_assessments(db), 0u);
  EXPECT_FALSE(cached(std::string(kLastSyncedKey)));
  EXPECT_FALSE(cached("grades")) << "no refresh after a failed pass";
  EXPECT_THAT(app.events(), IsEmpty());
  EXPECT_THAT(notices(), IsEmpty());
  EXPECT_TRUE(auth::get_session(*facilities.keychain).value_or(std::nullopt)) << "a 401 leaves the session alone";
}

TEST_F(Pass, ATimestampThatIsNotTextIsNotKept) {
  ASSERT_TRUE(db::cache::db_save_cache(*db, kLastSyncedKey, "2026-12-01T00:00:00.000Z"));
  fault("/api/assessments/student-content", 200, R"({"serverTs":1797171038000,"changed":false})", 1);
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(*cached(std::string(kLastSyncedKey)), "2026-12-01T00:00:00.000Z");
  EXPECT_EQ(app.events().back().name, "prefetch-updated") << "no change is still a pass";
  fault("/api/assessments/student-content", 200, R"({"changed":false})", 1);
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(Json::parse(requests("/api/assessments/student-content").back().body)["lastSyncedAt"],
            "2026-12-01T00:00:00.000Z");
}

// One assessment that cannot be decrypted is left out with its own line; the others are stored and the
// pass goes on. The server's time is kept back, so that the next poll asks for the one left out again.
TEST_F(Pass, OneUndecryptableAssessmentAmongTenIsSkipped) {
  ASSERT_TRUE(db::cache::db_save_cache(*db, kLastSyncedKey, "2026-12-01T00:00:00.000Z"));
  Json assessments = Json::array();
  for (int i = 0; i < 10; ++i) {
    Json item = {{"id", "asm_" + std::to_string(i)}, {"title", "Quiz " + std::to_string(i)}};
    item["data"] = i == 6 ? std::string("not an envelope") : sealed({{"questions", Json::array({{{"id", "q1"}}})}});
    assessments.push_back(item);
  }
  Json reply = {{"serverTs", "2026-12-13T14:10:38.000Z"}, {"changed", true}, {"assessments", assessments}};
  fault("/api/assessments/student-content", 200, reply.dump(), 1);
  base::LogCapture log;
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(db.integer("SELECT count(*) FROM assessments WHERE id GLOB 'asm_[0-9]'"), 9);
  EXPECT_EQ(db.integer("SELECT count(*) FROM assessments WHERE id = 'asm_6'"), 0);
  EXPECT_EQ(db.scalar("SELECT json_extract(data, '$.questions[0].id') FROM assessments WHERE id = 'asm_7'"), "q1");
  EXPECT_THAT(log.lines(), Contains("[Prefetch] Skipped assessment asm_6: missing ciphertext"));
  EXPECT_THAT(log.out_lines(), Contains(StartsWith("[Prefetch] Stored 9 assessments")));
  EXPECT_EQ(*cached(std::string(kLastSyncedKey)), "2026-12-01T00:00:00.000Z");
  EXPECT_TRUE(cached("grades")) << "the course data is refreshed all the same";
  ASSERT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back().name, "prefetch-updated");
}

// A poll's reply that something changed: these assessments, and the service's time `server_ts`.
std::string changed_reply(const std::string& server_ts, const Json& assessments) {
  return Json{{"serverTs", server_ts}, {"changed", true}, {"assessments", assessments}}.dump();
}

// A re-read that would empty a question during an exam leaves the stored copy as it was, with its line,
// and the poll moves on: the same reply is not asked for on every pass. A sound re-read replaces the copy.
TEST_F(Pass, ARefusedReReadKeepsTheStoredCopyAndThePollMovesOn) {
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  const std::string before = db.scalar("SELECT data FROM assessments WHERE id = 'asm_bio101_midterm'");
  const auto midterm = Json::parse(before);
  ASSERT_EQ(midterm["questions"][0]["id"], "q_mid_1");
  ASSERT_EQ(midterm["questions"][0]["type"], "multiple_choice");

  Json emptied = midterm;
  emptied["questions"][0]["options"] = nullptr;
  Json renamed = Json::parse(db.scalar("SELECT data FROM assessments WHERE id = 'asm_cs102_assignment1'"));
  renamed["title"] = "Assignment 1 (revised)";
  fault("/api/assessments/student-content", 200,
        changed_reply("2099-01-01T00:00:00.000Z", Json::array({emptied, renamed})), 1);
  base::LogCapture log;
  ASSERT_TRUE(run_prefetch(run));

  EXPECT_EQ(db.scalar("SELECT data FROM assessments WHERE id = 'asm_bio101_midterm'"), before);
  EXPECT_EQ(db.scalar("SELECT json_extract(data, '$.title') FROM assessments WHERE id = 'asm_cs102_assignment1'"),
            "Assignment 1 (revised)");
  EXPECT_THAT(log.lines(), Contains("[Prefetch] Skipped assessment asm_bio101_midterm: question q_mid_1: a choice "
                                    "question without options"));
  EXPECT_EQ(cached(std::string(kLastSyncedKey)), "2099-01-01T00:00:00.000Z");
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(Json::parse(requests("/api/assessments/student-content").back().body)["lastSyncedAt"],
            "2099-01-01T00:00:00.000Z");

  Json revised = midterm;
  revised["questions"][0]["options"][1]["text"] = "Mitochondria";
  fault("/api/assessments/student-content", 200, changed_reply("2099-01-02T00:00:00.000Z", Json::array({revised})), 1);
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(db.scalar("SELECT json_extract(data, '$.questions[0].options[1].text') FROM assessments "
                      "WHERE id = 'asm_bio101_midterm'"),
            "Mitochondria");
}

// A re-read that comes without the questions of an assessment stored with them (null, an empty list, or
// no "questions" at all), in the poll's reply or the history's, keeps the stored questions, with its line,
// and takes the rest of what it brings: the exam running on the copy still opens with every question, and
// a deadline moved later, a new status and more attempts in the same reply are stored all the same. A new
// assessment without questions is stored as ever.
TEST_F(Pass, AReReadWithoutQuestionsKeepsTheStoredQuestionsAndTakesTheRest) {
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  const auto midterm = Json::parse(db.scalar("SELECT data FROM assessments WHERE id = 'asm_bio101_midterm'"));
  ASSERT_EQ(midterm["questions"].size(), 5u);

  const std::pair<std::string, Json> missing[] = {{"null", nullptr}, {"empty", Json::array()}, {"absent", Json()}};
  int pass = 0;
  for (const auto& [shape, questions] : missing) {
    SCOPED_TRACE(shape);
    ++pass;
    Json re_read = midterm;
    if (shape == "absent")
      re_read.erase("questions");
    else
      re_read["questions"] = questions;
    re_read["close_date"] = "2099-0" + std::to_string(pass) + "-28T12:00:00.000Z";
    re_read["status"] = "extended " + shape;
    re_read["max_attempts"] = 2 + pass;
    Json added = re_read;
    added["id"] = "asm_bio101_final_" + shape;
    const std::string server_ts = "2099-01-0" + std::to_string(pass) + "T00:00:00.000Z";
    fault("/api/assessments/student-content", 200, changed_reply(server_ts, Json::array({re_read, added})), 1);
    fault("/api/assessments/student-history", 200, Json{{"assessments", Json::array({re_read})}}.dump(), 1);
    base::LogCapture log;
    ASSERT_TRUE(run_prefetch(run));

    Json expected = re_read;
    expected["questions"] = midterm["questions"];
    EXPECT_EQ(Json::parse(db.scalar("SELECT data FROM assessments WHERE id = 'asm_bio101_midterm'")), expected);
    EXPECT_EQ(db.integer("SELECT max_attempts FROM assessments WHERE id = 'asm_bio101_midterm'"), 2 + pass);
    EXPECT_THAT(log.lines(), Contains("[Prefetch] Kept the stored questions of assessment asm_bio101_midterm: "
                                      "\"questions\" is " +
                                      shape + " where the stored copy has 5"));
    EXPECT_THAT(log.lines(), Not(Contains(StartsWith("[Prefetch] Skipped assessment"))));
    auto details = assessment::details::compose_attempt_details(*db, "asm_bio101_midterm", "att_mid_1");
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(Json::parse(*details)["questions"], midterm["questions"]);
    const std::string added_id = added["id"].get<std::string>();
    EXPECT_EQ(Json::parse(db.scalar("SELECT data FROM assessments WHERE id = '" + added_id + "'")), added)
        << "a new assessment is stored as it came, without questions";
    EXPECT_EQ(cached(std::string(kLastSyncedKey)), server_ts) << "the poll moves on";
  }
  // The news reaches the student, and the questions they kept are no news.
  EXPECT_THAT(notices(), Contains("Assessment deadline extended and more attempts added: Biology Midterm Examination"));
  EXPECT_THAT(notices(), Not(Contains(StartsWith("Questions are now available"))));
}

// A type that every reader takes as absent does not withhold an assessment: a new exam whose rules are
// not a text and whose duration is a text is stored and announced, and opens with no rules and no time
// limit, as the exam page reads them.
TEST_F(Pass, AToleratedOddTypeIsStoredAndTheExamAppears) {
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  Json final_exam = Json::parse(db.scalar("SELECT data FROM assessments WHERE id = 'asm_bio101_midterm'"));
  final_exam["id"] = "asm_bio101_final";
  final_exam["title"] = "Biology Final";
  final_exam["rules_text"] = {{"en", "No notes"}};
  final_exam["duration"] = "3600";
  fault("/api/assessments/student-content", 200, changed_reply("2099-01-01T00:00:00.000Z", Json::array({final_exam})),
        1);
  base::LogCapture log;
  ASSERT_TRUE(run_prefetch(run));

  EXPECT_EQ(db.integer("SELECT count(*) FROM assessments WHERE id = 'asm_bio101_final'"), 1);
  EXPECT_THAT(log.lines(), Not(Contains(StartsWith("[Prefetch] Skipped assessment"))));
  EXPECT_THAT(notices(), Contains("New assessment available: Biology Final"));
  EXPECT_EQ(cached(std::string(kLastSyncedKey)), "2099-01-01T00:00:00.000Z");
  auto details = assessment::details::compose_attempt_details(*db, "asm_bio101_final", "att_final_1");
  ASSERT_TRUE(details) << details.error();
  auto opened = Json::parse(*details);
  EXPECT_EQ(opened["assessment_title"], "Biology Final");
  EXPECT_EQ(opened["assessment_duration"], 0);
  EXPECT_EQ(opened["rules_text"], nullptr);
  EXPECT_EQ(opened["questions"], final_exam["questions"]);
}

TEST_F(Pass, AFailedSaveFailsThePassAndKeepsTheOlderTimestamp) {
  ASSERT_TRUE(db::cache::db_save_cache(*db, kLastSyncedKey, "2026-12-01T00:00:00.000Z"));
  db.drop_table("assessments");
  auto run = refresh();
  auto done = run_prefetch(run);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), StartsWith("Failed to save assessments: "));
  EXPECT_EQ(*cached(std::string(kLastSyncedKey)), "2026-12-01T00:00:00.000Z");
  EXPECT_THAT(app.events(), IsEmpty());
}

TEST(MergeEncrypted, DecryptedMembersReplaceData) {
  Json object_data = {
      {"id", "a"}, {"title", "old"}, {"data", sealed({{"title", "new"}, {"questions", {1}}, {"data", "x"}})}};
  Json array_data = {{"id", "b"}, {"data", sealed(Json::array({1, 2}))}};
  Json number_data = {{"id", "c"}, {"data", sealed(5)}};
  Json plain = {{"id", "d"}, {"data", 7}};
  for (const auto& [item, merged] :
       std::vector<std::pair<Json, Json>>{{object_data, {{"id", "a"}, {"title", "new"}, {"questions", {1}}}},
                                          {array_data, array_data},
                                          {number_data, number_data},
                                          {plain, plain},
                                          {Json("text"), Json("text")}}) {
    auto done = merge_encrypted_assessment(item);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, merged);
  }
  EXPECT_THAT(merge_encrypted_assessment_data({}).documents, IsEmpty());

  Json unreadable = {{"id", "e"},
                     {"data", *devservice::seal_for_transport("{oops", config::settings::transport_key())}};
  auto not_json = merge_encrypted_assessment(unreadable);
  ASSERT_FALSE(not_json);
  EXPECT_THAT(not_json.error(), StartsWith("Decrypt parse: "));

  // In a list, what cannot be merged or read is left out, in order; only what could not be merged is
  // counted, since another read may merge it.
  base::LogCapture log;
  auto list = merge_encrypted_assessment_data({unreadable, plain, Json("text"), array_data});
  EXPECT_THAT(list.documents, ElementsAre(plain, array_data));
  EXPECT_EQ(list.skipped, 1u);
  EXPECT_THAT(log.lines(), Contains(StartsWith("[Prefetch] Skipped assessment e: Decrypt parse: ")));
  EXPECT_THAT(log.lines(), Contains("[Prefetch] Skipped assessment without an id: not an object"));
}

TEST_F(Pass, AReleasedGradeIsAnnouncedOnce) {
  app.create_window("main", true);  // the student is looking at the window: still told
  app.main_window()->focused = true;
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  auto before = notices().size();
  admin_post("/__admin/grades", {{"id", "grd_bio101_midterm_demo"},
                                 {"user_id", fixtures::kStudent},
                                 {"assessment_id", "asm_bio101_midterm"},
                                 {"assessment_title", "Biology Midterm Examination"},
                                 {"course_id", "crs_bio101"},
                                 {"submitted_at", "2026-12-12T10:00:00.000Z"},
                                 {"is_graded", true},
                                 {"has_grading", true},
                                 {"graded_at", "now"},
                                 {"score", 17.5},
                                 {"total_marks", 20}});
  ASSERT_TRUE(run_prefetch(run));
  auto after = notices();
  EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
            std::vector<std::string>{"Grade posted: Biology Midterm Examination, 17.5/20"});
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(notices().size(), after.size()) << "nothing new, nothing said";

  admin_post("/__admin/grade-comments",
             {{"grade_id", "grd_bio101_midterm_demo"}, {"body", "Well argued in question 3."}});
  ASSERT_TRUE(run_prefetch(run));
  EXPECT_EQ(notices().back(), "New comment on your submission: \"Well argued in question 3.\"");
}

TEST_F(Pass, PublishedQuestionsAreAnnounced) {
  auto run = refresh();
  ASSERT_TRUE(run_prefetch(run));
  auto before = notices().size();
  admin_post("/__admin/questions", {{"assessment_id", "asm_bio101_midterm"},
                                    {"questions",
                                     {{{"id", "q_mid_9"},
                                       {"order", 9},
                                       {"type", "short_answer"},
                                       {"question_text", "<p>Osmosis?</p>"},
                                       {"marks", 2}},
                                      {{"id", "q_mid_10"},
                                       {"order", 10},
                                       {"type", "short_answer"},
                                       {"question_text", "<p>Diffusion?</p>"},
                                       {"marks", 2}}}}});
  ASSERT_TRUE(run_prefetch(run));
  auto after = notices();
  ASSERT_GT(after.size(), before);
  EXPECT_THAT(std::vector<std::string>(after.begin() + before, after.end()),
              Contains("2 more questions added to: Biology Midterm Examination"));
}

}  // namespace
}  // namespace ovaro::prefetch
