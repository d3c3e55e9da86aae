#pragma once
// The shell's side of the page bridge, apart from how messages travel: every call is checked against
// the permission table, the program's own commands go to the command handler, and the shell serves
// its own granted commands itself — event subscriptions and the start-at-login switch.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/permissions.h"
#include "platform/shell.h"

namespace ovaro::platform {

// One subscription of a page to an event: its id and the window whose page made it.
struct Subscription {
  std::uint32_t id;
  std::string window;
};

// The subscriptions of the pages, by event name. Safe to use from any thread.
class EventSubscriptions {
 public:
  std::uint32_t listen(std::string event, std::string window);
  void unlisten(std::string_view event, std::uint32_t id);
  std::vector<Subscription> of(std::string_view event) const;
  // Whether the page in `window` listens to `event`.
  bool listens(std::string_view event, std::string_view window) const;
  // A new document in the window: its page's subscriptions end with the old one.
  void drop_window(std::string_view window);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 0;
  std::map<std::string, std::vector<Subscription>, std::less<>> by_event_;
};

class PageBridge {
 public:
  PageBridge(const config::permissions::Authority& authority, CommandHandler commands)
      : authority_(authority), commands_(std::move(commands)) {}

  // Answers exactly once through `reply`: at once, or later from the command's task. `posted`: the bytes
  // the page posted on the app's scheme for this call; `bytes_answer`: the page reads the answer as bytes
  // there (see CommandCall); `session`: the sign-in the page made the call under. The shell's commands do none of
  // these.
  void call(App& app, const config::permissions::Requester& requester, std::string name, CallBody body,
            std::function<void(CommandCall::Outcome)> reply, std::optional<std::string> posted = std::nullopt,
            bool bytes_answer = false, std::optional<std::uint64_t> session = std::nullopt);

  EventSubscriptions& subscriptions() { return subscriptions_; }

 private:
  CommandCall::Outcome shell_command(App& app, const config::permissions::Requester& requester, const std::string& name,
                                     const CallBody& body);

  const config::permissions::Authority& authority_;
  CommandHandler commands_;
  EventSubscriptions subscriptions_;
};

}  // namespace ovaro::platform
