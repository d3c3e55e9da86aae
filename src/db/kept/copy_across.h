#pragma once
// A thing moved where a rename cannot take it: a kept folder on a file system of its own (a mount of its own, as
// managed homes have) answers a rename into it or out of it with "Invalid cross-device link". The thing (a file, or
// a folder with every file, folder and link below it) is then copied whole under a new name beside its new place,
// each file checked as it is read (as long as the file, and the file unchanged meanwhile), synced and read back to
// be compared with what was read, every folder synced; only then does the copy take its name. The copy keeps the
// modes the thing was found with. The thing copied stays whole where it was: the caller removes it.
#include <expected>
#include <filesystem>
#include <string>

namespace ovaro::db::kept::copy_across {

// Why a copy was not made; nothing then has the new name, and the thing is where it was.
struct NotCopied {
  std::string cause;
  // The program may not open or list the thing, or something below it: no copy of it can ever be made.
  bool denied = false;
};

// `from` copied whole to `to` (nothing there yet), as above. Errors: the system's text, "its read ended before its
// end" or "it changed while it was read" for a file of the thing, "its copy does not read back as written".
std::expected<void, NotCopied> copy(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ovaro::db::kept::copy_across
