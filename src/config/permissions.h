#pragma once
// What the pages may call of the window shell's own commands ("plugin:<group>|<command>"), fixed at build
// time. Only the five shell commands the pages use are granted, each to the window `main` showing the
// app's own pages. The program's own commands (names without "plugin:") are not in the table, but they
// too are served only to the window `main` showing the app's own pages.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::config::permissions {

struct Grant {
  std::string window_pattern;  // a glob pattern of window labels
  bool local = true;           // pages served from the app's own scheme (no remote grant exists)
};

struct Scope {
  std::vector<std::string> allow;  // glob patterns of addresses, in declared order
  std::vector<std::string> deny;
};

struct Authority {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> global_scopes;  // keyed by plugin group, e.g. "opener"
};

// Who sent a command: the window's label and whether its page is one of the app's own.
struct Requester {
  std::string_view window;
  bool local = false;
};

enum class Route { OwnCommand, ShellCommand };

Authority resolve();

// Where a request goes, or "Command <name> not allowed by ACL".
Result<Route> check(const Authority& authority, std::string_view name, const Requester& requester);

// Whether an address may be handed to the system: allowed by a pattern of the scope and denied by none.
bool scope_allows(const Scope& scope, std::string_view url);

}  // namespace ovaro::config::permissions
