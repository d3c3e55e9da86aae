/*
 * Builds gzip-compressed tar archives in memory with libarchive from a plain list of entries.
 * release_tree supplies the entries of a small working release, to which a caller can append its
 * own, and make_tar_gz writes them in the order given.
 */
#pragma once
// Release archives as the tests and the benchmark want them, hostile ones included.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovaro::updater::testing {

// One entry of a release archive as the test wants it, hostile or not.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string name;
  std::string content = {};  // File: the bytes; Symlink and Hardlink: the target
  // Programs need 0755 set explicitly, as the default carries no execute bit.
  unsigned mode = 0644;
};

inline std::string make_tar_gz(const std::vector<Entry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  std::string out;
  // Captures nothing, so that it converts to the C callback libarchive expects; the output string
  // arrives through the data pointer. The returned count tells libarchive that all bytes were
  // taken.
  auto append = [](archive*, void* data, const void* bytes, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("archive");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    // Names and link targets are passed on as given, without checks here, so an entry may also
    // point outside the tree.
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A tar header precedes the data and states its length, so the size must be set before the
        // header is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is a regular entry that names its target and carries no data of its own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
    }
    archive_write_header(writer.get(), entry.get());
    if (e.kind == Entry::File) archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  // Flushes the end of the archive and of the gzip stream into the string; returned earlier, it
  // would be cut short.
  archive_write_close(writer.get());
  return out;
}

// A release tree whose program prints `says`.
inline std::vector<Entry> release_tree(const std::string& says, std::vector<Entry> extra = {}) {
  // With "new" the program prints "new" and the key file reads "key of new", so both tell which
  // tree they came from. Each folder is listed ahead of its contents.
  std::vector<Entry> entries{{Entry::Dir, "bin", {}, 0755},
                             {Entry::File, "bin/ovaro-student", "#!/bin/sh\necho " + says + "\n", 0755},
                             {Entry::Dir, "share", {}, 0755},
                             {Entry::Dir, "share/ovaro-student", {}, 0755},
                             {Entry::File, "share/ovaro-student/update-key.pub", "key of " + says + "\n", 0644}};
  // Extras come last, so one that repeats a path follows the regular entry in the archive.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace ovaro::updater::testing
