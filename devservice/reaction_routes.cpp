// Reactions on what the student can see in the inbox and on their marks: announcements, their comments,
// messages and grade comments. One reaction of each kind per person and item; the lists answer, per
// item, how many people chose each reaction and whether the student is one of them.
#include <algorithm>
#include <array>
#include <sstream>

#include "devservice/catalog.h"
#include "devservice/content_routes.h"

namespace ovaro::devservice {
namespace {

constexpr std::array<std::string_view, 4> kReactions{"👍", "❤️", "🎉", "👏"};

bool member_of(const Json& list, std::string_view user_id) {
  return std::find(list.begin(), list.end(), Json(user_id)) != list.end();
}

bool can_see_announcement(const State& state, std::string_view user_id, std::string_view id) {
  const auto* announcement = find_by_id(state.content.at("announcements"), id);
  return announcement != nullptr && is_enrolled(state, user_id, announcement->value("course_id", ""));
}

// Whether the item of this kind exists and the student may see it.
bool can_see(const State& state, std::string_view user_id, std::string_view kind, std::string_view id) {
  if (kind == "announcement") return can_see_announcement(state, user_id, id);
  if (kind == "announcement_comment") {
    const auto* comment = find_by_id(state.content.at("announcement_comments"), id);
    return comment != nullptr && can_see_announcement(state, user_id, comment->value("announcement_id", ""));
  }
  if (kind == "message") {
    const auto* message = find_by_id(state.content.at("messages"), id);
    const auto* thread =
        message ? find_by_id(state.content.at("message_threads"), message->value("thread_id", "")) : nullptr;
    return thread != nullptr && member_of(thread->value("participant_ids", Json::array()), user_id);
  }
  if (kind == "grade_comment") {
    const auto* comment = find_by_id(state.content.at("grade_comments"), id);
    const auto* grade = comment ? find_by_id(state.content.at("grades"), comment->value("grade_id", "")) : nullptr;
    return grade != nullptr && grade->value("user_id", "") == user_id;
  }
  return false;
}

// The reactions on one item, in the fixed order of the reaction kinds; kinds nobody chose are left out.
Json summary_of(const State& state, std::string_view user_id, std::string_view kind, std::string_view id) {
  Json list = Json::array();
  const auto& all = state.content.contains("reactions") ? state.content.at("reactions") : Json::array();
  for (auto emoji : kReactions) {
    std::int64_t count = 0;
    bool mine = false;
    for (const auto& reaction : all) {
      if (reaction.value("item_type", "") != kind || reaction.value("item_id", "") != id ||
          reaction.value("emoji", "") != emoji)
        continue;
      ++count;
      mine = mine || reaction.value("user_id", "") == user_id;
    }
    if (count > 0)
      list.push_back({{"item_type", kind}, {"item_id", id}, {"emoji", emoji}, {"count", count}, {"reacted", mine}});
  }
  return list;
}

// "?items=announcement:ann_1,message:msg_2": the reactions on each listed item the student may see.
Checked<Reply> list_reactions(Call& call, State& state) {
  Json reactions = Json::array();
  std::istringstream items(call.request.get_param_value("items"));
  for (std::string item; std::getline(items, item, ',');) {
    auto colon = item.find(':');
    if (colon == std::string::npos) return refuse(400, "items must be kind:id pairs", "INVALID_QUERY");
    auto kind = item.substr(0, colon);
    auto id = item.substr(colon + 1);
    if (!can_see(state, call.user_id, kind, id)) continue;
    for (auto& entry : summary_of(state, call.user_id, kind, id)) reactions.push_back(std::move(entry));
  }
  return json_reply({{"reactions", reactions}});
}

// {"item_type", "item_id", "emoji", "reacted"}: the student's reaction set or taken back; answers the
// item's reactions as they now stand.
Checked<Reply> set_reaction(Call& call, State& state) {
  auto body = call.json_object();
  if (!body) return std::unexpected(body.error());
  auto kind = body->value("item_type", "");
  auto id = body->value("item_id", "");
  auto emoji = body->value("emoji", "");
  auto reacted = body->value("reacted", Json());
  if (std::find(kReactions.begin(), kReactions.end(), emoji) == kReactions.end()) {
    return refuse(400, "Unknown reaction", "INVALID_REACTION");
  }
  if (!reacted.is_boolean()) return refuse(400, "reacted must be true or false", "INVALID_BODY");
  if (!can_see(state, call.user_id, kind, id)) return refuse(404, "Item not found", "NOT_FOUND");
  auto& all = state.content["reactions"];
  if (!all.is_array()) all = Json::array();
  std::erase_if(*all.get_ptr<Json::array_t*>(), [&](const Json& r) {
    return r.value("item_type", "") == kind && r.value("item_id", "") == id && r.value("emoji", "") == emoji &&
           r.value("user_id", "") == call.user_id;
  });
  if (reacted.get<bool>())
    all.push_back({{"item_type", kind}, {"item_id", id}, {"emoji", emoji}, {"user_id", call.user_id}});
  return json_reply({{"reactions", summary_of(state, call.user_id, kind, id)}});
}

}  // namespace

void add_reaction_routes(Router& router) {
  router.get("/api/inbox/reactions", Access::Bearer, with_state(list_reactions));
  router.post("/api/inbox/reactions", Access::Bearer, with_state(set_reaction));
}

}  // namespace ovaro::devservice
