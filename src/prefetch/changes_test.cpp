// The change detectors: which change of a grade list or of the comment summaries gives which
// notification, and the six-hour de-duplication through the notification log.
#include "prefetch/changes.h"

#include <gmock/gmock.h>

#include "platform/fake/app.h"
#include "testing/temp_db.h"

namespace ovaro::prefetch {
namespace {

using base::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> bodies(platform::fake::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& shown : app.fake_notifier().shown()) out.push_back(shown.body);
  return out;
}

struct Case {
  const char* name;
  std::optional<std::string> previous;
  std::string current;
  std::vector<std::string> expected;
};

// Each case on a fresh database, so that the notification log of one case cannot hide another's.
template <std::size_t N, class Detector>
void expect_notices(const Case (&cases)[N], Detector detect) {
  for (const auto& c : cases) {
    ovaro::testing::TempDb db;
    platform::fake::FakeApp app;
    detect(app, *db, c.previous, Json::parse(c.current));
    EXPECT_EQ(bodies(app), c.expected) << c.name;
  }
}

TEST(GradeChanges, Table) {
  const std::string graded = R"([{"id":"g","assessment_title":"Quiz","has_grading":true,"graded_at":null}])";
  const std::string ungraded = R"([{"id":"g","assessment_title":"Quiz","has_grading":false}])";
  auto released = [](const char* score, const char* total = "10") {
    return std::string(R"([{"id":"g","assessment_title":"Quiz","graded_at":"2026-12-01T00:00:00Z","score":)") + score +
           (total ? std::string(R"(,"total_marks":)") + total : std::string()) + "}]";
  };
  const Case cases[] = {
      {"graded without a release",
       ungraded,
       graded,
       {"Your submission has been graded: Quiz. Grades will appear when released."}},
      {"still graded", graded, graded, {}},
      {"released", graded, released("8"), {"Grade posted: Quiz, 8/10"}},
      {"released with a fraction", graded, released("92.5", "100"), {"Grade posted: Quiz, 92.5/100"}},
      {"released without a maximum", graded, released("8", nullptr), {}},
      {"score changed", released("8"), released("9"), {"Grade updated: Quiz"}},
      {"8 and 8.0 are one score", released("8"), released("8.0"), {}},
      {"score removed", released("8"), released("null"), {"Grade updated: Quiz"}},
      {"changed without a maximum", released("8", nullptr), released("9", nullptr), {"Grade updated: Quiz"}},
      {"no title",
       std::nullopt,
       R"([{"id":"g","graded_at":"x","score":1,"total_marks":2}])",
       {"Grade posted: Assessment, 1/2"}},
      {"graded counts from the release when has_grading is not a boolean",
       std::nullopt,
       R"([{"id":"g","has_grading":"yes","graded_at":null}])",
       {}},
      {"entries without a string id are ignored",
       std::nullopt,
       R"([{"id":5,"graded_at":"x","score":1,"total_marks":2}])",
       {}},
      {"a current list that is not an array", std::nullopt, R"({"id":"g"})", {}},
      {"a previous list that is not an array counts as empty", "not json", released("8"), {"Grade posted: Quiz, 8/10"}},
  };
  expect_notices(cases, detect_and_notify_grade_changes);
}

TEST(CommentChanges, Table) {
  auto summary = [](const char* unread, const char* preview = "\"Look again at question 2\"") {
    std::string text = std::string(R"([{"grade_id":"g","unread_comments":)") + unread;
    if (preview) text += std::string(R"(,"last_comment_preview":)") + preview;
    return text + "}]";
  };
  const std::string shown = "New comment on your submission: \"Look again at question 2\"";
  const Case cases[] = {
      {"more unread", summary("2"), summary("3"), {shown}},
      {"fewer unread", summary("3"), summary("2"), {}},
      {"none unread", summary("0"), summary("0"), {}},
      {"first seen with unread comments", std::nullopt, summary("2"), {shown}},
      {"no preview",
       std::nullopt,
       summary("1", nullptr),
       {"New comment on your submission: \"New feedback available\""}},
      {"a count with a decimal point is 0", std::nullopt, summary("3.0"), {}},
      {"a count beyond 64 bits is 0", std::nullopt, summary("99999999999999999999"), {}},
  };
  expect_notices(cases, detect_and_notify_comment_changes);
}

TEST(GradeChanges, TheSameEntryIsAnnouncedOncePerSixHours) {
  ovaro::testing::TempDb db;
  platform::fake::FakeApp app;
  std::string five = "[";
  for (int i = 1; i <= 5; ++i)
    five += std::string(i > 1 ? "," : "") + R"({"id":"g)" + std::to_string(i) + R"(","assessment_title":"T)" +
            std::to_string(i) + R"(","graded_at":"x","score":)" + std::to_string(i) + R"(,"total_marks":5})";
  five += "]";
  detect_and_notify_grade_changes(app, *db, std::nullopt, Json::parse(five));
  EXPECT_THAT(bodies(app), ElementsAre("Grade posted: T1, 1/5", "Grade posted: T2, 2/5", "Grade posted: T3, 3/5",
                                       "Grade posted: T4, 4/5", "Grade posted: T5, 5/5"));
  // After a sign-out the previous list is gone again; the log still holds the five.
  detect_and_notify_grade_changes(app, *db, std::nullopt, Json::parse(five));
  EXPECT_EQ(app.fake_notifier().shown().size(), 5u);
  // A log that cannot be reached skips the entry without a word.
  db.poison_writer();
  detect_and_notify_grade_changes(app, *db, std::nullopt,
                                  Json::parse(R"([{"id":"new","graded_at":"x","score":1,"total_marks":2}])"));
  EXPECT_EQ(app.fake_notifier().shown().size(), 5u);
}

}  // namespace
}  // namespace ovaro::prefetch
