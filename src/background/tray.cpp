#include "background/tray.h"

#include "background/lifecycle.h"
#include "config/icon.h"

namespace ovaro::background::tray {
namespace {

std::string tooltip(std::string_view status) { return "Kivo: " + std::string(status); }

}  // namespace

std::string status_text(const Unsent& unsent) {
  if (unsent.failed > 0) return std::to_string(unsent.waiting) + " not sent";
  if (unsent.waiting > 0) return std::to_string(unsent.waiting) + " waiting to send";
  // Nothing of the signed-in student (or of nobody) waits, but a student's work does, unsent: it is sent
  // once they sign in here again.
  if (unsent.set_aside) return "Work waits on this computer for its student";
  return "All work sent";
}

Status build(platform::App& app) {
  using platform::TrayMenuItem;
  auto status = status_text({});
  platform::TrayIconSpec spec{
      .id = std::string(kTrayId),
      .png = config::app_icon_png(),
      .tooltip = tooltip(status),
      .menu = {TrayMenuItem::normal(std::string(lifecycle::kOpenItem), "Open Kivo", true), TrayMenuItem::separator(),
               TrayMenuItem::normal(std::string(lifecycle::kStatusItem), status, false),
               TrayMenuItem::normal(std::string(lifecycle::kSyncItem), "Sync now", true), TrayMenuItem::separator(),
               TrayMenuItem::normal(std::string(lifecycle::kQuitItem), "Quit Kivo", true)},
      .on_event = [&app](const platform::TrayEvent& event) { on_tray_event(app, event); },
  };
  return app.trays().build(std::move(spec));
}

void refresh(platform::App& app, const Unsent& unsent) {
  auto* icon = app.trays().find(kTrayId);
  if (!icon) return;
  auto status = status_text(unsent);
  (void)icon->set_item_text(lifecycle::kStatusItem, status);
  (void)icon->set_tooltip(tooltip(status));
}

void on_tray_event(platform::App& app, const platform::TrayEvent& event) {
  if (event.kind == platform::TrayEvent::Kind::DoubleClick) lifecycle::show_main_window(app);
}

}  // namespace ovaro::background::tray
