#pragma once
// The exam window's own lockdown: maximized, full screen, above the other windows, neither resizable
// nor minimizable; and the way back, to the size and state the student's window had before the exam.
#include <chrono>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::lockdown {

// How long the window manager has to make the window full screen once asked.
inline constexpr std::chrono::milliseconds kFullScreenLimit{5'000};
// How long it has to give the window back its size and state at the end of the exam.
inline constexpr std::chrono::milliseconds kGiveBackLimit{5'000};

// The window's state before the exam, given back once, when the lockdown ends. It belongs to one exam:
// the start's maximize takes it anew when the window is neither maximized nor full screen, since an exam
// without a lockdown never gives back what its start took and the student may have changed the window
// since; a window still maximized may be an earlier start's doing, so the state taken before stays. The
// lockdown keeps what the start took (or takes it when there was no start), so a second lockdown keeps
// the student's own.
class WindowBefore {
 public:
  void take_at_start(const platform::WindowState& now);
  void take(const platform::WindowState& now);
  std::optional<platform::WindowState> give_back();

 private:
  std::mutex mutex_;
  std::optional<platform::WindowState> taken_;
};

Status maximize_window(platform::App& app, WindowBefore& before);
// Stops at the first refused step; the steps already taken stay in effect. Before it turns resizing and
// minimizing off it waits for the window to be full screen by its own state, since a window that may not be
// resized keeps the size it has then; the window manager may ignore the request (a desktop without one
// does), and then it fails with "set_fullscreen: ..." once those settings are made all the same.
Status enter_exam_lockdown(platform::App& app, WindowBefore& before);
// Undoes the lockdown's settings, then gives the window back what `before` holds: left maximized when it
// was, otherwise unmaximized at its size. It waits for that, bounded; a window manager that leaves the
// window otherwise is logged, never an error: the exam has ended either way.
Status exit_exam_lockdown(platform::App& app, WindowBefore& before);

}  // namespace ovaro::lockdown
