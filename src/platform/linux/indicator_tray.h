#pragma once
// Tray icons on Ayatana AppIndicator (the StatusNotifierItem protocol of Linux desktops). An indicator
// shows its menu on a click and reports no clicks or double clicks on the icon itself, so the icon's
// event handler is kept but never called; its tooltip is the indicator's title. A middle click on the
// icon (the indicator's secondary activation) chooses the menu's first enabled item, for the tray "Open
// Kivo": it opens the window, as a double click does where the tray reports one.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell.h"
#include "platform/tray.h"

namespace ovaro::platform::linux_ {

class IndicatorTrays : public Trays {
 public:
  // Icons are written as PNG files under `icon_dir`, where the indicator host reads them; menu clicks go
  // to `on_menu`. Built and used on the main thread; `find` and the icon setters may be used anywhere.
  IndicatorTrays(std::filesystem::path icon_dir, MenuHandler on_menu);
  ~IndicatorTrays() override;

  Status build(TrayIconSpec spec) override;
  TrayIcon* find(std::string_view id) override;

 private:
  class Icon;
  std::filesystem::path icon_dir_;
  MenuHandler on_menu_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Icon>, std::less<>> icons_;
};

}  // namespace ovaro::platform::linux_
