/*
 * Checks the menu's conversion to shortcuts, then the app scheme's rules on which addresses are
 * its own, which name a call, and which calls are refused. Most tests run a table of cases and
 * print the failing input. The functions under test work on strings and menu values, so no window
 * or web view is created.
 */
#include "platform/linux/app_menu.h"

#include <gtest/gtest.h>

#include "platform/linux/app_scheme.h"

namespace ovaro::platform::linux_ {
namespace {

TEST(AppMenu, Accelerators) {
  struct Case {
    const char* given;
    const char* gtk;  // null: refused
  };
  // The refusals cover each way to fail: a function key above 24, an unknown modifier, a missing
  // key, empty text, and a key of two letters.
  std::vector<Case> cases{
      {"CmdOrCtrl+Q", "<Control>q"},
      {"CommandOrControl+Shift+S", "<Control><Shift>s"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Super+F12", "<Super>F12"},
      {"Shift+Plus", "<Shift>plus"},
      {"Escape", "Escape"},
      {"ctrl+ctrl+q", "<Control>q"},
      {"Ctrl+F25", nullptr},
      {"Hyper+Q", nullptr},
      {"Ctrl+", nullptr},
      {"", nullptr},
      {"Ctrl+QQ", nullptr},
  };
  for (const auto& c : cases) {
    auto converted = gtk_accelerator(c.given);
    if (c.gtk) {
      // Fatal rather than EXPECT, since the next line reads the converted value. The message is
      // built on failure only, so error() is not called on a success.
      ASSERT_TRUE(converted) << c.given << ": " << converted.error();
      EXPECT_EQ(*converted, c.gtk) << c.given;
    } else {
      ASSERT_FALSE(converted) << c.given;
      // The error quotes the whole text given, not just the part that was not understood.
      EXPECT_EQ(converted.error(), std::string("invalid accelerator: ") + c.given);
    }
  }
}

TEST(AppMenu, DefaultMenuQuitsOnCtrlQ) {
  auto menu = default_menu("Ovaro Student");
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].kind, MenuItem::Kind::Submenu);
  EXPECT_EQ(menu[0].text, "Ovaro Student");
  auto keys = shortcuts(menu);
  ASSERT_TRUE(keys);
  // Fatal, because the lines below index the list.
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].accelerator, "<Control>q");
  EXPECT_EQ((*keys)[0].action, MenuItem::Action::Quit);
}

TEST(AppMenu, ShortcutsOfEnabledItemsInEverySubmenu) {
  // Only two of these items yield shortcuts: "off" is disabled and "none" has no accelerator. The
  // result follows menu order, so the item two submenus deep comes last.
  Menu menu{MenuItem::submenu("App", {MenuItem::normal("kivo-close", "Close Kivo", "CmdOrCtrl+Q", true),
                                      MenuItem::normal("off", "Disabled", "Ctrl+D", false),
                                      MenuItem::normal("none", "No keys", "", true), MenuItem::separator()}),
            MenuItem::submenu("More",
                              {MenuItem::submenu("Deeper", {MenuItem::normal("deep", "Deep", "Ctrl+Shift+E", true)})})};
  auto keys = shortcuts(menu);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].item_id, "kivo-close");
  // The first item shares its keys with the default Quit item, yet stays a normal item reported by
  // its id.
  EXPECT_EQ((*keys)[0].action, MenuItem::Action::None);
  EXPECT_EQ((*keys)[1].item_id, "deep");
  EXPECT_EQ((*keys)[1].accelerator, "<Control><Shift>e");

  // One bad accelerator fails the whole list, although the two good items before it still convert.
  menu[0].items.push_back(MenuItem::normal("bad", "Bad", "Ctrl+Nope", true));
  auto refused = shortcuts(menu);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid accelerator: Ctrl+Nope");
}

TEST(AppScheme, Origin) {
  EXPECT_EQ(app_url("index.html"), "ovaro://localhost/index.html");
  // The origin may be followed by nothing, a slash or a query, and a blob address counts by the
  // origin after its prefix.
  for (const char* url : {"ovaro://localhost/index.html", "ovaro://localhost", "ovaro://localhost/",
                          "ovaro://localhost?x", "blob:ovaro://localhost/5b1c-42"})
    EXPECT_TRUE(is_app_url(url)) << url;
  // The first two begin with the app's whole origin but go on with "." or ":", so a plain prefix
  // comparison would wrongly accept them.
  for (const char* url : {"ovaro://localhost.evil.example/", "ovaro://localhost:81/", "ovaro://other/index.html",
                          "https://localhost/", "blob:https://example.org/1", "about:blank", "", "ovaro:"})
    EXPECT_FALSE(is_app_url(url)) << url;
}

