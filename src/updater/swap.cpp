/*
 * Replaces the install tree by renaming directories, with a rollback when a step fails. swap_in
 * first clears the place for the old tree, then tries an atomic exchange and turns to two_renames
 * if that is switched off or unsupported. The after_step hook runs between the moves, and its
 * failures take the same way back as real ones.
 */
#include "updater/swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ovaro::updater {
namespace {

Status step(const SwapOptions& options, std::string_view name) {
  return options.after_step ? options.after_step(name) : Status{};
}

std::string move_error(const std::filesystem::path& from, const std::filesystem::path& to, int error) {
  return "cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(error);
}

Status two_renames(const std::filesystem::path& install, const std::filesystem::path& fresh,
                   const std::filesystem::path& old, const SwapOptions& options) {
  // If this fails nothing has moved yet, so there is nothing to undo.
  if (::rename(install.c_str(), old.c_str()) != 0) return fail(move_error(install, old, errno));
  Status done = step(options, "old-moved");
  if (done && ::rename(fresh.c_str(), install.c_str()) != 0) done = fail(move_error(fresh, install, errno));
  if (done) done = step(options, "new-moved");
  if (!done) {
    // The new tree may already sit in place: set it aside before the old one returns.
    if (std::filesystem::exists(install) && !std::filesystem::exists(fresh)) ::rename(install.c_str(), fresh.c_str());
    ::rename(old.c_str(), install.c_str());
  }
  return done;
}

}  // namespace

std::filesystem::path old_tree_of(const std::filesystem::path& install) {
  auto old = install;
  old += ".old";
  return old;
}

Status swap_in(const std::filesystem::path& install, const std::filesystem::path& fresh, const SwapOptions& options) {
  const auto old = old_tree_of(install);
  std::error_code error;
  // A directory cannot be renamed onto a non-empty one, so a leftover old tree would block the
  // later move. A missing one is no error.
  std::filesystem::remove_all(old, error);
  if (error) return fail("cannot remove the previous " + old.string() + ": " + error.message());
  if (auto ready = step(options, "ready"); !ready) return ready;

  if (!options.exchange) return two_renames(install, fresh, old, options);
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0) {
    // These codes mean that the kernel or file system lacks the exchange; other errors, such as a
    // missing tree, are reported.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return two_renames(install, fresh, old, options);
    return fail(move_error(fresh, install, errno));
  }
  // From here `fresh` names the old tree.
  Status done = step(options, "exchanged");
  // Exchanging the same two names a second time restores the starting state.
  if (!done) {
    ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE);
    return done;
  }
  // Keeping the old tree is a courtesy: the new one is in place whether or not this works.
  if (::rename(fresh.c_str(), old.c_str()) == 0) (void)step(options, "old-kept");
  return {};
}

}  // namespace ovaro::updater
