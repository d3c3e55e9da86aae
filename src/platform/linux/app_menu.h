#pragma once
// The application menu on Linux. The desktop shows no menu bar of the application's own, so an
// installed menu lives on as keyboard shortcuts of the window: each enabled item with an accelerator.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/menu.h"

namespace ovaro::platform::linux_ {

// The shell's default menu: one application submenu named after the product, with its Quit item.
Menu default_menu(std::string_view product_name);

struct Shortcut {
  std::string accelerator;  // GTK syntax, e.g. "<Control>q"
  MenuItem::Action action;  // None: a normal item, reported by `item_id`; Quit: the exit request
  std::string item_id;
};

// "CmdOrCtrl+Q" -> "<Control>q". Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control, Cmd, Command,
// Super, Shift, Alt, Option; then one key: a letter, a digit or a named key such as F5, Escape, Delete.
Result<std::string> gtk_accelerator(std::string_view accelerator);

// The shortcuts of every enabled item with an accelerator, submenus included; a bad accelerator fails.
Result<std::vector<Shortcut>> shortcuts(const Menu& menu);

}  // namespace ovaro::platform::linux_
