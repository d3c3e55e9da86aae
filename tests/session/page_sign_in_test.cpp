// The pages' calls act for the sign-in they were made under: once that sign-in has ended (the student signed
// out, whoever signed in since), the call is refused before it runs, and the refusal never waits behind the
// sign-out. A screen recording started for the student ends with their session, before the wipe.
#include <gtest/gtest.h>

#include <future>

#include "db/recordings.h"
#include "screencapture/recorder.h"
#include "sync_fixture.h"
#include "testing/eventually.h"

namespace ovaro {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using testing::eventually;

struct PageSignIn : testing::SyncFlow {
  // A call as the page makes it, under the sign-in `session`.
  Outcome page_call(const std::string& name, Json args, std::uint64_t session) {
    return testing::call_command_body(*core, app, name, platform::CallBody(std::move(args)), std::nullopt, false,
                                      session);
  }
  Outcome save_profile(std::uint64_t session, const std::string& who) {
    return page_call("save_cached_data", {{"cacheKey", "student_profile"}, {"data", Json({{"name", who}}).dump()}},
                     session);
  }
  Json profile(std::uint64_t session) {
    auto read = page_call("get_cached_data", {{"cacheKey", "student_profile"}}, session);
    EXPECT_TRUE(read.ok) << read.text;
    return Json::parse(read.text);
  }
};

TEST_F(PageSignIn, ACallOfAnEndedSignInIsRefusedWhoeverIsSignedInSince) {
  const auto first = call("get_session").session;
  ASSERT_TRUE(first);
  ASSERT_TRUE(save_profile(*first, "Amara Okafor").ok);

  const auto signed_out = call("clear_session").session;
  ASSERT_TRUE(signed_out);
  EXPECT_NE(*signed_out, *first);
  testing::sign_in_other_student(service, *this);
  const auto second = call("get_session").session;
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *signed_out);

  // The first student's page hears its profile only now, as a read still on its way at the sign-out does.
  for (auto ended : {*first, *signed_out}) {
    auto late = save_profile(ended, "Amara Okafor");
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, "that sign-in has ended");
    EXPECT_EQ(late.session, second) << "the refusal names the sign-in that holds now";
  }
  EXPECT_EQ(profile(*second), nullptr);
  ASSERT_TRUE(save_profile(*second, "Tunde Bello").ok);
  EXPECT_EQ(profile(*second), Json({{"name", "Tunde Bello"}}).dump());
  // A caller without pages names no sign-in and is not refused.
  EXPECT_TRUE(call("get_cached_data", {{"cacheKey", "student_profile"}}).ok);
  // The same student storing a renewed record keeps their sign-in: their page's calls go on.
  testing::sign_in_other_student(service, *this);
  EXPECT_TRUE(save_profile(*second, "Tunde Bello").ok);
}

// A call that arrives while a sign-out runs is never run on the window's thread and never halfway into the
// sign-out: it waits for the sign-out's end, then is refused when the sign-in it names ended, and acts for the
// student when the sign-out failed and they are still signed in.
TEST_F(PageSignIn, ACallDuringASignOutWaitsForItsEndAndIsJudgedByIt) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the sign-out fails" : "the sign-out finishes");
    // The wipe's last step, which always has a row to delete (the marker of whose data this is), refused.
    if (fails) db.exec("CREATE TRIGGER refuse_wipe BEFORE DELETE ON data_cache BEGIN SELECT RAISE(ABORT, 'no'); END");
    const std::string late_attempt = fails ? "att_late_kept" : "att_late_refused";
    const std::string late_events = "SELECT count(*) FROM activity_events WHERE attempt_id = '" + late_attempt + "'";
    const auto first = call("get_session").session;
    ASSERT_TRUE(first);
    // Work for the student that has not stopped yet holds the sign-out in its fence.
    auto& fence = core->state().services()->session_fence();
    auto working = fence.enter();
    ASSERT_TRUE(working);
    auto signing_out = testing::send_command_json(*core, app, "clear_session", Json::object());
    ASSERT_TRUE(eventually([&] { return fence.changing(); }));
    // Synchronous commands, which the window runs on its own thread, with and without a sign-in named.
    auto late = testing::send_command_body(
        *core, app, "save_cached_data",
        platform::CallBody(Json{{"cacheKey", "student_profile"}, {"data", R"({"name":"Amara Okafor"})"}}), std::nullopt,
        false, *first);
    auto unnamed = testing::send_command_json(*core, app, "save_activity_event",
                                              {{"attemptId", late_attempt}, {"eventType", "tab_hidden"}});
    EXPECT_EQ(late.wait_for(0s), std::future_status::timeout) << "run on the window's thread, or before the change";
    EXPECT_EQ(unnamed.wait_for(0s), std::future_status::timeout);
    working.reset();
    const auto signed_out = signing_out.get();
    EXPECT_EQ(signed_out.ok, !fails) << signed_out.text;
    EXPECT_EQ(signed_out.session == first, fails) << "a failed sign-out ended the sign-in all the same";
    const auto answered = late.get();
    EXPECT_EQ(answered.ok, fails) << answered.text;
    if (!fails) {
      EXPECT_EQ(answered.text, "that sign-in has ended");
    }
    EXPECT_TRUE(unnamed.get().ok) << "a call naming no sign-in acts for the one that holds after the change";
    EXPECT_EQ(db.integer(late_events), 1);
    if (fails) {
      EXPECT_EQ(profile(*first), Json({{"name", "Amara Okafor"}}).dump());
      db.exec("DROP TRIGGER refuse_wipe");
      ASSERT_TRUE(call("clear_session").ok);
    }
    testing::sign_in_other_student(service, *this);
    EXPECT_EQ(db.integer(late_events), 0) << "the next student holds what was written for the one who left";
    ASSERT_TRUE(call("clear_session").ok);
    sign_in();
    // Written after the sign-out, the event was the student's and comes back to them; written while they were
    // still signed in, it went with their own sign-out as proctoring reports of an attempt with nothing
    // unsent do.
    EXPECT_EQ(db.integer(late_events), fails ? 0 : 1);
  }
}

TEST_F(PageSignIn, AScreenRecordingEndsWithItsStudentsSessionBeforeTheWipe) {
  const std::string attempt = "att_recorded";
  auto started = call("start_screen_recording", {{"attemptId", attempt}, {"maxHeight", 480u}});
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_TRUE(eventually([] { return screencapture::is_screen_recording_active(); }));
  ASSERT_TRUE(call("clear_session").ok);
  EXPECT_FALSE(screencapture::is_screen_recording_active()) << "still recording after the sign-out";
  // Nothing of the recording lands after the wipe: no piece row for anyone, now or at the next sign-in.
  testing::sign_in_other_student(service, *this);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM video_chunks"), "0");
  EXPECT_EQ(Json::parse(call("list_unsent_work").text), Json::array());
  // No new recording starts for nobody: after a sign-out the session is closed until the next sign-in.
  ASSERT_TRUE(call("clear_session").ok);
  auto refused = call("start_screen_recording", {{"attemptId", attempt}, {"maxHeight", 480u}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "start_screen_recording: no student is signed in");
  EXPECT_FALSE(screencapture::is_screen_recording_active());
}

}  // namespace
}  // namespace ovaro
