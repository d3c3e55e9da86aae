/*
 * Drives the window lifecycle on a fake app and checks the window's state, the activation, the
 * installed menu and the exit code. The fixture gives each test a hidden window `main`; tests of
 * menu clicks and close requests call `setup` first, because it installs the handlers, while run
 * events go straight to `handle_run_event`. The quitting, recording and location flags are shared
 * by the whole process, so the fixture resets them before each test.
 */
#include "background/lifecycle.h"

#include <gtest/gtest.h>

#include "integrity/location.h"
#include "platform/fake/app.h"
#include "screencapture/recorder.h"

namespace ovaro::background::lifecycle {
namespace {

using platform::Activation;
using platform::MenuItem;
using platform::RunEvent;
using platform::RunEventKind;
using platform::fake::FakeApp;

// The process-wide flags start each test as a fresh process has them.
class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle() : app({}, {"/usr/bin/ovaro-student"}) {
    QUITTING = false;
    screencapture::CANCEL = false;
    // CANCEL and TRACKING start opposite to the values that the quit and exit tests expect, so
    // those tests cannot pass without the code changing them.
    integrity::location::TRACKING = true;
    app.create_window("main", false);
  }
  // A QUITTING left true would let exit requests through in whatever runs next in the same
  // process.
  ~Lifecycle() override { QUITTING = false; }

  platform::fake::FakeWindow& main() { return *app.main_window(); }
  // Sets the shown state on the fake directly, so a test of hiding does not depend on
  // `show_main_window`.
  void show_window() {
    main().visible = true;
    app.set_activation(Activation::Regular);
  }
  // An exit request as the shell delivers it; answers whether the handler prevented the exit.
  bool request_exit(std::optional<int> code) {
    // The answer is read as soon as the handler returns, so the handler has to decide during the
    // call.
    bool prevented = false;
    handle_run_event(app, {RunEventKind::ExitRequested, code, [&prevented] { prevented = true; }});
    return prevented;
  }

  FakeApp app;
};

// One label per item, "---" for a separator and "?" for an item without a text, so a whole menu is
// compared at once.
std::vector<std::string> texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.kind == MenuItem::Kind::Predefined && item.action == MenuItem::Action::Separator
                      ? "---"
                      : item.text.value_or("?"));
  return out;
}

TEST_F(Lifecycle, SetupReplacesQuitByCloseKivoAndShowsTheWindow) {
  ASSERT_TRUE(setup(app));
  auto menu = app.installed_menu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 1u);
  const auto& items = menu->front().items;
  // The close item stands alone: where a quit item was taken out, no separator is put before it.
  EXPECT_EQ(texts(items), std::vector<std::string>{"Close Kivo"});
  EXPECT_EQ(items.back().id, "kivo-close");
  EXPECT_EQ(items.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_TRUE(items.back().enabled);
  EXPECT_TRUE(app.has_menu_handler());
  EXPECT_EQ(main().listeners.size(), 1u);
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);
  EXPECT_EQ(app.activation(), Activation::Regular);
}

