#pragma once
// When the window `main` is shown or hidden and which requests to end the program really end it.
// Closing the window, "Close Kivo" (Ctrl+Q) and an exit request the user caused hide the window; the
// tray's "Quit Kivo" and the program's own exit or restart end the process. While the window is not
// minimizable (exam lockdown) nothing hides it.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::background::lifecycle {

// Set once by the tray's quit; from then on exit requests are let through.
inline std::atomic<bool> QUITTING{false};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kBackgroundFlag = "--background";

// Menu item ids: the application menu's close item, and the tray menu's items.
inline constexpr std::string_view kCloseItem = "kivo-close";
inline constexpr std::string_view kOpenItem = "kivo-open";
inline constexpr std::string_view kSyncItem = "kivo-sync";
inline constexpr std::string_view kQuitItem = "kivo-quit";
inline constexpr std::string_view kStatusItem = "kivo-status";

// The application menu with "Close Kivo", the menu handler, the close handler of the window `main`,
// then the window shown, or with "--background" only the switch to accessory activation. The tray's
// "Sync now" runs `sync_now`.
Status setup(platform::App& app, std::function<void()> sync_now = {});

void on_menu_event(platform::App& app, std::string_view item_id, const std::function<void()>& sync_now = {});
void handle_run_event(platform::App& app, const platform::RunEvent& event);
void on_main_window_event(platform::App& app, const platform::WindowEvent& event);
// A second launch shows the window; its arguments ("--background" among them) are not acted on.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

void hide_main_window(platform::App& app);
void show_main_window(platform::App& app);

// "Quit Kivo": stop a running recording and location tracking, then exit with code 0 at once.
void quit(platform::App& app);

// Whether the process was started by the login item: an argument equal to "--background".
bool started_in_background(const std::vector<std::string>& args);

}  // namespace ovaro::background::lifecycle
