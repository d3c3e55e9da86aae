#include "config/permissions.h"

#include "base/glob.h"

namespace ovaro::config::permissions {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kMainWindow = "main";

std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool grant_matches(const Grant& grant, const Requester& requester) {
  return grant.local == requester.local && base::glob_match(grant.window_pattern, requester.window);
}

bool any_grant_matches(const std::vector<Grant>& grants, const Requester& requester) {
  for (const auto& grant : grants)
    if (grant_matches(grant, requester)) return true;
  return false;
}

}  // namespace

Authority resolve() {
  Authority authority;
  // The shell commands the pages call: event subscriptions and the start-at-login switch. Every other
  // shell command (window, webview, app, menu, tray, path, image, notification, opener and updater
  // groups, developer tools among them) stays closed to the pages.
  for (const char* name : {"plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
                           "plugin:event|listen", "plugin:event|unlisten"})
    authority.allowed[name] = {Grant{std::string(kMainWindow), true}};
  authority.global_scopes["opener"] = Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return authority;
}

Result<Route> check(const Authority& authority, std::string_view name, const Requester& requester) {
  if (!name.starts_with(kPluginPrefix)) {
    // The program's own commands carry the page's full power over the exam data, so they are served to
    // the app's own pages in the window `main` only.
    if (requester.window == kMainWindow && requester.local) return Route::OwnCommand;
    return fail(not_allowed(name));
  }
  if (auto denied = authority.denied.find(name);
      denied != authority.denied.end() && any_grant_matches(denied->second, requester))
    return fail(not_allowed(name));
  auto allowed = authority.allowed.find(name);
  if (allowed == authority.allowed.end() || !any_grant_matches(allowed->second, requester))
    return fail(not_allowed(name));
  return Route::ShellCommand;
}

bool scope_allows(const Scope& scope, std::string_view url) {
  for (const auto& pattern : scope.deny)
    if (base::glob_match(pattern, url)) return false;
  for (const auto& pattern : scope.allow)
    if (base::glob_match(pattern, url)) return true;
  return false;
}

}  // namespace ovaro::config::permissions
