#pragma once
// How a request of the web view names an embedded file: the lookup key with its fallbacks, and the MIME
// type the file is answered with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovaro::config::assets {

// The key answered for a request path, given which keys exist. The query and fragment take no part; one
// trailing "/" is dropped, percent escapes are decoded (bytes that are not UTF-8 become U+FFFD), an empty
// path names "index.html". The name is tried as is, then with ".html", then with "/index.html", and
// finally "/index.html" stands in for any unknown path. None only when "/index.html" is absent too.
std::optional<std::string> resolve_key(std::string_view request_path,
                                       const std::function<bool(std::string_view key)>& exists);

// Percent escapes decoded; an escape that is not "%" and two hex digits stays as written. Byte sequences
// that are not valid UTF-8 are replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// By the key's extension; a file with an extension of no known type is text when its content is UTF-8
// without NUL bytes, and bytes otherwise.
std::string_view mime_type(std::string_view key, std::string_view content);

}  // namespace ovaro::config::assets
