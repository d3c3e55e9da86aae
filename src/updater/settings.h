#pragma once
// What the updater is built from. The endpoint and the public key are build settings; tests inject their
// own feed, key, certificate authority and install folder.
#include <filesystem>
#include <string>

namespace ovaro::updater {

struct Settings {
  std::string endpoint;     // the release feed, "…/latest.json"; https only
  std::string pubkey;       // Base64 of the minisign public-key file
  std::string app_version;  // a release counts when its version is greater than this
  // The tree to replace ("<prefix>" with bin/ovaro-student in it); empty: the tree this program runs from.
  std::filesystem::path install_dir = {};
  std::string ca_file = {};  // empty: the system's certificate authorities
};

// The build's endpoint, key and certificate authority, and the package version.
Settings built_in();

// "<prefix>" of the running "<prefix>/bin/ovaro-student".
std::filesystem::path running_tree();

}  // namespace ovaro::updater
