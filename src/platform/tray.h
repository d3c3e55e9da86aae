#pragma once
// Tray icons: an icon with a tooltip and a menu. Clicks on menu items go to the application-wide menu
// handler by item id; clicks on the icon itself go to the icon's own event handler.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::platform {

struct TrayMenuItem {
  enum class Kind { Normal, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;

  static TrayMenuItem normal(std::string id, std::string text, bool enabled) {
    return {Kind::Normal, std::move(id), std::move(text), enabled};
  }
  static TrayMenuItem separator() { return {Kind::Separator, {}, {}, true}; }
};

enum class MouseButton { Left, Right, Middle };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
};

struct TrayIconSpec {
  std::string id;
  std::span<const unsigned char> png;  // encoded picture; one that cannot be decoded fails the build
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Requests that may come from any thread; they take effect on the main thread.
  virtual Status set_tooltip(std::string_view tooltip) = 0;
  virtual Status set_item_text(std::string_view item_id, std::string_view text) = 0;
};

// The application's tray icons, kept alive by the application once built.
class Trays {
 public:
  virtual ~Trays() = default;
  virtual Status build(TrayIconSpec spec) = 0;
  virtual TrayIcon* find(std::string_view id) = 0;
};

}  // namespace ovaro::platform
