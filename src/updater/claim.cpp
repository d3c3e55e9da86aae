/*
 * Compares what a signature comment says with the artefact and version the caller expects.
 * check_claim() reads both values through word() and reports the first mismatch, testing for
 * missing words before it compares values.
 */
#include "updater/claim.h"

#include <optional>

namespace ovaro::updater {
namespace {

// The value of the first "<key>:" word of the comment.
std::optional<std::string_view> word(std::string_view comment, std::string_view key) {
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    auto item = comment.substr(0, end);
    // The colon must follow the key directly, so "filename:a" does not answer for "file". A bare
    // "file:" yields an empty value, which differs from a missing word.
    if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == ':')
      return item.substr(key.size() + 1);
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string_view without_v(std::string_view version) { return version.starts_with('v') ? version.substr(1) : version; }

}  // namespace

Status check_claim(std::string_view comment, std::string_view file, std::string_view version) {
  auto named_file = word(comment, "file");
  if (!named_file) return fail("the signature's trusted comment names no file");
  auto named_version = word(comment, "version");
  if (!named_version) return fail("the signature's trusted comment names no version");
  if (*named_file != file)
    return fail("the signature is for file \"" + std::string(*named_file) + "\", not \"" + std::string(file) + "\"");
  if (without_v(*named_version) != without_v(version))
    return fail("the signature is for version " + std::string(*named_version) + ", not " + std::string(version));
  return {};
}

std::string file_name_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace ovaro::updater
