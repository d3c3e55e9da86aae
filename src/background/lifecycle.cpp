#include "background/lifecycle.h"

#include <algorithm>

#include "integrity/location.h"
#include "screencapture/recorder.h"

namespace ovaro::background::lifecycle {
namespace {

using platform::MenuItem;

// Linux has no menu bar of the application's own, so the shell's default menu carries a Quit item
// that the window answers by its accelerator; it gives way to "Close Kivo" on the same keys.
void put_close_item(platform::Menu& menu) {
  if (menu.empty() || menu.front().kind != MenuItem::Kind::Submenu) return;
  auto& items = menu.front().items;
  auto quit = std::find_if(items.rbegin(), items.rend(), [](const MenuItem& item) {
    return item.kind == MenuItem::Kind::Predefined && item.text && item.text->starts_with("Quit");
  });
  if (quit != items.rend())
    items.erase(std::next(quit).base());
  else
    items.push_back(MenuItem::separator());
  items.push_back(MenuItem::normal(std::string(kCloseItem), "Close Kivo", "CmdOrCtrl+Q", true));
}

}  // namespace

bool started_in_background(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kBackgroundFlag) != args.end();
}

Status setup(platform::App& app, std::function<void()> sync_now) {
  auto menu = app.default_menu();
  put_close_item(menu);
  if (auto installed = app.set_menu(menu); !installed) return installed;

  app.set_menu_handler(
      [&app, sync_now = std::move(sync_now)](std::string_view id) { on_menu_event(app, id, sync_now); });
  if (auto* window = app.window(kMainWindow))
    window->listen([&app](const platform::WindowEvent& event) { on_main_window_event(app, event); });

  if (started_in_background(app.launch_args()))
    app.set_activation(platform::Activation::Accessory);
  else
    show_main_window(app);
  return {};
}

void on_menu_event(platform::App& app, std::string_view item_id, const std::function<void()>& sync_now) {
  if (item_id == kOpenItem)
    show_main_window(app);
  else if (item_id == kSyncItem) {
    if (sync_now) sync_now();
  } else if (item_id == kQuitItem)
    quit(app);
  else if (item_id == kCloseItem)
    hide_main_window(app);
}

void quit(platform::App& app) {
  QUITTING.exchange(true);
  screencapture::CANCEL.exchange(true);
  integrity::location::TRACKING.store(false);
  app.exit(0);
}

void handle_run_event(platform::App& app, const platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ExitRequested:
      // A request with a code is the program's own exit or restart; without one the user asked.
      if (event.exit_code || QUITTING.load()) break;
      if (event.prevent_exit) event.prevent_exit();
      hide_main_window(app);
      break;
    case platform::RunEventKind::Exit:
      screencapture::CANCEL.exchange(true);
      integrity::location::TRACKING.store(false);
      break;
    case platform::RunEventKind::Reopen: show_main_window(app); break;
    default: break;
  }
}

void on_main_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // The window never closes: the process ends only by "Quit Kivo" or the program's own exit.
  if (event.prevent_close) event.prevent_close();
  hide_main_window(app);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  show_main_window(app);
}

void hide_main_window(platform::App& app) {
  auto* window = app.window(kMainWindow);
  if (!window) return;
  // An exam lockdown makes the window not minimizable; then neither the window nor the activation changes.
  if (!window->is_minimizable()) return;
  (void)window->hide();
  app.set_activation(platform::Activation::Accessory);
}

void show_main_window(platform::App& app) {
  app.set_activation(platform::Activation::Regular);
  auto* window = app.window(kMainWindow);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace ovaro::background::lifecycle
