#pragma once
// The real window shell around a one-line exam page, for tests of the lockdown in a real window: one
// application for the whole process, since the web context takes the app scheme only once.
#include "platform/linux/gtk_app.h"
#include "platform/linux/web_window.h"

namespace ovaro::platform::linux_ {

GtkApp& exam_page_app();
WebWindow& exam_page_window();

}  // namespace ovaro::platform::linux_
