#pragma once
// The tray icon "kivo": the way back to the hidden window, a status line of what still waits to be
// sent, "Sync now" and "Quit Kivo". Menu clicks reach the lifecycle's menu handler by item id.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::background::tray {

inline constexpr std::string_view kTrayId = "kivo";

// Builds the icon with its menu; the status line reads "Everything is sent" until the first refresh.
Status build(platform::App& app);

// Rewrites the status line and the tooltip from the number of items still waiting.
void refresh(platform::App& app, std::uint32_t waiting);

// "Everything is sent", "Sending 1 item", "Sending <n> items".
std::string status_text(std::uint32_t waiting);

void on_tray_event(platform::App& app, const platform::TrayEvent& event);

}  // namespace ovaro::background::tray
