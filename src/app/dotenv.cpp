/*
 * Reads NAME=VALUE lines from the nearest ".env" file into the process environment. load_from()
 * gets the path from find() and hands the file's text to parse(), which splits it into lines and
 * leaves what follows the '=' to parse_value().
 */
#include "app/dotenv.h"

#include <cstdlib>

#include "base/file.h"

namespace ovaro::app::dotenv {
namespace {

bool is_name_char(char c, bool first) {
  bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return first ? alpha : (alpha || (c >= '0' && c <= '9') || c == '.');
}

std::string_view trim(std::string_view s) {
  auto start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

// The value part of one line; none when it is malformed (an unclosed quote, text after a quote).
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  char quote = raw.front();
  if (quote == '\'' || quote == '"') {
    std::string value;
    size_t i = 1;
    for (; i < raw.size() && raw[i] != quote; ++i) {
      // Only double quotes have escapes. A character other than n, t or r stands for itself, so \"
      // adds a quote without closing the value.
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
        char next = raw[++i];
        value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
      } else {
        value += raw[i];
      }
    }
    if (i >= raw.size()) return std::nullopt;
    auto rest = trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return value;
  }
  // In a bare value '#' starts a comment only after a space: "a#b" stays whole, "a #b" becomes
  // "a".
  auto comment = raw.find(" #");
  if (comment != std::string_view::npos) raw = raw.substr(0, comment);
  return std::string(trim(raw));
}

}  // namespace

std::vector<Entry> parse(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    // Without a final newline, end is npos and end + 1 would wrap to 0, so nothing would be
    // removed and the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return entries;
    auto name = trim(line.substr(0, eq));
    if (name.empty() || !is_name_char(name.front(), true)) return entries;
    for (char c : name)
      if (!is_name_char(c, false)) return entries;
    auto value = parse_value(line.substr(eq + 1));
    if (!value) return entries;
    entries.emplace_back(std::string(name), std::move(*value));
  }
  return entries;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  for (auto dir = start; !dir.empty(); dir = dir.parent_path()) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The parent of a root is the root itself, so the climb has to stop here.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

void load_from(const std::filesystem::path& start) {
  auto file = find(start);
  if (!file) return;
  auto text = base::read_file(*file);
  if (!text) return;
  // Not overwriting also means that the first of two entries with the same name wins.
  for (const auto& [name, value] : parse(*text)) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
}

}  // namespace ovaro::app::dotenv
