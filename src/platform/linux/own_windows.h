#pragma once
// A redraw of the program's own windows, asked for from any thread.

namespace ovaro::platform::linux_ {

// Queues a full redraw of every shown window of this process on the GTK main loop. On a desktop that
// sends a screen share's pictures only once the screen changed, the redraw of our own window (the exam's,
// while it runs) is that change on a screen that is otherwise still.
void redraw_own_windows();

}  // namespace ovaro::platform::linux_
