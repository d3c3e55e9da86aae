// Conversations around the courses: comments on grades and announcements, message threads, and the
// institution's inbox of notices with the student's read and archive states.
#include <algorithm>

#include "base/ids.h"
#include "base/time.h"
#include "devservice/catalog.h"
#include "devservice/content_routes.h"
#include "devservice/upload_routes.h"

namespace ovaro::devservice {
namespace {

std::string now_text() { return base::format_rfc3339_millis_z(base::now_unix_ms()); }

bool read_by(const Json& item, std::string_view user_id) {
  const auto& readers = item.value("read_by", Json::array());
  return std::find(readers.begin(), readers.end(), Json(user_id)) != readers.end();
}

void mark_read(Json& item, const std::string& user_id) {
  if (!read_by(item, user_id)) item["read_by"].push_back(user_id);
}

// The comments (grade or announcement) whose `owner_key` is `owner_id`, oldest first.
Json comments_of(const Json& comments, const char* owner_key, std::string_view owner_id) {
  Json list = Json::array();
  for (const auto& comment : comments) {
    if (comment.value(owner_key, "") == owner_id) list.push_back(comment);
  }
  return list;
}

Json summary_of(const Json& comments, std::string_view user_id) {
  std::int64_t unread = 0;
  for (const auto& comment : comments) unread += !read_by(comment, user_id) && comment["author_id"] != user_id;
  const Json* last = comments.empty() ? nullptr : &comments.back();
  return {{"total_comments", comments.size()},
          {"unread_comments", unread},
          {"last_comment_preview", last ? (*last)["body"] : Json()},
          {"last_comment_at", last ? (*last)["created_at"] : Json()}};
}

Checked<Json*> own_grade(Call& call, State& state) {
  auto* grade = find_by_id(state.content["grades"], call.param(1));
  if (grade == nullptr || grade->value("user_id", "") != call.user_id)
    return refuse(404, "Grade not found", "NOT_FOUND");
  return grade;
}

Checked<Json*> visible_announcement(Call& call, State& state) {
  auto* announcement = find_by_id(state.content["announcements"], call.param(1));
  if (announcement == nullptr || !is_enrolled(state, call.user_id, announcement->value("course_id", ""))) {
    return refuse(404, "Announcement not found", "NOT_FOUND");
  }
  return announcement;
}

Checked<Json*> own_thread(Call& call, State& state) {
  auto* thread = find_by_id(state.content["message_threads"], call.param(1));
  const auto& members = thread ? thread->value("participant_ids", Json::array()) : Json::array();
  if (thread == nullptr || std::find(members.begin(), members.end(), Json(call.user_id)) == members.end()) {
    return refuse(404, "Thread not found", "NOT_FOUND");
  }
  return thread;
}

Checked<std::string> comment_body(const Call& call) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto text = body->value("body", body->value("content", Json()));
  if (!text.is_string() || text.get<std::string>().empty()) return refuse(400, "body is required", "INVALID_BODY");
  return text.get<std::string>();
}

Json new_post(State& state, const std::string& user_id, const std::string& prefix, std::string text) {
  const auto* user = find_user(state, user_id);
  return {
      {"id", prefix + base::uuid_v4()}, {"author_id", user_id},     {"author_name", user ? display_name(*user) : ""},
      {"body", std::move(text)},        {"created_at", now_text()}, {"read_by", Json::array({user_id})}};
}

Checked<Reply> grade_comment_summaries(Call& call, State& state) {
  Json list = Json::array();
  for (const auto& grade : grades_of(state, call.user_id)) {
    auto summary =
        summary_of(comments_of(state.content["grade_comments"], "grade_id", grade.value("id", "")), call.user_id);
    summary["grade_id"] = grade["id"];
    list.push_back(summary);
  }
  return content_reply(call.context, list);
}

Checked<Reply> announcement_summaries(Call& call, State& state) {
  Json list = Json::array();
  for (const auto& announcement : state.content["announcements"]) {
    if (!is_enrolled(state, call.user_id, announcement.value("course_id", ""))) continue;
    auto id = announcement.value("id", "");
    auto summary = summary_of(comments_of(state.content["announcement_comments"], "announcement_id", id), call.user_id);
    summary["announcement_id"] = id;
    list.push_back(summary);
  }
  return content_reply(call.context, list);
}

// Comments hang off an owner the student may see (a grade, an announcement, a message thread): the
// list they are kept in, the member naming their owner, and the check that finds the owner.
struct Board {
  const char* list;
  const char* owner_key;
  const char* id_prefix;
  Checked<Json*> (*owner)(Call& call, State& state);
  bool is_message = false;  // messages also name their sender and carry an attachment list
};

constexpr Board kGradeComments{"grade_comments", "grade_id", "gcm_", own_grade};
constexpr Board kAnnouncementComments{"announcement_comments", "announcement_id", "acm_", visible_announcement};
constexpr Board kThreadMessages{"messages", "thread_id", "msg_", own_thread, true};

Handler list_posts(const Board& board, const char* reply_key) {
  return [&board, reply_key](Call& call) {
    return call.context.store.with([&](State& state) -> Checked<Reply> {
      if (auto owner = board.owner(call, state); !owner) return std::unexpected(owner.error());
      return content_reply(call.context,
                           {{reply_key, comments_of(state.content[board.list], board.owner_key, call.param(1))}});
    });
  };
}

// The files a new message carries: each one the sender uploaded to their own folder through an
// upload address first.
Checked<Json> message_attachments(const Call& call, const State& state) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  Json files = Json::array();
  for (const auto& file : body->value("attachments", Json::array())) {
    auto key = file.is_object() ? file.value("storage_key", "") : "";
    auto object = state.objects.find(key);
    if (!key.starts_with(message_folder(call.user_id)) || object == state.objects.end()) {
      return refuse(400, "Attachment not uploaded", "INVALID_ATTACHMENT");
    }
    files.push_back({{"id", "mat_" + base::uuid_v4()},
                     {"file_name", file.value("file_name", key.substr(key.rfind('/') + 1))},
                     {"content_type", object->second.content_type},
                     {"size", object->second.bytes.size()},
                     {"storage_key", key}});
  }
  return files;
}

