#pragma once
// A tray double: keeps every built icon with its menu, tooltip and icon bytes, and lets a test click.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace ovaro::platform::fake {

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}

  Status set_tooltip(std::string_view tooltip) override;
  Status set_item_text(std::string_view item_id, std::string_view text) override;

  std::string tooltip() const;
  std::vector<TrayMenuItem> menu() const;
  std::vector<unsigned char> icon() const { return {spec_.png.begin(), spec_.png.end()}; }
  // Delivers an event on the icon itself, as a click or double click would.
  void deliver(const TrayEvent& event) const;

 private:
  mutable std::mutex mutex_;
  TrayIconSpec spec_;
};

class FakeTrays : public Trays {
 public:
  Status build(TrayIconSpec spec) override;
  TrayIcon* find(std::string_view id) override;

  FakeTrayIcon* icon(std::string_view id);
  size_t count() const;
  Status build_result;  // what build() answers; a failure builds nothing

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FakeTrayIcon>, std::less<>> icons_;
};

}  // namespace ovaro::platform::fake
