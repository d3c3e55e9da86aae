#include "background/lifecycle.h"

#include <atomic>

#include "location.h"
#include "screencapture/mod.h"

namespace ovaro::background::lifecycle {
namespace {

std::atomic<bool> QUITTING{false};

}  // namespace

void mark_quitting() { QUITTING.store(true); }

void handle_run_event(platform::App& app, const platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::Exit:
      screencapture::CANCEL.store(true);
      location::TRACKING.store(false);
      break;
    case platform::RunEventKind::ExitRequested:
      if (event.exit_code || QUITTING.load()) break;
      if (event.prevent_exit) event.prevent_exit();
      if (auto* window = app.window("main"); window && window->is_minimizable()) {
        (void)window->hide();
        app.set_activation(platform::Activation::Accessory);
      }
      break;
    case platform::RunEventKind::Reopen: show_main_window(app); break;
    default: break;
  }
}

void show_main_window(platform::App& app) {
  app.set_activation(platform::Activation::Regular);
  if (auto* window = app.window("main")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

}  // namespace ovaro::background::lifecycle