Handler add_post(const Board& board, const char* reply_key) {
  return [&board, reply_key](Call& call) {
    return call.context.store.with([&](State& state) -> Checked<Reply> {
      if (auto owner = board.owner(call, state); !owner) return std::unexpected(owner.error());
      auto text = comment_body(call);
      if (!text) return std::unexpected(text.error());
      auto post = new_post(state, call.user_id, board.id_prefix, *text);
      post[board.owner_key] = call.param(1);
      if (board.is_message) {
        auto files = message_attachments(call, state);
        if (!files) return std::unexpected(files.error());
        post["sender_id"] = call.user_id;
        post["attachments"] = std::move(*files);
      }
      state.content[board.list].push_back(post);
      return content_reply(call.context, {{reply_key, post}}, 201);
    });
  };
}

Handler mark_posts_read(const Board& board) {
  return [&board](Call& call) {
    return call.context.store.with([&](State& state) -> Checked<Reply> {
      if (auto owner = board.owner(call, state); !owner) return std::unexpected(owner.error());
      for (auto& post : state.content[board.list]) {
        if (post.value(board.owner_key, "") == call.param(1)) mark_read(post, call.user_id);
      }
      return json_reply({{"ok", true}});
    });
  };
}

Checked<Reply> announcement_attachments(Call& call, State& state) {
  auto announcement = visible_announcement(call, state);
  if (!announcement) return std::unexpected(announcement.error());
  return content_reply(call.context, {{"attachments", (*announcement)->value("attachments", Json::array())}});
}

// The files of one message in a thread the student takes part in.
Checked<Reply> message_files(Call& call, State& state) {
  const auto* message = find_by_id(state.content["messages"], call.param(1));
  if (message != nullptr) {
    const auto* thread = find_by_id(state.content["message_threads"], message->value("thread_id", ""));
    const auto& members = thread ? thread->value("participant_ids", Json::array()) : Json::array();
    if (std::find(members.begin(), members.end(), Json(call.user_id)) != members.end()) {
      return content_reply(call.context, {{"attachments", message->value("attachments", Json::array())}});
    }
  }
  return refuse(404, "Message not found", "NOT_FOUND");
}

