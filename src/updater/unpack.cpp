#include "updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovaro::updater {
namespace {

struct FreeReader {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct FreeWriter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string text_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// The name's parts with "." and empty parts dropped; nothing when the name is absolute or climbs with "..".
std::optional<std::vector<std::string>> inside_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A symbolic link's target, read from the link's own folder, must stay in the tree.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(link_parts.size()) - 1;  // the folders above the link
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    auto part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string joined(const std::filesystem::path& root, const std::vector<std::string>& parts) {
  std::filesystem::path out = root;
  for (const auto& part : parts) out /= part;
  return out.string();
}

// Checks one entry and points its names into `root`.
Status place(archive_entry* entry, const std::filesystem::path& root) {
  const char* raw = archive_entry_pathname(entry);
  std::string name = raw ? raw : "";
  auto parts = inside_parts(name);
  if (!parts) return fail("the archive's entry \"" + name + "\" leaves the install folder");

  if (const char* hard = archive_entry_hardlink(entry)) {
    auto target = inside_parts(hard);
    if (!target || target->empty())
      return fail("the archive's hard link \"" + name + "\" points outside the install folder");
    archive_entry_copy_hardlink(entry, joined(root, *target).c_str());
    archive_entry_copy_pathname(entry, joined(root, *parts).c_str());
    return {};  // a hard link's type is that of its target, already checked
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (parts->empty() || !target || !link_stays_inside(*parts, target))
        return fail("the archive's link \"" + name + "\" points outside the install folder");
      break;
    }
    default: return fail("the archive's entry \"" + name + "\" is not a file, folder or link");
  }
  // No set-id or sticky bit and nothing another user could write: the tree runs as the student.
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
  if (parts->empty()) {  // "./": `root` itself, which exists already
    if (archive_entry_filetype(entry) != AE_IFDIR) return fail("the archive's entry \"" + name + "\" is not a folder");
    archive_entry_copy_pathname(entry, root.c_str());
    return {};
  }
  archive_entry_copy_pathname(entry, joined(root, *parts).c_str());
  return {};
}

// Whether the link at `link` (a path under `root`) leads to a place inside `root` when its target is
// followed as the system would, through the links already in the tree: a target that stays inside by its
// text can still leave through a link it passes. Missing parts are taken as plain names; a chain of more
// than 40 links counts as leaving, as the system would refuse it.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& link) {
  std::vector<std::string> at;  // the folders below `root` reached so far
  for (const auto& part : link.parent_path().lexically_relative(root)) {
    if (part != ".") at.push_back(part.string());
  }
  std::vector<std::string> pending;  // the parts still to walk, the next one last
  auto push_target = [&pending](std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(target)) parts.push_back(part.string());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
    return true;
  };
  std::error_code error;
  if (!push_target(std::filesystem::read_symlink(link, error).string()) || error) return false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    auto here = std::filesystem::path(joined(root, at)) / part;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(here, error))) {
      if (++links > 40) return false;
      if (!push_target(std::filesystem::read_symlink(here, error).string()) || error) return false;
      continue;
    }
    at.push_back(std::move(part));
  }
  return true;
}

// Every link of the unpacked tree, resolved against the tree as a whole: an entry's own check could not
// see the links that came after it.
Status links_stay_inside(const std::filesystem::path& root) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    if (!it->is_symlink(error) || resolves_inside(root, it->path())) continue;
    return fail("the archive's link \"" + it->path().lexically_relative(root).string() +
                "\" points outside the install folder");
  }
  if (error) return fail("cannot read the unpacked release: " + error.message());
  return {};
}

}  // namespace

Status unpack(const std::filesystem::path& archive_path, const std::filesystem::path& into) {
  if (::mkdir(into.c_str(), 0755) != 0) return fail("cannot make " + into.string() + ": " + std::strerror(errno));
  std::unique_ptr<archive, FreeReader> reader(archive_read_new());
  std::unique_ptr<archive, FreeWriter> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The library's own guards behind the checks above: no writing through links either. Its absolute-path
  // guard cannot be used, since every name is rewritten to an absolute one under `into`.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail("cannot read the release archive: " + text_of(reader.get()));

  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return fail("cannot read the release archive: " + text_of(reader.get()));
    if (auto placed = place(entry, into); !placed) return placed;
    if (std::string_view(archive_entry_pathname(entry)) == into.string()) continue;
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return fail("cannot unpack the release: " + text_of(writer.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
        return fail("cannot unpack the release: " + text_of(writer.get()));
    }
    if (read != ARCHIVE_EOF) return fail("cannot read the release archive: " + text_of(reader.get()));
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return fail("cannot unpack the release: " + text_of(writer.get()));
    any = true;
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return fail("cannot unpack the release: " + text_of(writer.get()));
  if (!any) return fail("the release archive is empty");
  return links_stay_inside(into);
}

}  // namespace ovaro::updater
