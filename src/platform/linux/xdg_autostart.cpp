#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/linux/xdg.h"

namespace ovaro::platform::linux_ {
namespace {

// An argument of Exec in double quotes. Inside quotes ", `, $ and \ take a backslash, and the string
// escaping of the file then doubles every backslash: "\\$" stands for $, four backslashes for one.
// A literal % is written "%%" so that it is not read as a field code.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

XdgAutostart::XdgAutostart(std::string identifier, std::string name, std::filesystem::path program,
                           std::vector<std::string> args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  auto config = xdg::config_home();
  if (!config) return config;
  return *config / "autostart" / (identifier_ + ".desktop");
}

std::string XdgAutostart::entry() const {
  std::string exec = quote_exec_argument(program_.string());
  for (const auto& arg : args_) exec += " " + quote_exec_argument(arg);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  bool exists = std::filesystem::is_regular_file(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("autostart: " + ec.message());
  return exists;
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail("autostart: " + path->parent_path().string() + ": " + ec.message());
  // Written beside and moved over, so that the session never reads half an entry.
  auto part = path->string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << entry();
    out.close();
    if (!out) return fail("autostart: " + part + ": " + std::strerror(errno));
  }
  std::filesystem::rename(part, *path, ec);
  if (ec) return fail("autostart: " + path->string() + ": " + ec.message());
  return {};
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return fail("autostart: " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace ovaro::platform::linux_
