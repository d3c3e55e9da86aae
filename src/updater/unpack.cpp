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
  if (parts->empty()) {  // "./": `root` itself, which exists already
    if (archive_entry_filetype(entry) != AE_IFDIR) return fail("the archive's entry \"" + name + "\" is not a folder");
    archive_entry_copy_pathname(entry, root.c_str());
    return {};
  }
  archive_entry_copy_pathname(entry, joined(root, *parts).c_str());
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
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail("cannot unpack the release: " + text_of(writer.get()));
  if (!any) return fail("the release archive is empty");
  return {};
}

}  // namespace ovaro::updater
