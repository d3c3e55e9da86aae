/*
 * Drives the attempt routes over HTTP as a signed-in student would and checks statuses, refusal
 * codes and the state left behind. The ExamTest helpers wrap the calls that need a signed token,
 * so a test names just the attempt and its answers. Most tests create an attempt, act on it, and
 * then read the result back through details() or service.state(). The order of calls within a test
 * matters, because submitting closes the attempt and uses up one of the assessment's submissions.
 */
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "db/crypto.h"
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class ExamTest : public ServiceTest {
 protected:
  // The default carries an accepted declaration, which the proctored midterm needs; pass Json() to
  // try a start without one.
  httplib::Result start(const std::string& attempt, Json acceptance_record = acceptance()) {
    return client->Put(("/api/assessment-attempts/" + attempt + "/start").c_str(), bearer,
                       base::json::dump(Json{{"token", start_token(attempt, std::move(acceptance_record))}}),
                       "application/json");
  }
  // The attempt is named only in the token and in each answer. Tests can therefore make the two
  // disagree.
  httplib::Result save(const std::string& attempt, Json data) {
    return post_json("/api/assessment-attempt-answers/session", {{"answers", submit_token(std::move(data), attempt)}});
  }
  // The key goes into the header and the body, which must match. The bearer headers are copied so
  // that a key does not stay behind in the fixture for later requests.
  httplib::Result submit(const std::string& attempt, const std::string& key, Json answers = Json::array()) {
    auto headers = bearer;
    headers.emplace("Idempotency-Key", key);
    return post_json("/api/assessment-attempts/" + attempt + "/submit",
                     {{"client_submission_key", key}, {"token", submit_token(std::move(answers), attempt)}}, headers);
  }
  // EXPECT is used because ASSERT works only in functions that return void. The result is the
  // outer reply; its "data" is text that the caller parses again.
  Json details(const std::string& attempt) {
    auto reply = client->Get(("/api/assessment-attempts/" + attempt + "/details").c_str(), bearer);
    EXPECT_TRUE(reply && reply->status == 200);
    return parse_body(reply);
  }
  // This counts in the service's own state, so a submission recorded twice shows even when both
  // replies look alike.
  std::size_t submissions_of(const std::string& attempt) {
    auto all = service.state()["submissions"];
    return std::count_if(all.begin(), all.end(), [&](const Json& s) { return s["attempt_id"] == attempt; });
  }
};

Json answer(const std::string& attempt, const std::string& question, Json value) {
  return {{"attempt_id", attempt}, {"question_id", question}, {"student_answer", std::move(value)}};
}

TEST_F(ExamTest, AttemptIsCreatedStartedAnsweredAndDescribed) {
  auto attempt = create_attempt();
  // The client_id becomes the attempt's id, so sending it again asks for an attempt that exists.
  auto again = post_json("/api/assessment-attempts", {{"assessment_id", kMidterm}, {"client_id", attempt}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  // A proctored assessment starts only with the integrity declaration accepted.
  auto without = start(attempt, Json());
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 422);
  // The refused start above left the attempt unstarted, so this one succeeds and only the next is
  // a repeat.
  auto started = start(attempt);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200) << started->body;
  auto twice = start(attempt);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 409);

  auto saved = save(attempt, Json::array({answer(attempt, "q_mid_1", "b"), answer(attempt, "q_mid_3", "mitosis")}));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  // Only one of the two questions is sent again. The other answer must survive, which the count of
  // 2 below confirms.
  auto resaved = save(attempt, Json::array({answer(attempt, "q_mid_1", "c")}));
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->status, 200);

  auto metadata =
      client->Patch(("/api/assessment-attempts/" + attempt + "/details").c_str(), bearer,
                    base::json::dump(Json{{"attemptId", attempt}, {"elapsed_time", 120}}), "application/json");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->status, 200);

  auto body = details(attempt);
  ASSERT_TRUE(body["data"].is_string());
  auto document = base::json::parse(body["data"].get<std::string>()).value();
  EXPECT_EQ(document["id"], attempt);
  EXPECT_EQ(document["assessment_id"], kMidterm);
  EXPECT_EQ(document["status"], "in_progress");
  // The start time shown is the one in the declaration, not the service's clock. The comparison
  // needs acceptance() to give the same time on each call.
  EXPECT_EQ(document["started_at"], acceptance()["acceptedAt"]);
  // The value comes back from the metadata patched above.
  EXPECT_EQ(document["elapsed_time"], 120);
  EXPECT_EQ(document["total_questions"], 5);
  EXPECT_EQ(document["questions"].size(), 5u);
  ASSERT_EQ(document["answers"].size(), 2u);
  EXPECT_EQ(document["answers"][0]["question_id"], "q_mid_1");
  EXPECT_EQ(document["answers"][0]["student_answer"], "c") << "a later save replaces the answer";
}

