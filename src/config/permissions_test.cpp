/*
 * Pins down what the pages may call and which addresses may be opened. Each test resolves its own
 * `Authority`, so the one that adds a denial leaves the others unaffected. The first fixes the
 * granted names, the next two run requests through `check`, and the last tries addresses on the
 * opener scope.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace ovaro::config::permissions {
namespace {

// Both parts are needed for a grant: the window label "main" and a page of the app's own.
const Requester kMainApp{"main", true};

TEST(Permissions, OnlyThePagesShellCommandsAreGranted) {
  auto authority = resolve();
  std::vector<std::string> keys;
  for (const auto& [name, grants] : authority.allowed) {
    // The map iterates in key order, so the expected list is sorted by name and does not depend on
    // the order of insertion.
    keys.push_back(name);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].window_pattern, "main");
    EXPECT_TRUE(grants[0].local);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"plugin:autostart|disable", "plugin:autostart|enable",
                                      "plugin:autostart|is_enabled", "plugin:event|listen", "plugin:event|unlisten"}));
  EXPECT_TRUE(authority.denied.empty());
}

TEST(Permissions, Decisions) {
  auto authority = resolve();
  struct Case {
    const char* name;
    Requester requester;
    std::optional<Route> route;  // none: refused with the ACL text
  };
  // Differs from `kMainApp` in locality alone, as `other_window` does in the label alone, so each
  // refusal can be traced to one condition.
  const Requester remote{"main", false};
  const Requester other_window{"settings", true};
  // The prefix test is case-sensitive: "Plugin:event|listen" is handled as one of the program's
  // own commands and is refused here because its page is remote.
  std::vector<Case> cases{
      {"plugin:event|listen", kMainApp, Route::ShellCommand},
      {"plugin:event|unlisten", kMainApp, Route::ShellCommand},
      {"plugin:autostart|enable", kMainApp, Route::ShellCommand},
      {"plugin:autostart|is_enabled", kMainApp, Route::ShellCommand},
      {"plugin:window|set_fullscreen", kMainApp, std::nullopt},
      {"plugin:window|hide", kMainApp, std::nullopt},
      {"plugin:app|app_hide", kMainApp, std::nullopt},
      {"plugin:app|set_dock_visibility", kMainApp, std::nullopt},
      {"plugin:opener|open_path", kMainApp, std::nullopt},
      {"plugin:opener|open_url", kMainApp, std::nullopt},
      {"plugin:window|internal_toggle_maximize", kMainApp, std::nullopt},
      {"plugin:webview|internal_toggle_devtools", kMainApp, std::nullopt},
      {"plugin:core:event|listen", kMainApp, std::nullopt},  // the "core:" prefix matches no key
      {"plugin:event|listen", remote, std::nullopt},
      {"plugin:event|listen", other_window, std::nullopt},
      {"sync_now", kMainApp, Route::OwnCommand},
      {"no_such_command", kMainApp, Route::OwnCommand},  // the dispatcher reports it as not found
      {"sync_now", remote, std::nullopt},
      {"sync_now", other_window, std::nullopt},
      {"Plugin:event|listen", remote, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decided = check(authority, c.name, c.requester);
    if (c.route) {
      ASSERT_TRUE(decided) << c.name << ": " << decided.error();
      EXPECT_EQ(*decided, *c.route) << c.name;
    } else {
      // A refusal names the full command as it was requested, whichever branch of `check` produced
      // it.
      ASSERT_FALSE(decided) << c.name;
      EXPECT_EQ(decided.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(Permissions, DeniedEntryWinsOverAGrant) {
  auto authority = resolve();
  // The denial repeats the existing grant exactly, so both match and the result shows which is
  // consulted first. Entries are kept per command name, hence "unlisten" stays allowed.
  authority.denied["plugin:event|listen"] = {Grant{"main", true}};
  EXPECT_FALSE(check(authority, "plugin:event|listen", kMainApp));
  EXPECT_TRUE(check(authority, "plugin:event|unlisten", kMainApp));
}

TEST(Permissions, OpenerScope) {
  auto authority = resolve();
  const auto& scope = authority.global_scopes.at("opener");
  EXPECT_EQ(scope.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scope.deny.empty());
  for (const char* url : {"https://example.org/a?b", "http://x", "mailto:someone@example.org", "tel:+4412"})
    EXPECT_TRUE(scope_allows(scope, url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ovaro://localhost/index.html", "HTTPS://x",
                          "data:text/html,x", "ftp://x", ""})
    EXPECT_FALSE(scope_allows(scope, url)) << url;
  // The blocked address fits both patterns, so it is refused only because the deny list is checked
  // before the allow list.
  Scope with_deny{{"https://*"}, {"https://blocked.example/*"}};
  EXPECT_FALSE(scope_allows(with_deny, "https://blocked.example/x"));
  EXPECT_TRUE(scope_allows(with_deny, "https://fine.example/x"));
}

}  // namespace
}  // namespace ovaro::config::permissions
