/*
 * Turns the counts of unsent work into one line of text and shows it in the tray's menu and
 * tooltip. `build` creates the icon with the line for zero counts, and `refresh` later finds the
 * icon by its id and rewrites both places. The item ids come from the lifecycle, which acts on the
 * menu clicks; a double click on the icon is handled here.
 */
#include "background/tray.h"

#include <utility>

#include "background/lifecycle.h"
#include "config/icon.h"

namespace ovaro::background::tray {
namespace {

std::string tooltip(std::string_view status) { return "Kivo: " + std::string(status); }

// The student's files kept aside, how many and each reason why, in the pages' words.
std::string kept_text(const db::kept::unsent_work::KeptAside& kept) {
  const auto total = kept.total();
  std::string text = std::to_string(total) + (total == 1 ? " file kept aside: " : " files kept aside: ");
  const std::pair<std::uint32_t, std::string_view> reasons[] = {{kept.no_room, "no disk space"},
                                                                {kept.unreadable, "unreadable for now"},
                                                                {kept.not_returned, "not yet brought back"}};
  // Empty until a reason has been written, so zero counts leave no stray comma: no_room 1 and
  // not_returned 2 give "3 files kept aside: no disk space, not yet brought back".
  std::string_view separator;
  for (const auto& [count, why] : reasons) {
    if (count == 0) continue;
    text += separator;
    text += why;
    separator = ", ";
  }
  return text;
}

}  // namespace

std::string status_text(const Unsent& unsent) {
  std::string sending;
  // A failure changes the words, not the number: waiting 5 with failed 1 reads "5 not sent",
  // because `waiting` includes the failed ones.
  if (unsent.failed > 0)
    sending = std::to_string(unsent.waiting) + " not sent";
  else if (unsent.waiting > 0)
    sending = std::to_string(unsent.waiting) + " waiting to send";
  if (unsent.kept.total() > 0)
    return sending.empty() ? kept_text(unsent.kept) : sending + " · " + kept_text(unsent.kept);
  if (!sending.empty()) return sending;
  // Nobody is signed in, but a student's work waits, unsent: it is sent once they sign in here again.
  if (unsent.set_aside) return "Work waits on this computer for its student";
  return "All work sent";
}

Status build(platform::App& app) {
  using platform::TrayMenuItem;
  auto status = status_text({});
  // The event callback keeps a reference to `app`, so `app` must outlive the icon.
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
  // Before `build` there is no icon, and a refresh is then simply dropped.
  if (!icon) return;
  auto status = status_text(unsent);
  (void)icon->set_item_text(lifecycle::kStatusItem, status);
  (void)icon->set_tooltip(tooltip(status));
}

void on_tray_event(platform::App& app, const platform::TrayEvent& event) {
  if (event.kind == platform::TrayEvent::Kind::DoubleClick) lifecycle::show_main_window(app);
}

}  // namespace ovaro::background::tray
