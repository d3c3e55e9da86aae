// The update commands and the background loop against a local HTTPS feed, with keys, signatures and
// release archives made here, and an installed tree in a temporary folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/bind_updates.h"
#include "app/core.h"
#include "base/log.h"
#include "platform/fake/app.h"
#include "platform/fake/facilities.h"
#include "testing/commands.h"
#include "testing/hostile.h"
#include "testing/shell.h"
#include "updater/update_fixture.h"
#include "updater/updates.h"

namespace ovaro::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;

// Everything one test needs, built afresh each time. Members are made in the order they are
// declared, and both the feed and the install path are made from `dir`, so `dir` has to stay
// first. The bound lambda keeps `this`, so a world must stay at the address where it was built.
struct UpdateWorld {
  ovaro::testing::TempDir dir;
  testing::HttpsFeed feed{dir.path()};
  signer::SecretKey key = *signer::generate();
  fs::path install = dir / "apps/ovaro-student";
  std::string artefact;
  platform::fake::FakeApp app;
  app::Core core{platform::fake::facilities()};
  Settings settings{};

  UpdateWorld() {
    // The tree's label is what its program prints, so `runs()` gives "old\n" until a swap has
    // taken place.
    testing::install_tree(install, "old");
    // The version is the built-in one, which the tests expect to be 0.4.0. The releases they
    // publish are chosen around it: 0.5.0 is newer, 0.4.0 the same, 0.3.9 older.
    settings = {.endpoint = feed.url("/latest.json"),
                .pubkey = testing::base64_of(signer::public_key_file(key)),
                .app_version = built_in().app_version,
                .install_dir = install,
                .ca_file = feed.ca_file()};
    // The lambda hands out a copy of the settings as they are when it is called, so a test may
    // still change `settings` after the world is built, as the plain HTTP case does.
    app::bind_updates(core.dispatcher(), [this] { return settings; });
  }

  // Serves `entries` as the release `version`, signed with `signing` (the world's own key by default).
  // Its trusted comment names the file and `version` unless `options` say otherwise.
  std::string publish(const std::string& version, const std::vector<Entry>& entries,
                      std::optional<signer::SignOptions> options = {}, std::optional<signer::SecretKey> signing = {}) {
    // Kept in the world so that a case can later serve it with a byte changed, cut short, or with
    // its exact size stated.
    artefact = testing::make_tar_gz(entries);
    feed.set_artefact(artefact);
    // `options` replaces the default as a whole. A caller that only wants another algorithm must
    // therefore pass a trusted comment too, or the release carries no claim.
    auto signature = *signer::sign(signing.value_or(key), artefact,
                                   options.value_or(signer::SignOptions{.trusted_comment = testing::claim(version)}));
    // The feed carries the signature file as base64, while the caller gets the plain text back, so
    // a case can edit one line of it and offer it again.
    feed.offer(version, testing::base64_of(signature), "Faster start");
    return signature;
  }

  ovaro::testing::Outcome call(const std::string& name) { return ovaro::testing::call_command(core, app, name, "{}"); }
  // Starts the installed program itself, so a tree that was swapped in broken shows up here. Error
  // output is merged in, which makes a failed start differ from the expected label.
  std::string runs() const {
    return ovaro::testing::shell_output("'" + (install / "bin/ovaro-student").string() + "' 2>&1");
  }
  // Whatever the update left beside the install folder.
  std::vector<std::string> beside() const {
    // Directory order is unspecified. The callers compare with at most one name, so nothing is
    // sorted here.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(install.parent_path()))
      if (item.path() != install) names.push_back(item.path().filename().string());
    return names;
  }
};

