#pragma once
// How run events and a second launch act on the window and the process.
#include "platform/shell.h"

namespace ovaro::background::lifecycle {

// Exit: stop a running recording and location tracking. A plain exit request: keep running and hide
// the window, unless a real quit is under way. Reopen: show the window. Other events: nothing.
void handle_run_event(platform::App& app, const platform::RunEvent& event);

// Regular activation, then show, unminimize and focus the window `main`; failures are ignored.
void show_main_window(platform::App& app);

// Set by a real quit, so that its exit request is let through.
void mark_quitting();

}  // namespace ovaro::background::lifecycle
