#include "background/tray.h"

#include "background/lifecycle.h"
#include "config/icon.h"

namespace ovaro::background::tray {
namespace {

std::string tooltip(std::string_view status) { return "Kivo: " + std::string(status); }

}  // namespace

std::string status_text(std::uint32_t waiting) {
  if (waiting == 0) return "Everything is sent";
  if (waiting == 1) return "Sending 1 item";
  return "Sending " + std::to_string(waiting) + " items";
}

Status build(platform::App& app) {
  using platform::TrayMenuItem;
  auto status = status_text(0);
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

void refresh(platform::App& app, std::uint32_t waiting) {
  auto* icon = app.trays().find(kTrayId);
  if (!icon) return;
  auto status = status_text(waiting);
  (void)icon->set_item_text(lifecycle::kStatusItem, status);
  (void)icon->set_tooltip(tooltip(status));
}

void on_tray_event(platform::App& app, const platform::TrayEvent& event) {
  if (event.kind == platform::TrayEvent::Kind::DoubleClick) lifecycle::show_main_window(app);
}

}  // namespace ovaro::background::tray
