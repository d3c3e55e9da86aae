#pragma once
// The application menu as a plain model: the core reads the shell's default menu, changes it and hands it
// back to be installed. Clicks on normal items reach the application-wide menu handler by item id.
#include <optional>
#include <string>
#include <vector>

namespace ovaro::platform {

struct MenuItem {
  enum class Kind { Normal, Submenu, Predefined };
  // What a predefined item does; the shell supplies its text.
  enum class Action { None, Separator, Quit };

  Kind kind = Kind::Normal;
  Action action = Action::None;
  std::string id;                   // normal items: the id handed to the menu handler
  std::optional<std::string> text;  // none when the shell cannot tell a predefined item's text
  std::string accelerator;          // e.g. "CmdOrCtrl+Q"; empty for none
  bool enabled = true;
  std::vector<MenuItem> items;  // submenus

  static MenuItem normal(std::string id, std::string text, std::string accelerator, bool enabled) {
    return {Kind::Normal, Action::None, std::move(id), std::move(text), std::move(accelerator), enabled, {}};
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    return {Kind::Submenu, Action::None, {}, std::move(text), {}, true, std::move(items)};
  }
  static MenuItem separator() { return {Kind::Predefined, Action::Separator, {}, std::nullopt, {}, true, {}}; }
  static MenuItem quit(std::optional<std::string> text, std::string accelerator) {
    return {Kind::Predefined, Action::Quit, {}, std::move(text), std::move(accelerator), true, {}};
  }
};

using Menu = std::vector<MenuItem>;

}  // namespace ovaro::platform
