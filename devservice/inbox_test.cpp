/*
 * Drives the inbox, messaging, contacts and reaction endpoints over HTTP as one signed-in student
 * and compares the JSON answers with the seeded data. The fixture supplies the client and the
 * bearer headers; its helper get() checks for status 200 and parses the body, while changes are
 * sent with post_json or a PUT and have their own status checked first. Within a test the order of
 * requests matters, since later counts rest on what earlier requests changed. The expected totals
 * are exact, so adding a seeded notice, message or thread means updating the numbers here.
 */
#include "devservice/test_support.h"

namespace ovaro::devservice::testing {
namespace {

class InboxTest : public ServiceTest {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
  // cannot stand in a function that returns Json. A failed request is therefore recorded and the
  // test goes on with whatever parse_body gives.
  Json get(const std::string& path) {
    auto reply = client->Get(path.c_str(), bearer);
    EXPECT_TRUE(reply && reply->status == 200) << path << ": " << (reply ? reply->body : "no reply");
    return parse_body(reply);
  }
  // Reduces each item to "kind:id" and keeps the order of the answer, so one vector comparison
  // checks membership, count and sorting together. A missing field becomes empty text, for example
  // ":ntc_library", which shows up as a mismatch instead of an exception.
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
  // The total matches the four items listed, two announcements and two notices.
  EXPECT_EQ(all["total"], 4);

  // The filter must drop the notices without disturbing the newest-first order of what remains.
  auto announcements = get("/api/institution/inbox/feed?kind=announcement");
  EXPECT_EQ(ids_and_kinds(announcements),
            (std::vector<std::string>{"announcement:ann_bio101_midterm", "announcement:ann_cs102_welcome"}));
  EXPECT_EQ(announcements["items"][0]["course_code"], "BIO101");
  EXPECT_EQ(announcements["items"][0]["attachments"].size(), 1u);

