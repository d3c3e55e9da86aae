#include "platform/page_bridge.h"

#include <algorithm>

namespace ovaro::platform {
namespace {

namespace json = base::json;
using Outcome = CommandCall::Outcome;

Outcome answer(const json::Json& value) { return {true, json::dump(value)}; }

// The arguments of a shell command: a JSON object; its member `key` read as text.
Result<std::string> text_arg(const CallBody& body, std::string_view key) {
  const auto* args = std::get_if<json::Json>(&body);
  if (!args || !args->is_object()) return fail("invalid args: expected an object");
  auto it = args->find(key);
  if (it == args->end()) return fail("missing required key " + std::string(key));
  auto text = json::read_text(*it);
  if (!text) return fail("invalid args `" + std::string(key) + "`: " + text.error());
  return text;
}

Outcome from_status(const Status& status) { return status ? answer(nullptr) : Outcome{false, status.error()}; }

}  // namespace

std::uint32_t EventSubscriptions::listen(std::string event, std::string window) {
  std::lock_guard lock(mutex_);
  auto id = ++next_id_;
  by_event_[std::move(event)].push_back({id, std::move(window)});
  return id;
}

void EventSubscriptions::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  std::erase_if(it->second, [id](const Subscription& s) { return s.id == id; });
  if (it->second.empty()) by_event_.erase(it);
}

std::vector<Subscription> EventSubscriptions::of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = by_event_.find(event);
  return it == by_event_.end() ? std::vector<Subscription>{} : it->second;
}

bool EventSubscriptions::listens(std::string_view event, std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = by_event_.find(event);
  return it != by_event_.end() && std::any_of(it->second.begin(), it->second.end(),
                                              [window](const Subscription& s) { return s.window == window; });
}

void EventSubscriptions::drop_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  for (auto it = by_event_.begin(); it != by_event_.end();) {
    std::erase_if(it->second, [window](const Subscription& s) { return s.window == window; });
    it = it->second.empty() ? by_event_.erase(it) : std::next(it);
  }
}

void PageBridge::call(App& app, const config::permissions::Requester& requester, std::string name, CallBody body,
                      std::function<void(Outcome)> reply, std::optional<std::string> posted, bool bytes_answer,
                      std::optional<std::uint64_t> session) {
  auto route = config::permissions::check(authority_, name, requester);
  if (!route) return reply({false, route.error()});
  if (*route == config::permissions::Route::ShellCommand) {
    if (posted) return reply({false, takes_no_posted_body(name)});
    if (bytes_answer) return reply({false, answers_no_bytes(name)});
    return reply(shell_command(app, requester, name, body));
  }

  CommandCall call{std::move(name), std::move(body), std::move(reply), std::move(posted), bytes_answer, session};
  if (!commands_ || !commands_(app, call)) call.reply({false, command_not_found(call.name)});
}

Outcome PageBridge::shell_command(App& app, const config::permissions::Requester& requester, const std::string& name,
                                  const CallBody& body) {
  if (name == "plugin:event|listen") {
    auto event = text_arg(body, "event");
    if (!event) return {false, event.error()};
    return answer(subscriptions_.listen(*event, std::string(requester.window)));
  }
  if (name == "plugin:event|unlisten") {
    auto event = text_arg(body, "event");
    if (!event) return {false, event.error()};
    const auto& args = std::get<json::Json>(body);
    auto id = args.contains("eventId") ? json::read_u32(args.at("eventId")) : fail("missing required key eventId");
    if (!id) return {false, id.error()};
    subscriptions_.unlisten(*event, *id);
    return answer(nullptr);
  }
  if (name == "plugin:autostart|is_enabled") {
    auto enabled = app.login_item().is_enabled();
    return enabled ? answer(*enabled) : Outcome{false, enabled.error()};
  }
  if (name == "plugin:autostart|enable") return from_status(app.login_item().enable());
  if (name == "plugin:autostart|disable") return from_status(app.login_item().disable());
  return {false, command_not_found(name)};
}

}  // namespace ovaro::platform
