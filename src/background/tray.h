#pragma once
// The tray icon "kivo": the way back to the hidden window, a status line of what still waits to be
// sent, "Sync now" and "Quit Kivo". Menu clicks reach the lifecycle's menu handler by item id.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/kept/unsent_work.h"
#include "platform/shell.h"

namespace ovaro::background::tray {

inline constexpr std::string_view kTrayId = "kivo";

// What still waits to be sent, counted as the pages' header counts it, so that the tray and the header
// never say two things of the same work.
struct Unsent {
  std::uint32_t waiting = 0;  // queue items and recording pieces not yet sent, the failed ones among them
  std::uint32_t failed = 0;   // queue items and recording pieces that ran out of tries
  db::kept::unsent_work::KeptAside kept = {};  // the signed-in student's files still kept aside, by why they stay
  bool set_aside = false;  // while nobody is signed in: a student's work kept on this computer for them
  bool operator==(const Unsent&) const = default;
};

// Builds the icon with its menu; the status line reads "All work sent" until the first refresh.
Status build(platform::App& app);

// Rewrites the status line and the tooltip from what still waits.
void refresh(platform::App& app, const Unsent& unsent);

// The header's words: all that waits, "<n> not sent" while any of it failed, else "<n> waiting to send";
// then the files kept aside, "<n> files kept aside: " and why ("no disk space", "unreadable for now", "not yet
// brought back"), after " · " when something waits too; with neither, while nobody is signed in, the work set
// aside for its student; else "All work sent".
std::string status_text(const Unsent& unsent);

void on_tray_event(platform::App& app, const platform::TrayEvent& event);

}  // namespace ovaro::background::tray