TEST(UpdateCommands, CheckAnswersTheStatusRecordWithItsNulls) {
  UpdateWorld w;
  // The feed names the running version. 0.4.0 is not above 0.4.0, so the answer has no release and
  // both optional fields must be present as null, not left out.
  w.feed.set_feed(R"({"version":"0.4.0","url":"https://127.0.0.1/x.tar.gz","signature":"x"})");
  auto current = w.call("get_current_version");
  ASSERT_TRUE(current.ok);
  // Answers are JSON text, so a plain string arrives with its quotes.
  EXPECT_EQ(current.text, "\"0.4.0\"");
  auto none = w.call("check_for_update");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text,
            R"({"current_version":"0.4.0","update_available":false,"latest_version":null,"release_notes":null})");

  w.publish("0.5.0", testing::release_tree("new"));
  auto newer = w.call("check_for_update");
  EXPECT_EQ(
      newer.text,
      R"({"current_version":"0.4.0","update_available":true,"latest_version":"0.5.0","release_notes":"Faster start"})");

  // This feed has no notes: an update is available, yet `release_notes` must be null and not an
  // empty string.
  w.feed.set_feed(R"({"version":"0.5.1","url":"https://127.0.0.1/x.tar.gz","signature":"x"})");
  EXPECT_EQ(w.call("check_for_update").text,
            R"({"current_version":"0.4.0","update_available":true,"latest_version":"0.5.1","release_notes":null})");
  EXPECT_EQ(w.feed.authorized_requests(), 0);
  EXPECT_TRUE(w.app.events().empty()) << "only the loop emits update-status";
  EXPECT_TRUE(w.app.fake_notifier().shown().empty());
}

TEST(UpdateCommands, InstallsEitherSignatureAlgorithmAndRestarts) {
  // minisign has two algorithms: one signs a BLAKE2b hash of the file, the older one signs the
  // file's bytes directly. Both must lead to the same installed tree.
  for (bool prehashed : {true, false}) {
    UpdateWorld w;
    w.publish("0.5.0", testing::release_tree("new"),
              signer::SignOptions{.prehashed = prehashed, .trusted_comment = testing::claim("0.5.0")});
    // What an install killed half-way left behind.
    testing::install_tree(w.install.parent_path() / ".ovaro-student.update-Ab12Cd/tree", "half");
    auto installed = w.call("install_update");
    ASSERT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(w.runs(), "new\n");
    // A second file of the release, to show that the whole tree was exchanged and not just the
    // program.
    EXPECT_EQ(*base::read_file(w.install / "share/ovaro-student/update-key.pub"), "key of new\n");
    EXPECT_TRUE(w.app.restart_requested());
    // The planted leftover matches the `.ovaro-student.update-` prefix and has been cleared, and
    // so has this run's own working folder. The previous tree is the one thing that stays.
    EXPECT_EQ(w.beside(), std::vector<std::string>{"ovaro-student.old"});
    EXPECT_EQ(w.feed.authorized_requests(), 0);
  }
}

// Every refusal leaves the installed tree byte for byte as it was, nothing beside it, and no restart.
TEST(UpdateCommands, RefusesEveryHostileOrUselessReleaseAndLeavesTheInstallAlone) {
  const auto other_key = *signer::generate();
  struct Case {
    const char* name;
    // Runs on a fresh world before the snapshot is taken, so whatever it does to the install
    // folder counts as the starting state.
    std::function<void(UpdateWorld&)> arrange;
    std::string error;  // the start of the rejection text
  };
  // The start of the text tells which stage refused. A bad endpoint comes from building the
  // updater and has no prefix, a feed problem begins with "Update check failed: ", and a problem
  // with the release itself begins with "Install failed: ".
  const std::vector<Case> cases{
      {"signed with another key",
       [&](UpdateWorld& w) { w.publish("0.5.0", testing::release_tree("new"), {}, other_key); },
       "Install failed: the signature was made with key "},
      {"the same key under another id",
       [](UpdateWorld& w) {
         auto renamed = w.key;
         // Flips one bit of the key id and leaves the key itself as it was, so nothing but the id
         // can cause the refusal.
         renamed.key_id[7] ^= 0x40;
         w.publish("0.5.0", testing::release_tree("new"), {}, renamed);
       },
       "Install failed: the signature was made with key "},
      {"one byte of the artefact changed",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         auto bytes = w.artefact;
         // One bit in the middle changes while the length stays the same. The size limit cannot
         // trip, and the signature check has to notice.
         bytes[bytes.size() / 2] ^= 0x01;
         w.feed.set_artefact(bytes);
       },
       "Install failed: the signature does not match the file"},
      {"trusted comment edited",
       [](UpdateWorld& w) {
         auto file = w.publish("0.5.0", testing::release_tree("new"));
         // Lines count from 0: untrusted comment, signature, trusted comment, signature over the
         // comment. The artefact's own signature still fits, so this refusal must come from the
         // last line.
         w.feed.offer("0.5.0", testing::base64_of(testing::with_line(file, 2, "trusted comment: timestamp:0")));
       },
       "Install failed: the trusted comment does not match its signature"},
      {"unknown algorithm",
       [](UpdateWorld& w) {
         auto file = w.publish("0.5.0", testing::release_tree("new"));
         // The decoded signature line begins with the two algorithm letters. They are replaced and
         // the line is encoded again, with key id and signature bytes unchanged.
         auto line = "Eb" + testing::signature_line(file).substr(2);
         w.feed.offer("0.5.0", testing::base64_of(testing::with_line(file, 1, base::base64_encode(line))));
       },
       "Install failed: unsupported signature algorithm \"Eb\""},
      {"artefact gone",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         // The feed and its signature stay valid; the download alone answers 404.
         w.feed.set_artefact("Not Found", 404);
       },
       "Install failed: download failed: HTTP 404"},
      {"download cut short",
       [](UpdateWorld& w) {
         w.publish("0.5.0",
                   testing::release_tree("new", {{Entry::File, "share/ovaro-student/big", std::string(1 << 20, 'x')}}));
         w.feed.set_artefact(w.artefact, 200, true);
       },
       "Install failed: download failed: "},
      {"archive climbing out with ..",
       [](UpdateWorld& w) {
         // The signature is genuine here and in the other archive cases, so unpacking is the step
         // that must refuse. From `tree`, this name would land in the working folder above it.
         w.publish("0.5.0", testing::release_tree("new", {{Entry::File, "../evil", "x"}}));
       },
       "Install failed: the archive's entry \"../evil\" leaves the install folder"},
      {"archive with an absolute name",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new", {{Entry::File, "/tmp/ovaro-evil", "x"}}));
       },
       "Install failed: the archive's entry \"/tmp/ovaro-evil\" leaves the install folder"},
      {"archive with an escaping link",
       [](UpdateWorld& w) {
         // Seen from `bin/`, the first `..` reaches the top of the tree and the next two leave it.
         w.publish("0.5.0", testing::release_tree("new", {{Entry::Symlink, "bin/home", "../../.."}}));
       },
       "Install failed: the archive's link \"bin/home\" points outside the install folder"},
      {"an older signed release offered as newer (roll-back)",
       [](UpdateWorld& w) {
         // Both the old artefact and its signature are genuine and belong together. The version
         // inside the trusted comment is what exposes the false 9.9.9 in the feed.
         auto older = w.publish("0.3.0", testing::release_tree("older"));
         w.feed.offer("9.9.9", testing::base64_of(older), "Faster start");
       },
       "Install failed: the signature is for version 0.3.0, not 9.9.9"},
      {"another file's signature",
       [](UpdateWorld& w) {
         // The version is right but the claimed name is not the last part of the download's URL,
         // release.tar.gz.
         w.publish("0.5.0", testing::release_tree("new"),
                   signer::SignOptions{.trusted_comment = testing::claim("0.5.0", "other.tar.gz")});
       },
       "Install failed: the signature is for file \"other.tar.gz\", not \"release.tar.gz\""},
      {"a trusted comment that claims nothing",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"), signer::SignOptions{.trusted_comment = "timestamp:1"});
       },
       "Install failed: the signature's trusted comment names no file"},
      {"a trusted comment without the version",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"),
                   signer::SignOptions{.trusted_comment = "file:release.tar.gz"});
       },
       "Install failed: the signature's trusted comment names no version"},
      {"the bare signature line, without its trusted comment",
       [](UpdateWorld& w) {
         auto file = w.publish("0.5.0", testing::release_tree("new"));
         // Offers the signature alone. It is refused as soon as it is parsed, before the download
         // starts.
         w.feed.offer("0.5.0", testing::base64_of(testing::signature_line(file)));
       },
       "Install failed: the signature has no trusted comment"},
      {"archive with a link leaving through another link",
       [](UpdateWorld& w) {
         // Read as plain text, `share/top/../..` is the top of the tree and looks harmless. But
         // `share/top` is itself a link to the top, so following it and then going up twice ends
         // two levels outside. Links must be resolved through other links.
         w.publish("0.5.0", testing::release_tree("new", {{Entry::Symlink, "share/top", ".."},
                                                          {Entry::Symlink, "share/out", "top/../.."}}));
       },
       "Install failed: the archive's link \"share/out\" points outside the install folder"},
      {"a feed of 100 MB",
       [](UpdateWorld& w) {
         // About 105 million bytes against a limit of 65536. Together with the memory bound below,
         // this shows that the reply is dropped early and not collected first.
         w.feed.set_feed_reply(
             [](httplib::Response& res) { ovaro::testing::serve_huge_json(res, std::size_t{100} << 20); });
       },
       "Update check failed: cannot read the feed: reply larger than 65536 bytes"},
      {"a download past the size the feed states",
       [](UpdateWorld& w) {
         auto file = w.publish("0.5.0", testing::release_tree("new"));
         // The feed states the artefact's exact size and the server then sends up to 1 GiB. The
         // number in the error depends on how well the archive compressed, so the expected text
         // stops before it.
         w.feed.offer("0.5.0", testing::base64_of(file), "Faster start", "/release.tar.gz", w.artefact.size());
         w.feed.set_artefact_reply([](httplib::Response& res) {
           ovaro::testing::serve_endless(res, std::size_t{1} << 30, "application/gzip");
         });
       },
       "Install failed: download failed: reply larger than "},
      {"a download announcing more than any release may hold",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         // No size is stated here, so the general limit applies: 536870912 bytes is 512 MiB, and
         // the reply announces 1 TiB.
         w.feed.set_artefact_reply(
             [](httplib::Response& res) { ovaro::testing::serve_announced(res, std::size_t{1} << 40); });
       },
       "Install failed: download failed: reply larger than 536870912 bytes"},
      {"release without the program",
       [](UpdateWorld& w) {
         // Correctly signed and unpacked, but with no `bin/ovaro-student`; it must stop before the
         // swap.
         w.publish("0.5.0", {{Entry::Dir, "share", {}, 0755}, {Entry::File, "share/x", "y"}});
       },
       "Install failed: the release has no program at bin/ovaro-student"},
      {"feed over plain HTTP",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         // The release on offer is fine. The endpoint is refused before any request is made, so
         // nothing needs to listen on that port.
         w.settings.endpoint = "http://127.0.0.1:1/latest.json";
       },
       "the update endpoint is not https: http://127.0.0.1:1/latest.json"},
      {"artefact over plain HTTP",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         w.feed.set_feed(R"({"version":"0.5.0","url":"http://127.0.0.1:1/r.tar.gz","signature":"x"})");
       },
       "Update check failed: the release's download is not https: http://127.0.0.1:1/r.tar.gz"},
      {"same version", [](UpdateWorld& w) { w.publish("0.4.0", testing::release_tree("new")); }, "No update available"},
      {"older version", [](UpdateWorld& w) { w.publish("0.3.9", testing::release_tree("new")); },
       "No update available"},
      {"not started from an installed tree",
       [](UpdateWorld& w) {
         w.publish("0.5.0", testing::release_tree("new"));
         // Takes the program out of the installed tree, which is how the updater tells an
         // installed copy from one started elsewhere.
         fs::remove(w.install / "bin/ovaro-student");
       },
       "Install failed: the program does not run from an installed tree"},
  };
  for (const auto& c : cases) {
    UpdateWorld w;
    c.arrange(w);
    const auto before = testing::snapshot(w.install);
    // Started after the release is arranged, so building the archives does not count towards the
    // growth.
    ovaro::testing::MemoryGrowth memory;
    auto outcome = w.call("install_update");
    EXPECT_LT(memory.mib(), 100) << c.name;
    ASSERT_FALSE(outcome.ok) << c.name;
    const auto& text = outcome.text;
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    EXPECT_EQ(testing::snapshot(w.install), before) << c.name;
    // `front()` is evaluated only when the expectation fails, which means the list is not empty.
    // Moving it out of the message would read from an empty vector.
    EXPECT_TRUE(w.beside().empty()) << c.name << ": " << w.beside().front();
    EXPECT_FALSE(w.app.restart_requested()) << c.name;
    // The absolute name lies outside the temporary folder, so neither the snapshot nor `beside()`
    // would show it.
    EXPECT_FALSE(fs::exists("/tmp/ovaro-evil"));
  }
}

