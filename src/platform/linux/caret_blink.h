#pragma once
// The caret of the web view's text fields under the desktop's cursor settings.
//
// GTK's own text fields blink for the desktop's "gtk-cursor-blink-timeout" seconds after the last key
// and then stay drawn. WebKit reads "gtk-cursor-blink" and "gtk-cursor-blink-time" but not the timeout,
// so a field that keeps the focus (the sign-in page's e-mail field) blinks for ever, and each blink is a
// new frame of the page that keeps both processes' display refresh going for a while: about 100
// wake-ups a second for one idle field. WebKit's steady caret is no better: with "gtk-cursor-blink" off
// its caret timer restarts at once after every redraw of the page, which redraws it again, and never
// stops (several hundred wake-ups a second). Nor can a caret be stopped in mid-blink: a change while it
// blinks takes effect at its next blink, which may leave it hidden. What WebKit does hold to is a blink
// period set before the caret appears: one too long to end in a session keeps the caret drawn and the
// page still, as GTK's fields show it once their timeout is over.
#include <gtk/gtk.h>

namespace ovaro::platform::linux_ {

// Whether the web view's caret blinks at the desktop's rate: only where the desktop asks for a blink that
// never stops (a timeout GTK's own fields treat as endless).
bool web_caret_blinks(bool desktop_blinks, int desktop_timeout_seconds);

// Applies it to the process's GTK settings, which WebKit passes on to its web processes. Call after GTK
// is set up and before the first web view is made.
void settle_web_caret_blink(GtkSettings* settings);

}  // namespace ovaro::platform::linux_