TEST_F(ExamTest, AnswersAreRefusedWhenTheyDoNotFitTheAttempt) {
  auto attempt = create_attempt();
  auto other = create_attempt();
  struct Case {
    const char* name;
    std::string token;
    int status;
    const char* code;
  };
  // Each row breaks one rule and keeps the rest valid, so its code can come from one check only.
  // The last two rows send no answers, because the token or the attempt must be refused before any
  // answer is looked at.
  std::vector<Case> cases = {
      {"answer of another attempt", submit_token(Json::array({answer(other, "q_mid_1", "a")}), attempt), 400,
       "ATTEMPT_MISMATCH"},
      {"unknown question", submit_token(Json::array({answer(attempt, "q_nope", "a")}), attempt), 400,
       "UNKNOWN_QUESTION"},
      {"data not an array", submit_token(answer(attempt, "q_mid_1", "a"), attempt), 400, "INVALID_TOKEN"},
      {"expired token", submit_token(Json::array(), attempt, 60), 401, "TOKEN_EXPIRED"},
      {"attempt that does not exist", submit_token(Json::array(), "no-such-attempt"), 404, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    auto reply = post_json("/api/assessment-attempt-answers/session", {{"answers", c.token}});
    ASSERT_TRUE(reply) << c.name;
    // The row's name and the reply's body are printed, since the loop would not otherwise show
    // which case failed.
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    EXPECT_EQ(parse_body(reply)["code"], c.code) << c.name;
  }
  // Another student's attempt reads as missing.
  auto stranger = service.issue_tokens(kOtherStudentId, 600);
  ASSERT_TRUE(stranger);
  auto theirs = post_json("/api/assessment-attempt-answers/session",
                          {{"answers", submit_token(Json::array({answer(attempt, "q_mid_1", "a")}), attempt)}},
                          {{"Authorization", "Bearer " + (*stranger)["accessToken"].get<std::string>()}});
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->status, 404);
}

TEST_F(ExamTest, RepeatedSubmissionKeyIsRecordedOnceAndAnsweredTheSame) {
  auto attempt = create_attempt();
  ASSERT_EQ(start(attempt)->status, 200);
  auto key = "desktop:" + attempt + ":1";
  // Both calls send the same key and answers, as a client does when it never saw the first reply.
  auto first = submit(attempt, key, Json::array({answer(attempt, "q_mid_1", "b")}));
  auto second = submit(attempt, key, Json::array({answer(attempt, "q_mid_1", "b")}));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(second->status, 200);
  // The bodies must match to the byte, grade_id included, so the second reply has to repeat the
  // first result rather than describe a new one.
  EXPECT_EQ(second->body, first->body);
  EXPECT_EQ(second->get_header_value("Idempotent-Replayed"), "true");
  auto reply = parse_body(first);
  EXPECT_EQ(reply["submission_number"], 1);
  EXPECT_TRUE(reply["grade_id"].is_string());
  EXPECT_EQ(submissions_of(attempt), 1u);

  // A new key for a submitted attempt is refused; the old key for another attempt is refused too.
  auto new_key = submit(attempt, "desktop:" + attempt + ":2");
  ASSERT_TRUE(new_key);
  EXPECT_EQ(new_key->status, 409);
  auto other = create_attempt();
  auto reused = submit(other, key);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 422);
  EXPECT_EQ(submissions_of(attempt), 1u);
  // The refused reuse must leave no trace on the other attempt.
  EXPECT_EQ(submissions_of(other), 0u);

  // The pending grade of the submission is in the student's grades.
  auto grades = parse_body(client->Get("/api/grades/student", bearer));
  EXPECT_TRUE(std::any_of(grades.begin(), grades.end(), [&](const Json& g) { return g["id"] == reply["grade_id"]; }));
}

TEST_F(ExamTest, SubmissionNeedsItsKeyInHeaderAndBody) {
  auto attempt = create_attempt();
  auto token = submit_token(Json::array(), attempt);
  auto no_header =
      post_json("/api/assessment-attempts/" + attempt + "/submit", {{"client_submission_key", "k1"}, {"token", token}});
  // These headers say k1 for both the mismatch and the expired token below. The last submission
  // uses k1 again and succeeds, so none of the refusals may have claimed the key.
  auto headers = bearer;
  headers.emplace("Idempotency-Key", "k1");
  auto mismatch = post_json("/api/assessment-attempts/" + attempt + "/submit",
                            {{"client_submission_key", "k2"}, {"token", token}}, headers);
  ASSERT_TRUE(no_header && mismatch);
  EXPECT_EQ(no_header->status, 400);
  EXPECT_EQ(parse_body(no_header)["code"], "IDEMPOTENCY_KEY_REQUIRED");
  EXPECT_EQ(mismatch->status, 400);
  EXPECT_EQ(parse_body(mismatch)["code"], "IDEMPOTENCY_KEY_MISMATCH");
  // A refused token is not remembered under the key: the retry with a good token goes through.
  auto expired =
      post_json("/api/assessment-attempts/" + attempt + "/submit",
                {{"client_submission_key", "k1"}, {"token", submit_token(Json::array(), attempt, 60)}}, headers);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
  auto good = submit(attempt, "k1");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << good->body;
}

