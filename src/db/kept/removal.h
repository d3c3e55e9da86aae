#pragma once
// The one place where files and folders of the data folder leave the disk. Nothing goes but what a read that
// succeeded whole, in the same pass, proves unneeded: every statement that listed the rows answered, every listing of
// a folder went to its end, every look proved what it says. A pass that met any failed read removes nothing at all,
// whatever it had proved before or after: a read that failed is no fact, and the next change tries again. So a pass
// reads first, everything it needs, and removes after.
//
// A link is removed as a name, never followed; nothing is removed outside the path given.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovaro::db::kept::removal {

// A name found in a folder (or a path below it, for a walk), and what it is: a folder, a regular file, or anything
// else (a link, which is never followed, a pipe, a device).
enum class Kind { Folder, File, Other };
struct Entry {
  std::string name;
  Kind kind = Kind::Other;
  bool folder() const { return kind == Kind::Folder; }
};

// Every name in the folder at `path` (never through a link), the listing gone to its end, each name's kind looked at
// where the listing does not say it. Errors: the system's text of the first call that failed.
Result<std::vector<Entry>> list_whole(const std::filesystem::path& path);

// Every file and folder below the folder at `path` at any depth, by its path relative to it, each folder after what
// it holds; every folder below listed to its end. What `skip` answers true for (by its relative path) is neither
// answered nor entered. Errors: "<folder>: <system's text>" of the first listing that failed.
using Skip = std::function<bool(const std::filesystem::path&)>;
Result<std::vector<Entry>> walk_whole(const std::filesystem::path& path, const Skip& skip = {});

// One pass of removals: what it read, and whether all of it was read whole.
class Pass {
 public:
  // `what` names the pass in the log line of a pass that removes nothing ("<what>: nothing removed: <cause>"),
  // written under `category`: the part of the program whose pass it is.
  explicit Pass(std::string what, std::string_view category = "Auth") : what_(std::move(what)), category_(category) {}
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass();

  // A read of the pass that failed: from now on the pass removes nothing.
  void unproved(std::string_view cause);
  // Whether every read of the pass so far succeeded whole.
  bool whole() const { return !cause_; }
  // Why the pass removes nothing, once it does not.
  const std::optional<std::string>& cause() const { return cause_; }

  // A read of the pass: its value, or none when it failed (the pass is then unproved, `what` naming the read).
  template <class T>
  std::optional<T> read(std::string_view what, Result<T> result) {
    if (result) return std::move(*result);
    unproved(std::string(what) + ": " + result.error());
    return std::nullopt;
  }
  // The folder at `path` listed in the pass: none when the listing did not go to its end.
  std::optional<std::vector<Entry>> list(const std::filesystem::path& path);

  // `path` removed (a file, a link, or a folder that is empty), where the pass is whole. Nothing at `path` is no
  // error. Errors: the system's text, or "nothing removed: <cause>" when the pass is not whole.
  Status remove(const std::filesystem::path& path);
  // `path` and everything below it, walked whole first (the walk is a read of the pass: one that fails removes
  // nothing), where the pass is whole. Every name is tried; errors: the first removal's system text, or "nothing
  // removed: <cause>".
  Status remove_tree(const std::filesystem::path& path);

 private:
  std::string what_;
  std::string category_;
  std::optional<std::string> cause_;
};

}  // namespace ovaro::db::kept::removal