TEST(UpdateCommands, AnInstallFolderItCannotWriteIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
  UpdateWorld w;
  w.publish("0.5.0", testing::release_tree("new"));
  const auto apps = w.install.parent_path();
  // Readable and enterable but not writable: the installed program can still be found, and the
  // write check on the parent folder is what fails.
  fs::permissions(apps, fs::perms::owner_read | fs::perms::owner_exec);
  auto outcome = w.call("install_update");
  // Given back before any expectation, because the temporary folder could not be emptied
  // otherwise.
  fs::permissions(apps, fs::perms::owner_all);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Install failed: cannot write to " + apps.string() + ": Permission denied");
  EXPECT_EQ(w.runs(), "old\n");
}

TEST(UpdateCommands, AReleaseWithdrawnAfterTheLookIsNotInstalled) {
  UpdateWorld w;
  w.publish("0.5.0", testing::release_tree("new"));
  ASSERT_NE(w.call("check_for_update").text.find("\"update_available\":true"), std::string::npos);
  // The feed goes back to the running version between the two commands. `install_update` must look
  // for itself and not act on what the earlier check found.
  w.feed.set_feed(R"({"version":"0.4.0","url":"https://127.0.0.1/x.tar.gz","signature":"x"})");
  auto outcome = w.call("install_update");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "No update available");
  EXPECT_EQ(w.feed.artefact_requests(), 0);
  EXPECT_EQ(w.runs(), "old\n");
}