Json thread_view(const State& state, const Json& thread, std::string_view user_id) {
  Json view = thread;
  auto messages = comments_of(state.content.at("messages"), "thread_id", thread.value("id", ""));
  std::int64_t unread = 0;
  for (const auto& message : messages) unread += !read_by(message, user_id);
  view["unread_count"] = unread;
  view["last_message"] = messages.empty() ? Json() : messages.back();
  return view;
}

Checked<Reply> threads(Call& call, State& state) {
  Json list = Json::array();
  for (const auto& thread : state.content["message_threads"]) {
    const auto& members = thread.value("participant_ids", Json::array());
    if (std::find(members.begin(), members.end(), Json(call.user_id)) != members.end()) {
      list.push_back(thread_view(state, thread, call.user_id));
    }
  }
  return content_reply(call.context, {{"threads", list}});
}

Checked<Reply> one_thread(Call& call, State& state) {
  auto thread = own_thread(call, state);
  if (!thread) return std::unexpected(thread.error());
  return content_reply(call.context, {{"thread", thread_view(state, **thread, call.user_id)}});
}

// A new conversation with one other person, opened by the student's first message.
Checked<Reply> start_thread(Call& call, State& state) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto recipient = body->value("recipient_id", "");
  if (recipient.empty() || recipient == call.user_id || find_user(state, recipient) == nullptr) {
    return refuse(404, "Recipient not found", "NOT_FOUND");
  }
  auto text = comment_body(call);
  if (!text) return std::unexpected(text.error());
  auto subject = body->value("subject", "");
  Json thread = {{"id", "thr_" + base::uuid_v4()},
                 {"subject", subject.empty() ? "Message" : subject},
                 {"participant_ids", Json::array({call.user_id, recipient})},
                 {"created_at", now_text()}};
  auto first = new_post(state, call.user_id, "msg_", *text);
  first["thread_id"] = thread["id"];
  first["sender_id"] = call.user_id;
  first["attachments"] = Json::array();
  state.content["message_threads"].push_back(thread);
  state.content["messages"].push_back(first);
  return content_reply(call.context, {{"thread", thread_view(state, thread, call.user_id)}}, 201);
}

std::int64_t unread_messages(const State& state, std::string_view user_id) {
  std::int64_t unread = 0;
  for (const auto& thread : state.content.at("message_threads")) {
    const auto& members = thread.value("participant_ids", Json::array());
    if (std::find(members.begin(), members.end(), Json(user_id)) == members.end()) continue;
    unread += thread_view(state, thread, user_id)["unread_count"].get<std::int64_t>();
  }
  return unread;
}

// The inbox item with the student's own state ("read", "archived") merged in.
Json inbox_item(const State& state, const Json& item, std::string_view user_id) {
  Json view = item;
  auto states = state.content.value("inbox_states", Json::object());
  auto key = item.value("kind", "") + ":" + item.value("id", "");
  view["state"] = states.value(std::string(user_id), Json::object()).value(key, Json::object());
  return view;
}

// The announcements of the student's courses as inbox items, naming their course.
Json announcement_items(const State& state, std::string_view user_id) {
  Json items = Json::array();
  for (const auto& announcement : state.content.at("announcements")) {
    auto course_id = announcement.value("course_id", "");
    if (!is_enrolled(state, user_id, course_id)) continue;
    Json item = announcement;
    item["kind"] = "announcement";
    if (const auto* course = find_course(state, course_id)) {
      item["course_code"] = course->value("code", "");
      item["course_name"] = course->value("name", course->value("title", ""));
    }
    items.push_back(inbox_item(state, item, user_id));
  }
  return items;
}

Reply items_reply(const Call& call, Json items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return a.value("created_at", "") > b.value("created_at", ""); });
  auto total = items.size();
  return content_reply(call.context, {{"items", std::move(items)}, {"total", total}});
}

// The institution's own notices.
Checked<Reply> inbox_messages(Call& call, State& state) {
  Json items = Json::array();
  for (const auto& item : state.content["inbox_items"]) items.push_back(inbox_item(state, item, call.user_id));
  return items_reply(call, std::move(items));
}