// A quit item is matched by its kind and its text, and the last match is removed. The close item
// goes to the end, after a separator only when nothing was removed: in the second case "Quit now"
// goes, "Quit Ovaro" stays and no separator appears.
TEST_F(Lifecycle, ApplicationSubmenuEdits) {
  struct Case {
    const char* name;
    platform::Menu given;
    std::vector<std::string> expected;  // the texts of the application submenu after set-up
  };
  auto quit = [](const char* text) { return MenuItem::quit(text, "CmdOrCtrl+Q"); };
  std::vector<Case> cases{
      {"no quit item gains a separator",
       {MenuItem::submenu("App", {MenuItem::normal("a", "About", "", true)})},
       {"About", "---", "Close Kivo"}},
      {"of two quit items the last goes",
       {MenuItem::submenu("App", {quit("Quit Ovaro"), MenuItem::normal("h", "Hide", "", true), quit("Quit now")})},
       {"Quit Ovaro", "Hide", "Close Kivo"}},
      {"a normal item named Quit is no quit item",
       {MenuItem::submenu("App", {MenuItem::normal("q", "Quit", "", true)})},
       {"Quit", "---", "Close Kivo"}},
      {"quit texts are compared with case",
       {MenuItem::submenu("App", {quit("quit app")})},
       {"quit app", "---", "Close Kivo"}},
      {"an unreadable text is no match",
       {MenuItem::submenu("App", {MenuItem::quit(std::nullopt, "")})},
       {"?", "---", "Close Kivo"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The app is reused, so each case replaces the default menu that the next `setup` starts from.
    app.default_menu_model = c.given;
    ASSERT_TRUE(setup(app));
    EXPECT_EQ(texts(app.installed_menu()->front().items), c.expected);
  }
}

// Neither an empty menu nor one with just a normal top-level item has a submenu to edit, so no
// close item is added.
TEST_F(Lifecycle, MenuWithoutApplicationSubmenuIsInstalledUnchanged) {
  for (auto given : {platform::Menu{}, platform::Menu{MenuItem::normal("x", "X", "", true)}}) {
    app.default_menu_model = given;
    ASSERT_TRUE(setup(app));
    EXPECT_EQ(texts(*app.installed_menu()), texts(given));
  }
}

// The menu is installed first, so its error leaves the handler uninstalled and the window hidden,
// and its text reaches the caller unchanged.
TEST_F(Lifecycle, MenuInstallFailureFailsTheSetupBeforeAnythingElse) {
  app.set_menu_result = fail("menu refused");
  auto result = setup(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "menu refused");
  EXPECT_FALSE(app.has_menu_handler());
  EXPECT_FALSE(main().visible);
}

// The flag counts at any position, but another case, a suffix such as "=1" or a single dash gives
// an ordinary start with the window shown.
TEST_F(Lifecycle, BackgroundFlagMustMatchWhole) {
  struct Case {
    std::vector<std::string> args;
    bool background;
  };
  std::vector<Case> cases{
      {{"ovaro-student", "--background"}, true},
      {{"ovaro-student", "--x", "--background", "--y"}, true},
      {{"--background"}, true},  // the program path counts as an argument too
      {{"ovaro-student", "--Background"}, false},
      {{"ovaro-student", "--background=1"}, false},
      {{"ovaro-student", "-background"}, false},
      {{"ovaro-student"}, false},
  };
  for (const auto& c : cases) {
    FakeApp started({}, c.args);
    started.create_window("main", false);
    // Starting from Regular proves that the background start itself switches to Accessory.
    started.set_activation(Activation::Regular);
    ASSERT_TRUE(setup(started));
    EXPECT_EQ(started.main_window()->visible, !c.background) << c.args.back();
    EXPECT_EQ(started.activation(), c.background ? Activation::Accessory : Activation::Regular) << c.args.back();
  }
}

TEST_F(Lifecycle, CloseRequestsHideInsteadOfClosing) {
  ASSERT_TRUE(setup(app));
  EXPECT_TRUE(main().request_close());
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(app.activation(), Activation::Accessory);
  // QUITTING is not consulted: the window itself never closes.
  show_window();
  QUITTING = true;
  EXPECT_TRUE(main().request_close());
  EXPECT_FALSE(main().visible);
}

TEST_F(Lifecycle, MenuEventsByItemId) {
  ASSERT_TRUE(setup(app));
  app.click("kivo-close");
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(app.activation(), Activation::Accessory);

  // Minimized and, below, unfocused: opening has to restore and focus the window, not merely show
  // it.
  main().minimized = true;
  for (int i = 0; i < 2; ++i) {  // "Open Kivo" can be chosen again and again
    main().focused = false;
    app.click("kivo-open");
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().focused);
    EXPECT_EQ(app.activation(), Activation::Regular);
  }

  // The status line's id, an unknown id and an empty one change nothing.
  for (const char* id : {"kivo-status", "kivo-other", ""}) {
    app.click(id);
    EXPECT_TRUE(main().visible) << id;
    EXPECT_FALSE(app.exit_code()) << id;
  }
}

TEST_F(Lifecycle, QuitKivoEndsTheProcessEvenDuringLockdown) {
  ASSERT_TRUE(setup(app));
  // Lockdown blocks hiding, but the tray's quit must still get through.
  main().minimizable = false;
  app.click("kivo-quit");
  EXPECT_TRUE(QUITTING.load());
  EXPECT_TRUE(screencapture::CANCEL.load());
  EXPECT_FALSE(integrity::location::TRACKING.load());
  EXPECT_EQ(app.exit_code(), 0);
  // From then on a plain exit request is let through.
  EXPECT_FALSE(request_exit(std::nullopt));
}

TEST_F(Lifecycle, ExitRequests) {
  show_window();
  // A request without a code counts as the user's: it is prevented and the window is hidden
  // instead.
  EXPECT_TRUE(request_exit(std::nullopt));
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(app.activation(), Activation::Accessory);

  // The program's own exit or restart carries a code and goes on, the window untouched.
  show_window();
  // Zero is a code like 3; what matters is whether a code is present, not its value.
  EXPECT_FALSE(request_exit(0));
  EXPECT_FALSE(request_exit(3));
  EXPECT_TRUE(main().visible);
}

TEST_F(Lifecycle, FinalExitStopsRecordingAndLocationTracking) {
  // No quit comes before this event, so the handler itself has to set both flags.
  handle_run_event(app, {RunEventKind::Exit, std::nullopt, {}});
  EXPECT_TRUE(screencapture::CANCEL.load());
  EXPECT_FALSE(integrity::location::TRACKING.load());
}

TEST_F(Lifecycle, ReopenShowsEvenAVisibleWindow) {
  show_window();
  main().focused = false;
  // Visible but minimized and unfocused: a handler that skipped visible windows would fail here.
  main().minimized = true;
  handle_run_event(app, {RunEventKind::Reopen, std::nullopt, {}});
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);
  EXPECT_FALSE(main().minimized);
  handle_run_event(app, {RunEventKind::Ready, std::nullopt, {}});
  EXPECT_TRUE(main().visible);
}