TEST(UpdateCommands, ASecondInstallWhileOneRunsIsRefused) {
  UpdateWorld w;
  w.publish("0.5.0", testing::release_tree("new"));
  // Keeps the first install in the middle of its download for as long as the test needs.
  w.feed.hold_artefact();
  auto first = ovaro::testing::send_command_json(w.core, w.app, "install_update", base::json::Json::object());
  // Without this wait the second call could get in before the first and the roles would be
  // swapped.
  ASSERT_TRUE(w.feed.wait_for_artefact_request());
  auto second = w.call("install_update");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "Install failed: update already in progress");
  // Has to come before the wait on `first`, which cannot finish while its artefact is held back.
  w.feed.release_artefact();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto done = first.get();
  EXPECT_TRUE(done.ok) << done.text;
  EXPECT_EQ(w.runs(), "new\n");
  // The refused call never reached the download.
  EXPECT_EQ(w.feed.artefact_requests(), 1);
}

// The loop on a manual clock; every step moves time on and waits until the loop sleeps again, so that
// a look due by then has been made.
struct LoopOnManualClock {
  // Declared before `thread`, whose initializer uses it. On destruction the thread is stopped and
  // joined first.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::jthread thread;

  explicit LoopOnManualClock(UpdateWorld& w) : thread(start_update_checker(w.app, w.settings, clock)) {
    // The loop must already be asleep when time is first moved, or the step would not count
    // towards its first delay.
    EXPECT_TRUE(clock->wait_for_sleepers(1));
  }
  void advance(std::chrono::seconds by) {
    clock->advance(by);
    EXPECT_TRUE(clock->wait_for_sleepers(1));
  }
};

