#pragma once
// The login item as an XDG autostart entry: "<config home>/autostart/<identifier>.desktop", which the
// desktop session starts at login with the program and its login arguments ("--background").
#include <filesystem>
#include <string>
#include <vector>

#include "platform/login_item.h"

namespace ovaro::platform::linux_ {

class XdgAutostart : public LoginItem {
 public:
  XdgAutostart(std::string identifier, std::string name, std::filesystem::path program, std::vector<std::string> args);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  // The entry's text; `Exec` quotes every argument as the desktop entry format requires.
  std::string entry() const;

 private:
  Result<std::filesystem::path> entry_path() const;

  std::string identifier_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace ovaro::platform::linux_