// The close request, the menu item and the exit request must each leave the window shown. The
// activation is checked too, since a switch to Accessory without hiding would be half a hide.
TEST_F(Lifecycle, LockdownKeepsTheWindowAndTheActivation) {
  ASSERT_TRUE(setup(app));
  main().minimizable = false;
  EXPECT_TRUE(main().request_close());
  app.click("kivo-close");
  EXPECT_TRUE(request_exit(std::nullopt));  // prevented, and still nothing hidden
  EXPECT_TRUE(main().visible);
  EXPECT_EQ(app.activation(), Activation::Regular);
}

TEST_F(Lifecycle, SecondLaunchShowsTheWindowWhateverItsArguments) {
  on_second_instance(app, {"ovaro-student", "--background"}, "/tmp");
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);
  EXPECT_EQ(app.activation(), Activation::Regular);
}

// Hiding is tried after showing, when the activation is Regular, so an unwanted switch to
// Accessory would be noticed.
TEST_F(Lifecycle, MissingWindow) {
  FakeApp empty({}, {});
  empty.set_activation(Activation::Accessory);
  show_main_window(empty);
  EXPECT_EQ(empty.activation(), Activation::Regular);  // switched even without a window
  hide_main_window(empty);
  EXPECT_EQ(empty.activation(), Activation::Regular);  // hiding nothing changes nothing
  ASSERT_TRUE(setup(empty));                           // no close handler to install, no error
}

}  // namespace
}  // namespace ovaro::background::lifecycle