TEST(UpdateLoop, LooksTenSecondsAfterStartThenEveryHalfHour) {
  UpdateWorld w;
  w.publish("0.5.0", testing::release_tree("new"));
  LoopOnManualClock loop(w);
  // One second short of the first look.
  loop.advance(std::chrono::seconds(9));
  EXPECT_EQ(w.feed.feed_requests(), 0);

  const std::string status =
      R"({"current_version":"0.4.0","update_available":true,"latest_version":"0.5.0","release_notes":"Faster start"})";
  for (std::size_t look = 1; look <= 3; ++look) {
    // The first round adds 1 to the 9 seconds above. Later rounds add 1 to the 1799 at the end of
    // the loop body, so the looks fall at 10, 1810 and 3610 seconds.
    loop.advance(std::chrono::seconds(1));  // 10 s after start, then 1800 s after the previous look
    ASSERT_EQ(w.app.events().size(), look);
    EXPECT_EQ(w.feed.feed_requests(), static_cast<int>(look));
    EXPECT_EQ(w.app.events().back().name, "update-status");
    EXPECT_EQ(w.app.events().back().payload, status);
    auto shown = w.app.fake_notifier().shown();
    ASSERT_EQ(shown.size(), look) << "the same notice every time, never de-duplicated";
    EXPECT_EQ(shown.back().body, "v0.5.0 is available. Open the app to install.");
    EXPECT_EQ(shown.back().group, "update");
    // Nothing more until a full half hour has passed since this look.
    loop.advance(std::chrono::seconds(1799));
    EXPECT_EQ(w.feed.feed_requests(), static_cast<int>(look));
  }
}

