/*
 * Builds, on first use, one application for the whole process that answers each page request with
 * the same small document, and hands out its window `main`.
 */
#include "exam_page_app.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "testing/temp_dir.h"

namespace ovaro::platform::linux_ {
namespace {

std::optional<config::assets::Response> page(std::string_view) {
  return config::assets::Response{"text/html", "<!doctype html><title>Exam</title><input autofocus>", {}};
}

}  // namespace

GtkApp& exam_page_app() {
  // Never deleted, like the application, so the directory outlives the object that was given its
  // path.
  static auto* dir = new testing::TempDir;
  static GtkApp* app = [] {
    auto context = config::generate_context();
    if (!context) throw std::runtime_error(context.error());
    auto* made = new GtkApp(
        *context, {"ovaro-student"}, {}, {}, dir->path(), [](App&, CommandCall&) { return false; }, page);
    made->create_windows();
    return made;
  }();
  return *app;
}

WebWindow& exam_page_window() { return *static_cast<WebWindow*>(exam_page_app().window("main")); }

}  // namespace ovaro::platform::linux_