// The addresses the scheme answers as calls, named by their path whatever their query or fragment; a page
// whose address only mentions one, and another origin's, name none.
TEST(AppScheme, CallAddresses) {
  // The path ends at the first "?" or "#" and must then begin with a call prefix, closing slash
  // included. So a prefix inside a query, a fragment or a deeper folder names no call, and neither
  // does one without its slash. A blob address gets none here, though is_app_url() accepts it. The
  // bare prefix still counts as a call path, with an empty command name.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"ovaro://localhost/.fetched/fetch_rich_text_asset?args=%7B%7D", "/.fetched/fetch_rich_text_asset"},
      {"ovaro://localhost/.posted/save_chunk_blob", "/.posted/save_chunk_blob"},
      {"ovaro://localhost/.fetched/x#top", "/.fetched/x"},
      {"ovaro://localhost/.fetched/", "/.fetched/"},
      {"ovaro://localhost/", std::nullopt},
      {"ovaro://localhost/courses?next=/.fetched/x", std::nullopt},
      {"ovaro://localhost/#/.posted/x", std::nullopt},
      {"ovaro://localhost/.fetched", std::nullopt},
      {"ovaro://localhost/a/.fetched/x", std::nullopt},
      {"blob:ovaro://localhost/.fetched/x", std::nullopt},
      {"ovaro://localhost.example/.fetched/x", std::nullopt},
      {"https://exam.example/.fetched/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(call_path(url), path) << url;
}

TEST(AppScheme, PostedCallsOnlyAsAPostOfTheAppsOwnPages) {
  const std::string_view page = "ovaro://localhost/attempt";
  // An absent Origin and the app's own are equally good as long as the Referer is one of the app's
  // pages.
  for (auto origin : {std::optional<std::string_view>(), std::optional<std::string_view>("ovaro://localhost")})
    EXPECT_FALSE(refuse_posted("POST", origin, page));
  EXPECT_FALSE(refuse_posted("POST", std::nullopt, "blob:ovaro://localhost/5b1c-42"));  // a worker of the pages
  struct Case {
    const char* method;
    std::optional<std::string_view> origin;
    const char* referer;
    int status;
  };
  // The method is compared first and exactly, so "post" in lower case gets 405. An Origin that is
  // present but empty differs from an absent one and gets 403, as does the app's origin with a
  // slash added.
  const Case refused[] = {
      {"GET", std::nullopt, "ovaro://localhost/", 405},
      {"PUT", std::nullopt, "ovaro://localhost/", 405},
      {"post", std::nullopt, "ovaro://localhost/", 405},
      {"", std::nullopt, "ovaro://localhost/", 405},
      {"POST", std::nullopt, "", 403},              // no Referer
      {"POST", std::nullopt, "about:srcdoc", 403},  // a frame written into the page
      {"POST", std::nullopt, "about:blank", 403},
      {"POST", std::nullopt, "https://example.org/", 403},
      {"POST", std::nullopt, "ovaro://localhost.evil.example/", 403},
      {"POST", std::nullopt, "ovaro://localhost:81/", 403},
      {"POST", "null", "ovaro://localhost/", 403},  // a sandboxed document
      {"POST", "", "ovaro://localhost/", 403},
      {"POST", "http://127.0.0.1:8787", "ovaro://localhost/", 403},
      {"POST", "ovaro://localhost/", "ovaro://localhost/", 403},
  };
  for (const auto& c : refused) {
    auto refusal = refuse_posted(c.method, c.origin, c.referer);
    ASSERT_TRUE(refusal) << c.method << " " << c.origin.value_or("(none)") << " " << c.referer;
    EXPECT_EQ(refusal->status, c.status) << c.method << " " << c.origin.value_or("(none)") << " " << c.referer;
  }
  // The text is compared as well as the status, since it begins with the kind of call and the two
  // kinds share one rule.
  EXPECT_EQ(refuse_posted("POST", std::nullopt, "about:srcdoc")->text,
            "posted calls are served to the app's own pages only");
  EXPECT_EQ(refuse_posted("GET", std::nullopt, page)->text, "posted calls take POST, not GET");
}

TEST(AppScheme, FetchedCallsOnlyAsAGetOfTheAppsOwnPagesNamedByRefererOrOrigin) {
  struct Case {
    const char* method;
    std::optional<std::string_view> origin;
    const char* referer;
    std::optional<int> status;  // none: served
  };
  // Unlike a posted call, a fetched one may be vouched for by the Origin alone: when it equals the
  // app's, the Referer is not looked at. A wrong Origin is not made good by a right Referer, as
  // the "null" case with an app page shows. A wrong method gets 405 even from the app's own pages.
  const Case cases[] = {
      {"GET", std::nullopt, "ovaro://localhost/assessments/view", std::nullopt},  // a page's fetch
      {"GET", "ovaro://localhost", "", std::nullopt},  // a page's image in CORS mode: no Referer
      {"GET", "ovaro://localhost", "ovaro://localhost/grades", std::nullopt},
      {"GET", std::nullopt, "", 403},  // an image without CORS mode names no page
      {"GET", "null", "", 403},        // a sandboxed document
      {"GET", "null", "ovaro://localhost/", 403},
      {"GET", "https://example.org", "", 403},
      {"GET", "ovaro://localhost.evil.example", "", 403},
      {"GET", "ovaro://localhost/", "", 403},
      {"GET", std::nullopt, "https://example.org/", 403},
      {"POST", "ovaro://localhost", "", 405},
      {"POST", std::nullopt, "ovaro://localhost/", 405},
  };
  for (const auto& c : cases) {
    auto refusal = refuse_fetched(c.method, c.origin, c.referer);
    const auto described = std::string(c.method) + " " + std::string(c.origin.value_or("(none)")) + " " + c.referer;
    // Fatal, so that once a refusal is present the expected status is known to be set and may be
    // dereferenced.
    ASSERT_EQ(refusal.has_value(), c.status.has_value()) << described;
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.status) << described;
    }
  }
  EXPECT_EQ(refuse_fetched("GET", std::nullopt, "")->text, "fetched calls are served to the app's own pages only");
}

}  // namespace
}  // namespace ovaro::platform::linux_