  // The institution's messages are its own notices only.
  EXPECT_EQ(ids_and_kinds(get("/api/institution/inbox/messages")),
            (std::vector<std::string>{"notice:ntc_library", "notice:ntc_exam_rules"}));
}

TEST_F(InboxTest, TheUnreadCountsFollowWhatTheStudentReads) {
  // One unread message and two unread notices add up to the total of 3; each of the two reads
  // below must lower its own count and the total.
  EXPECT_EQ(get("/api/messages/inbox-unread"), (Json{{"notices", 2}, {"messages", 1}, {"total", 3}}));

  auto put = client->Put("/api/institution/inbox/items/notice/ntc_library/state", bearer, R"({"read":true})",
                         "application/json");
  ASSERT_TRUE(put && put->status == 200);
  auto read = post_json("/api/messages/threads/thr_demo_bio/mark-read", Json::object());
  ASSERT_TRUE(read && read->status == 200);
  // One of two notices and the only unread message are now read, so 2 + 1 = 3 becomes 1 + 0 = 1.
  EXPECT_EQ(get("/api/messages/inbox-unread"), (Json{{"notices", 1}, {"messages", 0}, {"total", 1}}));
  // Index 0 is ntc_library, the newest notice and the one just marked. The whole state object is
  // compared, so an extra key in it would fail too.
  EXPECT_EQ(get("/api/institution/inbox/messages")["items"][0]["state"], (Json{{"read", true}}));

  // The student's own message is never unread to them.
  auto sent = post_json("/api/messages/threads/thr_demo_bio/messages", {{"body", "Thank you."}});
  ASSERT_TRUE(sent && sent->status == 201);
  // The thread was at zero after mark-read, so a count of 1 here would mean the student's own
  // reply had been counted.
  EXPECT_EQ(get("/api/messages/unread-count")["count"], 0);
  EXPECT_EQ(get("/api/messages/threads/thr_demo_bio")["thread"]["last_message"]["body"], "Thank you.");
}

TEST_F(InboxTest, AMessageCarriesTheFilesItsSenderUploadedFirst) {
  // Sending a file takes three steps in this order: ask for an upload address, PUT the bytes to
  // it, then name the storage key in a message.
  auto address =
      post_json("/api/messages/attachments/upload-url", {{"content_type", "image/png"}, {"file_name", "my notes.png"}});
  ASSERT_TRUE(address && address->status == 200) << (address ? address->body : "no reply");
  auto upload = parse_body(address);
  auto key = upload["storage_key"].get<std::string>();
  EXPECT_TRUE(key.starts_with("messages/" + std::string(kStudentId) + "/")) << key;
  // The client already holds the host, so the service's base URL is cut from the front of the full
  // address and only the path is requested.
  auto path = upload["upload_url"].get<std::string>().substr(service.base_url().size());
  // This PUT carries no bearer headers; the address obtained above is enough to store the file.
  auto stored = client->Put(path.c_str(), "png bytes", "image/png");
  ASSERT_TRUE(stored && stored->status == 200);
  // Uploaded files are the sender's own: nobody reads them by their address.
  EXPECT_EQ(client->Get(("/objects/" + key).c_str())->status, 403);

  // A file that was never uploaded, or that lies outside the sender's folder, is refused with the message.
  for (const std::string& foreign :
       std::vector<std::string>{"messages/usr_other/x.png", "attempts/a/x.png", key + ".missing"}) {
    // The first two keys lie outside the sender's folder. The third has the right folder but no
    // upload behind it, so checking the prefix alone would let it through.
    Json files = Json::array({Json{{"storage_key", foreign}}});
    auto refused = post_json("/api/messages/threads/thr_demo_bio/messages",
                             Json{{"body", "See attached"}, {"attachments", files}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << foreign;
  }
  // The thread still holds its two seeded messages: a refused attachment must not leave the
  // message text behind.
  EXPECT_EQ(get("/api/messages/threads/thr_demo_bio/messages")["messages"].size(), 2u);

  // Only the key and the file name are sent, so the content type and size checked below have to
  // come from the upload.
  Json files_sent = Json::array({Json{{"storage_key", key}, {"file_name", "my notes.png"}}});
  auto sent = post_json("/api/messages/threads/thr_demo_bio/messages",
                        Json{{"body", "See attached"}, {"attachments", files_sent}});
  ASSERT_TRUE(sent && sent->status == 201) << (sent ? sent->body : "no reply");
  auto message_id = parse_body(sent)["message"]["id"].get<std::string>();
  auto files = get("/api/messages/" + message_id + "/attachments")["attachments"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["file_name"], "my notes.png");
  EXPECT_EQ(files[0]["content_type"], "image/png");
  // "png bytes" is 9 bytes long, and the size must be that of the stored content.
  EXPECT_EQ(files[0]["size"], 9);
  EXPECT_EQ(client->Get("/api/messages/msg_unknown/attachments", bearer)->status, 404);
}

TEST_F(InboxTest, TheStudentsContactsAreTheLecturersOfTheirCourses) {
  std::vector<std::pair<std::string, std::string>> all;
  auto answer = get("/api/courses/contacts");
  for (const auto& contact : answer["contacts"]) all.emplace_back(contact["id"], contact["name"]);
  EXPECT_EQ(all, (std::vector<std::pair<std::string, std::string>>{{"usr_instructor_bio", "Dr. Ngozi Adeyemi"},
                                                                   {"usr_instructor_cs", "Mr. Kwame Mensah"}}));
  // The same contacts narrowed to one course, which leaves its single lecturer.
  auto one = get("/api/courses/CS102/contacts")["contacts"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["id"], "usr_instructor_cs");
}

TEST_F(InboxTest, TheStudentOpensAConversationWithTheirFirstMessage) {
  auto started = post_json(
      "/api/messages/threads",
      {{"recipient_id", "usr_instructor_cs"}, {"subject", "Office hours"}, {"body", "May I come on Friday?"}});
  ASSERT_TRUE(started && started->status == 201) << (started ? started->body : "no reply");
  auto thread = parse_body(started)["thread"];
  EXPECT_EQ(thread["subject"], "Office hours");
  // The opening message is the student's own, so the new thread starts with nothing unread.
  EXPECT_EQ(thread["unread_count"], 0);
  auto id = thread["id"].get<std::string>();
  auto messages = get("/api/messages/threads/" + id + "/messages")["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["body"], "May I come on Friday?");
  // The seeded thread plus the one just opened.
  EXPECT_EQ(get("/api/messages/threads")["threads"].size(), 2u);

  for (const auto& nobody : {"", "usr_nobody", std::string(kStudentId).c_str()}) {
    auto refused = post_json("/api/messages/threads", {{"recipient_id", nobody}, {"body", "Hello"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << nobody;
  }
  // The recipient is valid here, so the 400 is about the empty body; an unusable recipient is
  // answered with 404 instead.
  auto empty = post_json("/api/messages/threads", {{"recipient_id", "usr_instructor_cs"}, {"body", ""}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
}

TEST_F(InboxTest, AReactionIsSetAndTakenBackOncePerPersonAndOnlyOnWhatTheStudentSees) {
  // The query names several items as "type:id" pairs separated by commas, and the answers below
  // come in the same order.
  const std::string items =
      "/api/inbox/reactions?items=announcement:ann_bio101_midterm,announcement_comment:acm_midterm_2";
  auto seeded = get(items)["reactions"];
  ASSERT_EQ(seeded.size(), 2u);
  // The count of 1 with "reacted" false means the seeded reaction belongs to somebody else. That
  // lets the test tell the student's own reaction apart from it.
  EXPECT_EQ(seeded[0], Json({{"item_type", "announcement"},
                             {"item_id", "ann_bio101_midterm"},
                             {"emoji", "👍"},
                             {"count", 1},
                             {"reacted", false}}));
  EXPECT_EQ(seeded[1]["emoji"], "🎉");

  auto react = [&](const Json& body) { return post_json("/api/inbox/reactions", body); };
  const Json like = {
      {"item_type", "announcement"}, {"item_id", "ann_bio101_midterm"}, {"emoji", "👍"}, {"reacted", true}};
  // The request states the wanted end state and is not a toggle: the seeded reaction plus the
  // student's gives 2 after the first pass and must still give 2 after the second.
  for (int twice = 0; twice < 2; ++twice) {
    auto set = react(like);
    ASSERT_TRUE(set && set->status == 200) << (set ? set->body : "no reply");
    EXPECT_EQ(parse_body(set)["reactions"], Json::array({{{"item_type", "announcement"},
                                                          {"item_id", "ann_bio101_midterm"},
                                                          {"emoji", "👍"},
                                                          {"count", 2},
                                                          {"reacted", true}}}));
  }
  // A reaction on a second item, left in place so that the removal below can be shown to touch the
  // announcement alone.
  auto message = react({{"item_type", "message"}, {"item_id", "msg_demo_2"}, {"emoji", "❤️"}, {"reacted", true}});
  ASSERT_TRUE(message && message->status == 200);
  auto taken_back =
      react({{"item_type", "announcement"}, {"item_id", "ann_bio101_midterm"}, {"emoji", "👍"}, {"reacted", false}});
  ASSERT_TRUE(taken_back);
  // Taking back removes the student's reaction only: 2 falls to 1, the seeded one.
  EXPECT_EQ(parse_body(taken_back)["reactions"][0]["count"], 1);
  EXPECT_EQ(get("/api/inbox/reactions?items=message:msg_demo_2")["reactions"][0]["reacted"], true);

  struct Refused {
    Json body;
    int status;
  };
  // An emoji that is not accepted and a body without "reacted" are malformed requests, hence 400.
  // An unknown announcement and the item type "thread" are answered 404, the latter even though
  // thr_demo_bio exists.
  for (const auto& [body, status] : {
           Refused{
               {{"item_type", "announcement"}, {"item_id", "ann_bio101_midterm"}, {"emoji", "💩"}, {"reacted", true}},
               400},
           Refused{{{"item_type", "announcement"}, {"item_id", "ann_bio101_midterm"}, {"emoji", "👍"}}, 400},
           Refused{{{"item_type", "announcement"}, {"item_id", "ann_nowhere"}, {"emoji", "👍"}, {"reacted", true}},
                   404},
           Refused{{{"item_type", "thread"}, {"item_id", "thr_demo_bio"}, {"emoji", "👍"}, {"reacted", true}}, 404},
       }) {
    auto refused = react(body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, status) << body.dump();
  }
  // An item that is not there answers no reactions.
  EXPECT_TRUE(get("/api/inbox/reactions?items=message:msg_unknown")["reactions"].empty());
}

}  // namespace
}  // namespace ovaro::devservice::testing