TEST_F(ExamTest, SubmissionsBeyondTheLimitAreRefusedWithItsCode) {
  auto first = create_attempt("asm_cs102_quiz2");  // one attempt allowed
  // Both attempts are created while no submission exists, so creation lets both through (0 used of
  // 1). The limit has to be checked again at submission, which is where the second one fails.
  auto second = create_attempt("asm_cs102_quiz2");
  // The attempt was never started; the service accepts a submission straight from "prefetched".
  ASSERT_EQ(submit(first, "k-first")->status, 200);
  auto over = submit(second, "k-second");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(parse_body(over)["code"], "SUBMISSION_LIMIT");
  // A new attempt is refused at creation now, with the code the program reads as "limit reached".
  auto third = post_json("/api/assessment-attempts", {{"assessment_id", "asm_cs102_quiz2"}, {"client_id", "c3"}});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 400);
  EXPECT_EQ(parse_body(third)["code"], "SUBMISSION_LIMIT");
  // The closed quiz takes no new attempt either.
  auto closed = post_json("/api/assessment-attempts", {{"assessment_id", "asm_bio101_quiz1"}, {"client_id", "c4"}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 400);
}

TEST_F(ExamTest, AnswerReplacementNeedsTheAnswersOwnAttemptAndAnOpenOne) {
  auto attempt = create_attempt();
  // Saving works before the start, so this test needs none. The reply gives the id that the
  // replacement must name.
  auto saved = parse_body(save(attempt, Json::array({answer(attempt, "q_mid_3", "meiosis")})));
  auto answer_id = saved["answers"][0]["id"].get<std::string>();
  // The answer's id and the claimed attempt are separate arguments so that a case can make them
  // disagree. The value goes in bare, not wrapped in an answer document.
  auto replace = [&](const std::string& id, const std::string& claimed, Json value) {
    return client->Patch(
        ("/api/assessment-attempt-answers/" + id).c_str(), bearer,
        base::json::dump(Json{{"student_answer", submit_token(Json::array({std::move(value)}), claimed)}}),
        "application/json");
  };
  auto done = replace(answer_id, attempt, "mitosis");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(details(attempt).contains("data"), true);
  auto document = base::json::parse(details(attempt)["data"].get<std::string>()).value();
  EXPECT_EQ(document["answers"][0]["student_answer"], "mitosis");

  auto other = create_attempt();
  // The answer exists and belongs to this student, so only the token's attempt is wrong: 400. The
  // unknown id below finds no answer at all: 404.
  auto wrong_attempt = replace(answer_id, other, "x");
  auto unknown = replace("ans_missing", attempt, "x");
  ASSERT_TRUE(wrong_attempt && unknown);
  EXPECT_EQ(wrong_attempt->status, 400);
  EXPECT_EQ(unknown->status, 404);
  // The same replacement that worked above must fail once the attempt is submitted.
  ASSERT_EQ(submit(attempt, "k-replace")->status, 200);
  auto after_submit = replace(answer_id, attempt, "x");
  ASSERT_TRUE(after_submit);
  EXPECT_EQ(after_submit->status, 409);
  EXPECT_TRUE(parse_body(after_submit)["error"].is_string());
}

TEST_F(ExamTest, TheSubmittedAnswersBecomeTheAttemptsAnswers) {
  // An answer saved while typing, then handed in finished: what the service keeps is what was submitted,
  // under the answer's own id, so that the grade shows it and a replacement can still name it.
  auto attempt = create_attempt();
  auto saved = parse_body(save(attempt, Json::array({answer(attempt, "q_mid_3", "mito")})));
  auto answer_id = saved["answers"][0]["id"].get<std::string>();
  // The saved question is submitted with a new value, together with one that was never saved.
  ASSERT_EQ(
      submit(attempt, "k-final", Json::array({answer(attempt, "q_mid_3", "mitosis"), answer(attempt, "q_mid_1", "b")}))
          ->status,
      200);
  auto document = base::json::parse(details(attempt)["data"].get<std::string>()).value();
  ASSERT_EQ(document["answers"].size(), 2u);
  // The saved answer keeps its first place and takes the submitted value; the new question is
  // added after it. The total of 2 shows that nothing was doubled.
  EXPECT_EQ(document["answers"][0]["question_id"], "q_mid_3");
  EXPECT_EQ(document["answers"][0]["student_answer"], "mitosis");
  EXPECT_EQ(document["answers"][1]["student_answer"], "b");
  auto attempts = service.state()["attempts"];
  auto kept = std::find_if(attempts.begin(), attempts.end(), [&](const Json& a) { return a["id"] == attempt; });
  ASSERT_NE(kept, attempts.end());
  // The id handed out by the first save still names the answer after submission.
  EXPECT_EQ((*kept)["answers"][0]["id"], answer_id);
}

