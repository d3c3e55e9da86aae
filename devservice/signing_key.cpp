/*
 * Loads the service's signing key from its data folder and makes one first when the folder has
 * none. A new key is written to a draft under a name of its own, linked to the final name and then
 * read back from there like an old one, so the caller gets the key that is on disk even if another
 * start placed it.
 */
#include "devservice/signing_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/digest.h"
#include "base/file.h"
#include "base/ids.h"

namespace ovaro::devservice {
namespace {

constexpr std::size_t kKeyHexDigits = 64;

bool is_key(std::string_view text) {
  return text.size() == kKeyHexDigits && std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c); });
}

// Takes off one trailing newline, the one place_new_key writes. With a second one the text is 65
// characters long and is refused.
Result<std::string> read_key(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) return fail(text.error());
  std::string_view key = *text;
  if (key.ends_with('\n')) key.remove_suffix(1);
  if (!is_key(key)) return fail("not " + std::to_string(kKeyHexDigits) + " hexadecimal digits");
  return std::string(key);
}

// Writes a new key beside the final name and links it into place, so that no reader ever sees a half-written
// key and a key that another start placed first wins.
Status place_new_key(const std::filesystem::path& path) {
  auto bytes = base::random_bytes(kKeyHexDigits / 2);
  if (!bytes) return fail(bytes.error());
  auto draft = path;
  draft += ".new-" + base::uuid_v4();
  if (auto written = base::write_file(draft, base::to_hex(*bytes) + "\n"); !written) return written;
  // link() fails with EEXIST where a rename would replace the file: the key already there stays,
  // and that counts as success.
  int linked = ::link(draft.c_str(), path.c_str());
  // Saved at once, since removing the draft can change errno.
  int link_error = errno;
  std::error_code ignored;
  std::filesystem::remove(draft, ignored);
  if (linked != 0 && link_error != EEXIST) return fail(base::os_error_text(link_error));
  return {};
}

}  // namespace

std::filesystem::path signing_key_path(const std::filesystem::path& data_dir) { return data_dir / "service-key"; }

Result<std::string> load_or_create_signing_key(const std::filesystem::path& data_dir) {
  const auto path = signing_key_path(data_dir);
  auto failed = [&path](const std::string& cause) { return fail("signing key " + path.string() + ": " + cause); };
  std::error_code error;
  // True only when the folder was made just now: one that was already there keeps its permissions.
  if (std::filesystem::create_directories(data_dir, error))
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, error);
  if (error) return failed(base::os_error_text(error));
  if (!std::filesystem::exists(path, error)) {
    if (auto placed = place_new_key(path); !placed) return failed(placed.error());
  }
  auto key = read_key(path);
  if (!key) return failed(key.error());
  return key;
}

}  // namespace ovaro::devservice