// Everything in the inbox, notices and course announcements, or one kind of it ("?kind=").
Checked<Reply> inbox_feed(Call& call, State& state) {
  auto kind = call.request.get_param_value("kind");
  Json items = Json::array();
  for (const auto& item : state.content["inbox_items"]) items.push_back(inbox_item(state, item, call.user_id));
  for (auto& item : announcement_items(state, call.user_id)) items.push_back(std::move(item));
  if (!kind.empty())
    std::erase_if(*items.get_ptr<Json::array_t*>(), [&](const Json& item) { return item.value("kind", "") != kind; });
  return items_reply(call, std::move(items));
}

Checked<Reply> inbox_unread(Call& call, State& state) {
  std::int64_t notices = 0;
  for (const auto& item : state.content["inbox_items"]) {
    notices += inbox_item(state, item, call.user_id)["state"].value("read", false) ? 0 : 1;
  }
  auto messages = unread_messages(state, call.user_id);
  return json_reply({{"notices", notices}, {"messages", messages}, {"total", notices + messages}});
}

Checked<Reply> set_item_state(Call& call, State& state) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto* item = find_by_id(state.content["inbox_items"], call.param(2));
  if (item == nullptr || item->value("kind", "") != call.param(1))
    return refuse(404, "Inbox item not found", "NOT_FOUND");
  auto& stored = state.content["inbox_states"][call.user_id][call.param(1) + ":" + call.param(2)];
  for (const auto& [key, value] : body->items()) stored[key] = value;
  return json_reply({{"state", stored}});
}

}  // namespace

void add_inbox_routes(Router& router) {
  add_reaction_routes(router);
  router.get("/api/grades/student/comment-summaries", Access::Bearer, with_state(grade_comment_summaries));
  router.get("/api/grades/([^/]+)/comments", Access::Bearer, list_posts(kGradeComments, "comments"));
  router.post("/api/grades/([^/]+)/comments", Access::Bearer, add_post(kGradeComments, "comment"));
  router.post("/api/grades/([^/]+)/comments/mark-read", Access::Bearer, mark_posts_read(kGradeComments));
  router.get("/api/announcements/comment-summaries", Access::Bearer, with_state(announcement_summaries));
  router.get("/api/announcements/([^/]+)/comments", Access::Bearer, list_posts(kAnnouncementComments, "comments"));
  router.post("/api/announcements/([^/]+)/comments", Access::Bearer, add_post(kAnnouncementComments, "comment"));
  router.post("/api/announcements/([^/]+)/comments/mark-read", Access::Bearer, mark_posts_read(kAnnouncementComments));
  router.get("/api/announcements/([^/]+)/attachments", Access::Bearer, with_state(announcement_attachments));
  router.get("/api/messages/threads", Access::Bearer, with_state(threads));
  router.post("/api/messages/threads", Access::Bearer, with_state(start_thread));
  router.get("/api/messages/threads/([^/]+)", Access::Bearer, with_state(one_thread));
  router.get("/api/messages/threads/([^/]+)/messages", Access::Bearer, list_posts(kThreadMessages, "messages"));
  router.post("/api/messages/threads/([^/]+)/messages", Access::Bearer, add_post(kThreadMessages, "message"));
  router.post("/api/messages/threads/([^/]+)/mark-read", Access::Bearer, mark_posts_read(kThreadMessages));
  router.get("/api/messages/([^/]+)/attachments", Access::Bearer, with_state(message_files));
  router.get("/api/messages/unread-count", Access::Bearer, with_state([](Call& call, State& state) -> Checked<Reply> {
               return json_reply({{"count", unread_messages(state, call.user_id)}});
             }));
  router.get("/api/messages/inbox-unread", Access::Bearer, with_state(inbox_unread));
  router.get("/api/institution/inbox/messages", Access::Bearer, with_state(inbox_messages));
  router.get("/api/institution/inbox/feed", Access::Bearer, with_state(inbox_feed));
  router.get(
      "/api/institution/inbox/item-states", Access::Bearer, with_state([](Call& call, State& state) -> Checked<Reply> {
        return json_reply(
            {{"states", state.content.value("inbox_states", Json::object()).value(call.user_id, Json::object())}});
      }));
  router.put("/api/institution/inbox/items/([^/]+)/([^/]+)/state", Access::Bearer, with_state(set_item_state));
}

}  // namespace ovaro::devservice
