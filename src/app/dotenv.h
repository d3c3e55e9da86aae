#pragma once
// The ".env" loader: the first ".env" found in a folder or one of its ancestors adds its variables to
// the process environment without overwriting any that are set. Every failure is silent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovaro::app::dotenv {

using Entry = std::pair<std::string, std::string>;

// The entries before the first malformed one (lines of NAME=VALUE, "export " allowed, '#' comments,
// values bare, 'single-quoted' or "double-quoted" with \n, \t, \", \\ escapes).
std::vector<Entry> parse(std::string_view text);

std::optional<std::filesystem::path> find(const std::filesystem::path& start);

void load_from(const std::filesystem::path& start);

}  // namespace ovaro::app::dotenv