TEST(UpdateLoop, WithNoNewerReleaseItEmitsTheStatusAndPostsNothing) {
  UpdateWorld w;
  w.publish("0.4.0", testing::release_tree("same"));
  LoopOnManualClock loop(w);
  loop.advance(std::chrono::seconds(10));
  // The event goes out even when there is nothing new; the notice is what depends on a newer
  // release.
  ASSERT_EQ(w.app.events().size(), 1u);
  EXPECT_EQ(w.app.events()[0].payload,
            R"({"current_version":"0.4.0","update_available":false,"latest_version":null,"release_notes":null})");
  EXPECT_TRUE(w.app.fake_notifier().shown().empty());
}

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the system picks a free one when binding.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Reads back the port that was picked; it is in network byte order until the return.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(UpdateLoop, AnUnreachableFeedGivesOneLineAndNoEvent) {
  UpdateWorld w;
  // Set before the loop is made, since the settings are handed over when it starts.
  w.settings.endpoint = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  // Made before the loop and so destroyed after its thread has been joined, which keeps the
  // capture in place for every line the loop writes.
  base::LogCapture log;
  LoopOnManualClock loop(w);
  loop.advance(std::chrono::seconds(10));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[Updater] Background check failed: Update check failed: ")) << log.lines()[0];
  EXPECT_TRUE(w.app.events().empty());
  EXPECT_TRUE(w.app.fake_notifier().shown().empty());
}

}  // namespace
}  // namespace ovaro::updater