// Opened the way the client opens it.
std::string open_envelope(const std::string& envelope) {
  return ovaro::db::crypto::decrypt_prefetch(envelope).value_or("");
}

TEST_F(ExamTest, TheAssessmentNamesTheStudentsAttemptInProgressUntilItIsSubmitted) {
  // Returns the whole reply and the midterm's entry in it, or null when the midterm is not listed.
  // The empty list of known ids and a null `last` ask as a client that has synced nothing.
  auto midterm_of = [&](const httplib::Headers& who, const Json& last) {
    auto reply = post_json("/api/assessments/student-content",
                           {{"knownAssessmentIds", Json::array()}, {"lastSyncedAt", last}}, who);
    EXPECT_TRUE(reply && reply->status == 200);
    auto body = parse_body(reply);
    for (const auto& assessment : body["assessments"])
      if (assessment["id"] == kMidterm) return std::pair{body, assessment};
    return std::pair{body, Json()};
  };
  auto [first, before] = midterm_of(bearer, nullptr);
  EXPECT_TRUE(before["in_progress_attempt_id"].is_null());

  auto attempt = create_attempt();
  EXPECT_TRUE(midterm_of(bearer, nullptr).second["in_progress_attempt_id"].is_null()) << "opened, not started";
  // Times are kept in whole milliseconds, so without the pause the start could fall in the same
  // millisecond as serverTs and not be later than it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the start comes after serverTs
  ASSERT_EQ(start(attempt)->status, 200);
  // A computer that polled before the start hears of it, with every assessment it already knows.
  Json known = Json::array();
  for (const auto& assessment : first["assessments"]) known.push_back(assessment["id"]);
  auto since = post_json("/api/assessments/student-content",
                         {{"knownAssessmentIds", known}, {"lastSyncedAt", first["serverTs"]}});
  ASSERT_TRUE(since && since->status == 200);
  auto changed = parse_body(since);
  EXPECT_EQ(changed["changed"], true);
  EXPECT_EQ(changed["assessments"][0]["in_progress_attempt_id"], attempt);

  auto other = service.issue_tokens(kOtherStudentId, 3600);
  ASSERT_TRUE(other);
  // The same midterm is read as another student, to show that the field depends on who asks.
  httplib::Headers other_bearer = {{"Authorization", "Bearer " + (*other)["accessToken"].get<std::string>()}};
  EXPECT_TRUE(midterm_of(other_bearer, nullptr).second["in_progress_attempt_id"].is_null()) << "another student's";

  // Submission ends the progress, so the field goes back to null.
  ASSERT_EQ(submit(attempt, "k-1")->status, 200);
  EXPECT_TRUE(midterm_of(bearer, nullptr).second["in_progress_attempt_id"].is_null()) << "submitted";
}

TEST_F(ExamTest, DetailsOfAFlaggedAttemptTravelEncryptedUnderTheTransportKey) {
  auto attempt = create_attempt();
  // The flag is set on the attempt's id here; further down it is the assessment's id that is
  // flagged.
  service.set_encrypted_details(attempt, true);
  auto envelope = details(attempt)["data"].get<std::string>();
  EXPECT_FALSE(base::json::parse(envelope)) << "the envelope is not JSON text";
  // Base64 turns 3 bytes into 4 characters, so 12 bytes give 16 without padding, at indexes 0 to
  // 15, and the dot follows at 16.
  EXPECT_EQ(envelope.find('.'), 16u) << "Base64 of the 12-byte nonce, then the ciphertext";
  auto document = base::json::parse(open_envelope(envelope));
  ASSERT_TRUE(document) << "the envelope opens with the transport key";
  EXPECT_EQ((*document)["id"], attempt);

  // The flag is read on each request, so the same attempt is answered in plain JSON as soon as it
  // is cleared.
  service.set_encrypted_details(attempt, false);
  EXPECT_TRUE(base::json::parse(details(attempt)["data"].get<std::string>()));
  // The seed flags one assessment: every attempt of it is answered encrypted.
  auto quiz = create_attempt("asm_cs102_quiz2");
  EXPECT_TRUE(base::json::parse(open_envelope(details(quiz)["data"].get<std::string>())));
}

}  // namespace
}  // namespace ovaro::devservice::testing
