/*
 * Turns the feed's JSON into a Release and its version texts into ordered values. parse() settles
 * the version first, then the optional texts, then picks the object that holds the artefact's
 * fields; the first problem ends it with a message. It runs the version through parse_version(),
 * so a Release it returns has a version that can be parsed again. Version's ordering relies on the
 * checks made there, above all on numeric identifiers having no leading zeros.
 */
#include "updater/feed.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/json.h"

namespace ovaro::updater::feed {
namespace {

using base::json::Json;

// There are three outcomes: a failure for a value of another type, an empty optional for an absent
// or null key, and otherwise the text. An empty string counts as text here; required_text() is
// what refuses it.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("the feed's \"") + key + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const Json& object, const char* key, std::string_view where) {
  auto value = optional_text(object, key);
  if (!value) return fail(value.error());
  const std::optional<std::string>& text = *value;
  if (!text || text->empty()) return fail("the feed has no \"" + std::string(key) + "\"" + std::string(where));
  return *text;
}

bool numeric(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view id) {
  return !id.empty() &&
         std::ranges::all_of(id, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

Result<unsigned long long> number(std::string_view text, std::string_view whole) {
  unsigned long long value = 0;
  // from_chars stops at the first character that is not a digit, so the end must be compared too:
  // "4x" reads 4 and is still refused. It takes no sign for an unsigned type and reports a value
  // too large for it as an error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "01" is not a version number: a leading zero would let two texts name one version.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || (text.size() > 1 && text[0] == '0'))
    return fail("\"" + std::string(whole) + "\" is not a semantic version");
  return value;
}

// Empty parts are kept, so "1..2" gives three parts and an empty text gives one. The callers
// depend on this to refuse doubled or trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

Result<Release> parse(std::string_view body, std::string_view target) {
  auto json = base::json::parse(body);
  if (!json || !json->is_object()) return fail("the feed is not a JSON object");
  Release release;

  auto version = optional_text(*json, "version");
  if (!version) return fail(version.error());
  // "name" is consulted only when "version" is absent or null. An empty "version" does not fall
  // back to it and is refused below.
  if (!*version) {
    version = optional_text(*json, "name");
    if (!version) return fail(version.error());
  }
  const std::optional<std::string>& named = *version;
  if (!named || named->empty()) return fail("the feed has no \"version\"");
  // Only the verdict is used; the release keeps the text, so a build part such as "+7" remains in
  // release.version.
  if (auto checked = parse_version(*named); !checked) return fail(checked.error());
  // "v1.2.3" names the version 1.2.3, which is what the notice and the status show.
  release.version = named->starts_with('v') ? named->substr(1) : *named;

  auto notes = optional_text(*json, "notes");
  if (!notes) return fail(notes.error());
  release.notes = *notes;
  auto date = optional_text(*json, "pub_date");
  if (!date) return fail(date.error());
  release.pub_date = *date;

  // Once "platforms" is present, the artefact's fields come from the target's entry alone; a
  // top-level "url" does not fill a gap in it.
  const Json* holder = &*json;
  std::string where;
  if (auto platforms = json->find("platforms"); platforms != json->end()) {
    if (!platforms->is_object()) return fail("the feed's \"platforms\" is not an object");
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
      return fail("the feed has no release for " + std::string(target));
    holder = &*entry;
    where = " for " + std::string(target);
  }
  auto url = required_text(*holder, "url", where);
  if (!url) return fail(url.error());
  auto signature = required_text(*holder, "signature", where);
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  if (auto size = holder->find("size"); size != holder->end() && !size->is_null()) {
    // The type is tested first, so -1, 1.5 and "12" are refused before get() converts anything.
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxArtefactBytes)
      return fail("the feed's \"size\" is not a byte count from 1 to " + std::to_string(kMaxArtefactBytes));
    release.size = size->get<std::uint64_t>();
  }
  return release;
}

Result<Version> parse_version(std::string_view text) {
  const std::string_view whole = text;
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part is cut off before the search for "-", because it may hold one itself: in
  // "1.0.0+a-b" the hyphen starts no pre-release. Its identifiers may have leading zeros, unlike
  // numeric pre-release ones.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return fail("\"" + std::string(whole) + "\" is not a semantic version");
    text = text.substr(0, plus);
  }
  Version version;
  // The first hyphen divides, and later ones belong to the identifiers: "1.0.0-a-b" has the single
  // identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0'))
        return fail("\"" + std::string(whole) + "\" is not a semantic version");
      version.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return fail("\"" + std::string(whole) + "\" is not a semantic version");
  auto major = number(core[0], whole), minor = number(core[1], whole), patch = number(core[2], whole);
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); std::is_neq(c))
    return c;
  // A pre-release comes before its release.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  // The first differing identifier decides. Two numbers compare by value without conversion, so
  // their length is unlimited: "2" is below "11" because it is shorter.
  for (std::size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
    const auto& a = pre[i];
    const auto& b = other.pre[i];
    const bool an = numeric(a), bn = numeric(b);
    if (an && bn) {
      if (auto c = a.size() <=> b.size(); std::is_neq(c)) return c;  // no leading zeros: longer is larger
      if (auto c = a <=> b; std::is_neq(c)) return c;
    } else if (an != bn) {
      // A number ranks below a word, so "alpha.1" comes before "alpha.beta".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; std::is_neq(c)) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list is the larger: "alpha" comes before
  // "alpha.1".
  return pre.size() <=> other.pre.size();
}

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme(url.substr(0, 8));
  // The lambda takes unsigned char because tolower() is undefined for negative values, which a
  // plain char can hold.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "https://";
}

}  // namespace ovaro::updater::feed
