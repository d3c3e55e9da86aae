/*
 * Looks up a release in an HTTPS feed and puts it in place of the installed tree. `build` turns
 * the settings into a key, a version and an HTTP client, which the later calls share. `check`
 * yields a release only if it is newer, and the caller passes that to `download_and_install`.
 * There the order is fixed: download, verify the signature, compare the claim, unpack, look for
 * the program, swap. The first step that fails ends the run with its text, and until the swap all
 * work is done beside the installed tree.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file.h"
#include "updater/claim.h"
#include "updater/unpack.h"

namespace ovaro::updater {
namespace {

// The feed is small; a server that keeps it back must not hold the background loop for good. A stalled
// download must end too, or the install would stay "in progress" for the life of the process.
constexpr auto kFeedTimeout = std::chrono::seconds(60);
constexpr auto kDownloadTimeout = std::chrono::minutes(30);
// Relative to a tree's top; used both for the installed tree and for the one just unpacked.
constexpr std::string_view kProgram = "bin/ovaro-student";

// A redirect that gets this far counts as a failure.
bool success(int status) { return status >= 200 && status <= 299; }

// Removes the update's working folder on every path out.
struct WorkFolder {
  std::filesystem::path path;
  ~WorkFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the process.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Asked before the download, so that a folder without write permission costs no traffic.
Status writable(const std::filesystem::path& dir) {
  if (::access(dir.c_str(), W_OK) != 0) return fail("cannot write to " + dir.string() + ": " + std::strerror(errno));
  return {};
}

Status runnable_program(const std::filesystem::path& tree) {
  auto program = tree / kProgram;
  // A link to a regular file passes, since the type check follows links; a file without the
  // execute bit does not.
  if (!std::filesystem::is_regular_file(program) || ::access(program.c_str(), X_OK) != 0)
    return fail("the release has no program at " + std::string(kProgram));
  return {};
}

}  // namespace

Result<Updater> Updater::build(Settings settings) {
  // The settings are checked in turn before any request, and the first bad one is reported.
  if (!feed::is_https(settings.endpoint)) return fail("the update endpoint is not https: " + settings.endpoint);
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  auto version = feed::parse_version(settings.app_version);
  if (!version) return fail(version.error());
  auto client = http::Client::build(std::nullopt);
  if (!client) return fail(client.error());
  return Updater(std::move(settings), *key, std::move(*version), std::move(*client));
}

// Three outcomes: an error, an empty optional when nothing newer is offered, or the release.
Result<std::optional<feed::Release>> Updater::check() {
  auto response = client_.send({.method = http::Method::Get,
                                .url = settings_.endpoint,
                                .headers = {{"Accept", "application/json"}},
                                .body = {},
                                .timeout = kFeedTimeout,
                                .ca_file = settings_.ca_file,
                                .max_body = feed::kMaxFeedBytes});
  if (!response) return fail(response.error());
  if (!success(response->status)) return fail("the feed answered HTTP " + std::to_string(response->status));
  // Set when the head arrived but the body did not come through, for example because it passed the
  // limit. The status is looked at first, so an HTTP error is reported as such.
  if (const auto& body_error = response->body_error) return fail("cannot read the feed: " + *body_error);
  auto release = feed::parse(response->body);
  if (!release) return fail(release.error());
  // Checked before the version so that a feed pointing at plain HTTP shows up at once.
  if (!feed::is_https(release->url)) return fail("the release's download is not https: " + release->url);
  // With 0.4.0 running, 0.4.0 and 0.3.9 give an empty answer and 0.5.0 goes on. The dereference
  // needs `feed::parse` to have refused versions that cannot be read.
  if (*feed::parse_version(release->version) <= version_) return std::optional<feed::Release>();
  return std::optional<feed::Release>(std::move(*release));
}

Status Updater::download(const std::string& url, std::uint64_t size, const std::filesystem::path& file) {
  // `O_EXCL` makes an existing file an error, so the download always starts from an empty file of
  // its own.
  base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return fail("cannot make " + file.string() + ": " + std::strerror(errno));
  // Stays 0 until a head arrives, which is how the check further down tells "no answer" from a bad
  // one.
  int status = 0;
  std::optional<std::string> write_error;
  http::StreamHandlers handlers{.on_head =
                                    [&status](const http::Response& head) {
                                      status = head.status;
                                      // Returning false gives up on the body, so an error page is
                                      // not written to the file.
                                      return success(status);
                                    },
                                .on_body =
                                    [&](std::string_view chunk) {
                                      while (!chunk.empty()) {
                                        auto written = ::write(out.get(), chunk.data(), chunk.size());
                                        // Interrupted by a signal before anything was written: the
                                        // same chunk is tried again.
                                        if (written < 0 && errno == EINTR) continue;
                                        if (written <= 0) {
                                          write_error = std::strerror(errno);
                                          return false;
                                        }
                                        // A write may take only part of the chunk. If 1000 of 4096
                                        // bytes went out, the loop goes on with the other 3096.
                                        chunk.remove_prefix(static_cast<std::size_t>(written));
                                      }
                                      return true;
                                    }};
  auto done = client_.stream({.method = http::Method::Get,
                              .url = url,
                              .headers = {},
                              .body = {},
                              .timeout = kDownloadTimeout,
                              .ca_file = settings_.ca_file,
                              .max_body = static_cast<std::size_t>(size)},
                             handlers);
  if (!done) return fail("download failed: " + done.error());
  // A refusal by one of the handlers need not show in `done`, so the status and the write error
  // are examined separately.
  if (status != 0 && !success(status)) return fail("download failed: HTTP " + std::to_string(status));
  if (write_error) return fail("cannot write the download: " + *write_error);
  // Some file systems report a failed write only on closing, so this result counts too.
  if (auto closed = out.close(); !closed) return fail("cannot write the download: " + closed.error());
  return {};
}

Status Updater::download_and_install(const feed::Release& release, const SwapOptions& swap) {
  const auto install = settings_.install_dir.empty() ? running_tree() : settings_.install_dir;
  if (install.empty() || !std::filesystem::is_regular_file(install / kProgram))
    return fail("the program does not run from an installed tree (no " + std::string(kProgram) + " in " +
                install.string() + ")");
  // The parent must be writable because the working folder is made there.
  if (auto ok = writable(install.parent_path()); !ok) return ok;
  if (auto ok = writable(install); !ok) return ok;
  // Parsed before the download, so a malformed signature is refused without fetching anything.
  auto signature = minisign::parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  const auto& trusted = signature->trusted;
  if (!trusted) return fail("the signature has no trusted comment");

  // Beside the install folder, so that the swap is a rename on one file system. Folders of an update
  // that was killed half-way go first: nothing else uses them, since one install runs at a time.
  const std::string prefix = "." + install.filename().string() + ".update-";
  std::error_code ignored;
  // For `ovaro-student` the prefix is `.ovaro-student.update-`, which matches
  // `.ovaro-student.update-Ab12Cd` but not `ovaro-student.old`. Failures are ignored, as the new
  // folder gets a name of its own.
  for (const auto& item : std::filesystem::directory_iterator(install.parent_path(), ignored))
    if (item.path().filename().string().starts_with(prefix)) std::filesystem::remove_all(item.path(), ignored);
  std::string pattern = (install.parent_path() / (prefix + "XXXXXX")).string();
  // Replaces the six X's in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("cannot make a folder for the update: " + std::string(std::strerror(errno)));
  WorkFolder work{pattern};

  const auto artefact = work.path / "release.tar.gz";
  if (auto ok = download(release.url, release.size, artefact); !ok) return ok;
  // Comes before unpacking, so the archive reader sees only bytes that the key's owner signed.
  if (auto ok = minisign::verify_file(key_, *signature, artefact); !ok) return ok;
  // Only now is the comment known to be the signer's own words.
  if (auto ok = check_claim(trusted->comment, file_name_of(release.url), release.version); !ok) return ok;
  const auto tree = work.path / "tree";
  if (auto ok = unpack(artefact, tree); !ok) return ok;
  if (auto ok = runnable_program(tree); !ok) return ok;
  // The result is computed before `work` is destroyed, so `tree` still exists during the swap.
  return swap_in(install, tree, swap);
}

}  // namespace ovaro::updater
