/*
 * Turns a menu into the window's shortcuts: collect() walks the items depth first, and
 * gtk_accelerator() rewrites each key text, looking up the leading parts with modifier() and the
 * last with key_name(). An unknown part makes the whole conversion fail, so a caller gets a
 * complete list or an error, not a shortened list.
 */
#include "platform/linux/app_menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ovaro::platform::linux_ {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string_view> modifier(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kModifiers{{
      {"cmdorctrl", "<Control>"},
      {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},
      {"control", "<Control>"},
      {"cmd", "<Super>"},
      {"command", "<Super>"},
      {"super", "<Super>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
  }};
  auto name = lower(token);
  for (auto [key, gtk] : kModifiers)
    if (key == name) return gtk;
  return std::nullopt;
}

std::optional<std::string> key_name(std::string_view token) {
  // Letters come out in lower case, so "Q" gives "q"; a shifted key needs its own Shift modifier.
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) return lower(token);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kNamed{{
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"delete", "Delete"},
      {"backspace", "BackSpace"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"space", "space"},
      {"plus", "plus"},
      {"minus", "minus"},
  }};
  auto name = lower(token);
  for (auto [key, gtk] : kNamed)
    if (key == name) return std::string(gtk);
  // At most two digits reach std::stoi, so it can neither throw nor overflow. "f12" gives "F12",
  // while "f25" passes this test and falls to the range check below.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

Status collect(const Menu& menu, std::vector<Shortcut>& out) {
  for (const auto& item : menu) {
    if (item.kind == MenuItem::Kind::Submenu) {
      if (auto ok = collect(item.items, out); !ok) return ok;
      continue;
    }
    if (item.accelerator.empty() || !item.enabled) continue;
    bool normal = item.kind == MenuItem::Kind::Normal;
    // Of the kinds other than Normal, only a Quit item yields a shortcut; its item_id stays empty
    // because the action says enough.
    if (!normal && item.action != MenuItem::Action::Quit) continue;
    auto accelerator = gtk_accelerator(item.accelerator);
    if (!accelerator) return fail(accelerator.error());
    out.push_back({*accelerator, normal ? MenuItem::Action::None : item.action, normal ? item.id : std::string()});
  }
  return {};
}

}  // namespace

Menu default_menu(std::string_view product_name) {
  std::string product(product_name);
  return {MenuItem::submenu(product, {MenuItem::quit("Quit " + product, "CmdOrCtrl+Q")})};
}

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string modifiers;
  std::string_view rest = accelerator;
  for (;;) {
    auto plus = rest.find('+', 1);  // a lone "+" key is written "Plus"; a leading "+" is no separator
    if (plus == std::string_view::npos) break;
    auto gtk = modifier(rest.substr(0, plus));
    if (!gtk) return fail("invalid accelerator: " + std::string(accelerator));
    // A modifier named twice, even by two spellings such as "Ctrl+Control+Q", is written once.
    if (modifiers.find(*gtk) == std::string::npos) modifiers += *gtk;
    rest.remove_prefix(plus + 1);
  }
  // What follows the last separator is the key. "Ctrl+Shift+S" leaves "S" after two rounds and
  // gives "<Control><Shift>s"; "Ctrl+" leaves nothing, which key_name() refuses.
  auto key = key_name(rest);
  if (!key) return fail("invalid accelerator: " + std::string(accelerator));
  return modifiers + *key;
}

Result<std::vector<Shortcut>> shortcuts(const Menu& menu) {
  std::vector<Shortcut> out;
  if (auto ok = collect(menu, out); !ok) return fail(ok.error());
  return out;
}

}  // namespace ovaro::platform::linux_
