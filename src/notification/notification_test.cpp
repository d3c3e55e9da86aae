/*
 * These tests check the notification texts first, as plain strings, and then the sending of them
 * through a FakeApp. The fake runs a posted task before the post returns, so a test can look at
 * the shown notification and the captured log right after send(). The last test drives
 * app_in_background() by changing the flags of a fake window directly.
 */
#include "notification/notification.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "platform/fake/app.h"

namespace ovaro::notification {
namespace {

TEST(NotificationBodies, Table) {
  const std::string sixty_accented(60 * 2, 'x');
  std::string accented;
  // In UTF-8 each of these letters takes two bytes, so the text is 60 characters but 120 bytes.
  // Its row expects no ellipsis, which a limit counted in bytes would fail.
  for (int i = 0; i < 60; ++i) accented += "é";
  // Each row pairs a built body with the exact text expected. The comment rows sit on both sides
  // of the limit: 60 letters stay whole, while 61 keep the first 60 and gain an ellipsis. A count
  // of 0 takes the plural, like 2.
  const std::pair<std::string, std::string> cases[] = {
      {comment_body("your submission", std::string(60, 'a')),
       "New comment on your submission: \"" + std::string(60, 'a') + "\""},
      {comment_body("your submission", std::string(61, 'a')),
       "New comment on your submission: \"" + std::string(60, 'a') + "\u2026\""},
      {comment_body("x", accented), "New comment on x: \"" + accented + "\""},
      {grade_body("Quiz", 85, 100), "Grade posted: Quiz, 85/100"},
      {grade_body("Quiz", 92.5, 100), "Grade posted: Quiz, 92.5/100"},
      {questions_added_body("Quiz", 1), "1 more question added to: Quiz"},
      {questions_added_body("Quiz", 0), "0 more questions added to: Quiz"},
      {questions_added_body("Quiz", 2), "2 more questions added to: Quiz"},
      {submission_synced_body(std::nullopt), "Your assessment was sent to your teacher."},
      {submission_synced_body(std::string("Midterm")), "Midterm was sent to your teacher."},
      {access_updated_body("Quiz", true, true), "Assessment deadline extended and more attempts added: Quiz"},
      {access_updated_body("Quiz", true, false), "Assessment deadline extended: Quiz"},
      {access_updated_body("Quiz", false, true), "Assessment more attempts added: Quiz"},
      {access_updated_body("Quiz", false, false), "Assessment availability updated: Quiz"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(body, expected);
}

TEST(Notification, SentOnTheMainThreadWithTheProductTitle) {
  platform::fake::FakeApp app;
  base::LogCapture log;
  send(app, std::string(kOfflineAnswersNotice), "assessment");
  auto shown = app.fake_notifier().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Ovaro Student");
  EXPECT_EQ(shown[0].body, kOfflineAnswersNotice);
  EXPECT_EQ(shown[0].group, "assessment");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Notification] Sent [assessment] " + std::string(kOfflineAnswersNotice)});
}

TEST(Notification, AfterTheEventLoopOnlyTheQueueFailureIsWritten) {
  platform::fake::FakeApp app;
  // From here post_to_main_thread() fails without running its task, so nothing reaches the
  // notifier and the log holds the failure line alone.
  app.end_event_loop();
  base::LogCapture log;
  send(app, "Grade posted: Quiz, 8/10", "assessment");
  EXPECT_TRUE(app.fake_notifier().shown().empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[Notification] Failed to queue [assessment]: the event loop has ended"});
}

TEST(Notification, CarriesTheIconShippedBesideTheProgram) {
  platform::fake::FakeApp app;
  send(app, "A new version is available", "update");
  auto shown = app.fake_notifier().shown();
  // Asserted rather than expected, because the lines below index the first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].icon.ends_with("/icons/icon.png")) << shown[0].icon;
  // Looks at the disk, so the icon has to be in place where the test runs.
  EXPECT_TRUE(std::filesystem::is_regular_file(shown[0].icon)) << shown[0].icon;
}

TEST(Notification, BackgroundMeansMissingHiddenMinimizedOrUnfocused) {
  platform::fake::FakeApp app;
  // No window has been created yet, which covers the missing case.
  EXPECT_TRUE(app_in_background(app));
  config::WindowConfig main_window;
  main_window.label = "main";
  app.create_window(main_window);
  auto* window = app.main_window();
  struct Case {
    bool visible, minimized, focused, background;
  };
  // Each of the first three rows has just one flag in the background state, so any single one must
  // be enough. The last row, visible, not minimized and focused, is the only foreground one.
  for (const auto& c : {Case{false, false, true, true}, Case{true, true, true, true}, Case{true, false, false, true},
                        Case{true, false, true, false}}) {
    window->visible = c.visible;
    window->minimized = c.minimized;
    window->focused = c.focused;
    EXPECT_EQ(app_in_background(app), c.background) << c.visible << c.minimized << c.focused;
  }
}

}  // namespace
}  // namespace ovaro::notification
