/*
 * Keeps the built icons in a map by id and lets tests read back what was set on them; the map has
 * one mutex and each icon has its own for its spec.
 */
#include "platform/fake/tray.h"

namespace ovaro::platform::fake {

Status FakeTrayIcon::set_tooltip(std::string_view tooltip) {
  std::lock_guard lock(mutex_);
  spec_.tooltip = tooltip;
  return {};
}

Status FakeTrayIcon::set_item_text(std::string_view item_id, std::string_view text) {
  std::lock_guard lock(mutex_);
  for (auto& item : spec_.menu) {
    if (item.kind == TrayMenuItem::Kind::Normal && item.id == item_id) {
      item.text = text;
      return {};
    }
  }
  return fail("no tray menu item " + std::string(item_id));
}

std::string FakeTrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return spec_.tooltip;
}

std::vector<TrayMenuItem> FakeTrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return spec_.menu;
}

void FakeTrayIcon::deliver(const TrayEvent& event) const {
  // Called without the icon's mutex, so a handler may set the tooltip or an item text without
  // deadlocking.
  if (spec_.on_event) spec_.on_event(event);
}

Status FakeTrays::build(TrayIconSpec spec) {
  if (!build_result) return build_result;
  std::lock_guard lock(mutex_);
  // Copied first, because the spec is moved from before the map is indexed.
  auto id = spec.id;
  // Building an id again destroys the earlier icon and ends the pointers find() or icon() gave to
  // it.
  icons_[id] = std::make_unique<FakeTrayIcon>(std::move(spec));
  return {};
}

TrayIcon* FakeTrays::find(std::string_view id) { return icon(id); }

FakeTrayIcon* FakeTrays::icon(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second.get();
}

size_t FakeTrays::count() const {
  std::lock_guard lock(mutex_);
  return icons_.size();
}

}  // namespace ovaro::platform::fake
