#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class InboxTest : public ServiceTest {
 protected:
  Json get(const std::string& path) {
    auto reply = client->Get(path.c_str(), bearer);
    EXPECT_TRUE(reply && reply->status == 200) << path << ": " << (reply ? reply->body : "no reply");
    return parse_body(reply);
  }
  static std::vector<std::string> ids_and_kinds(const Json& answer) {
    std::vector<std::string> found;
    for (const auto& item : answer["items"]) found.push_back(item.value("kind", "") + ":" + item.value("id", ""));
    return found;
  }
};

TEST_F(InboxTest, TheFeedHoldsNoticesAndTheCourseAnnouncementsNewestFirstOrOneKindOfThem) {
  auto all = get("/api/institution/inbox/feed");
  EXPECT_EQ(ids_and_kinds(all), (std::vector<std::string>{"announcement:ann_bio101_midterm", "notice:ntc_library",
                                                            "announcement:ann_cs102_welcome", "notice:ntc_exam_rules"}));
  EXPECT_EQ(all["total"], 4);

  auto announcements = get("/api/institution/inbox/feed?kind=announcement");
  EXPECT_EQ(ids_and_kinds(announcements), (std::vector<std::string>{"announcement:ann_bio101_midterm", "announcement:ann_cs102_welcome"}));
  EXPECT_EQ(announcements["items"][0]["course_code"], "BIO101");
  EXPECT_EQ(announcements["items"][0]["attachments"].size(), 1u);

  // The institution's messages are its own notices only.
  EXPECT_EQ(ids_and_kinds(get("/api/institution/inbox/messages")), (std::vector<std::string>{"notice:ntc_library", "notice:ntc_exam_rules"}));
}

TEST_F(InboxTest, TheUnreadCountsFollowWhatTheStudentReads) {
  EXPECT_EQ(get("/api/messages/inbox-unread"), (Json{{"notices", 2}, {"messages", 1}, {"total", 3}}));

  auto put = client->Put("/api/institution/inbox/items/notice/ntc_library/state", bearer, R"({"read":true})", "application/json");
  ASSERT_TRUE(put && put->status == 200);
  auto read = post_json("/api/messages/threads/thr_demo_bio/mark-read", Json::object());
  ASSERT_TRUE(read && read->status == 200);
  EXPECT_EQ(get("/api/messages/inbox-unread"), (Json{{"notices", 1}, {"messages", 0}, {"total", 1}}));
  EXPECT_EQ(get("/api/institution/inbox/messages")["items"][0]["state"], (Json{{"read", true}}));

  // The student's own message is never unread to them.
  auto sent = post_json("/api/messages/threads/thr_demo_bio/messages", {{"body", "Thank you."}});
  ASSERT_TRUE(sent && sent->status == 201);
  EXPECT_EQ(get("/api/messages/unread-count")["count"], 0);
  EXPECT_EQ(get("/api/messages/threads/thr_demo_bio")["thread"]["last_message"]["body"], "Thank you.");
}

}  // namespace
}  // namespace ovaro::devservice::testing
