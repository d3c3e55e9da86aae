// The service's key kept in its data folder: what it signed before a restart is still good after it.
#include "devservice/signing_key.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>

#include "devservice/test_support.h"
#include "testing/temp_dir.h"

namespace ovaro::devservice {
namespace {

using testing::kStudentId;
using testing::parse_body;

// The two tokens of one sign-in, copied out as text so that they outlive the service that issued
// them.
struct Issued {
  std::string access;
  std::string refresh;
};

// Starts a service on `data_dir` (none: no data folder) and signs the demo student in.
Issued sign_in_on(const std::optional<std::filesystem::path>& data_dir) {
  // Lives only as long as this call: the destructor stops it on return, so the next service on the
  // same folder is a restart.
  Service service(Options{.data_dir = data_dir});
  EXPECT_TRUE(service.start());
  auto tokens = service.issue_tokens(kStudentId, 3600);
  EXPECT_TRUE(tokens);
  return {tokens->at("accessToken").get<std::string>(), tokens->at("refreshToken").get<std::string>()};
}

// The statuses a service on `data_dir` answers to a bearer request and to a renewal with `issued`.
std::pair<int, int> statuses_on(const std::optional<std::filesystem::path>& data_dir, const Issued& issued) {
  Service service(Options{.data_dir = data_dir});
  EXPECT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  auto grades = client.Get("/api/grades/student", {{"Authorization", "Bearer " + issued.access}});
  auto renewed = client.Post("/api/auth/refresh-token", base::json::dump(Json{{"refreshToken", issued.refresh}}),
                             "application/json");
  EXPECT_TRUE(grades && renewed);
  // 0 stands for no reply at all; it matches no expected status, and an empty result is never
  // dereferenced.
  return {grades ? grades->status : 0, renewed ? renewed->status : 0};
}

// Each case signs in on one service and uses both tokens on a second one. With the folder the
// second reads the same key and answers 200 twice; without it, it has a key of its own and answers
// 401 twice.
TEST(SigningKey, TokensOutliveARestartOnlyWithADataFolder) {
  ovaro::testing::TempDir dir;
  // Not there yet, so the service has to make it and the 0700 checked below is its own doing.
  const auto folder = dir / "service";
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> data_dir;
    std::pair<int, int> after_restart;
  };
  for (const auto& c :
       {Case{"kept in the data folder", folder, {200, 200}}, Case{"no data folder", std::nullopt, {401, 401}}}) {
    auto issued = sign_in_on(c.data_dir);
    EXPECT_EQ(statuses_on(c.data_dir, issued), c.after_restart) << c.name;
  }
  struct stat info {};
  ASSERT_EQ(::stat(signing_key_path(folder).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The renewal goes to a service that did not issue the token. It answers 200 and uses the token
// up, so the same body sent again gets 401, though the key would still verify it.
TEST(SigningKey, ARefreshTokenRenewsOnceEvenAcrossARestart) {
  ovaro::testing::TempDir dir;
  auto issued = sign_in_on(dir.path());
  Service service(Options{.data_dir = dir.path()});
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());
  const auto body = base::json::dump(Json{{"refreshToken", issued.refresh}});
  auto first = client.Post("/api/auth/refresh-token", body, "application/json");
  auto second = client.Post("/api/auth/refresh-token", body, "application/json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 401);
  EXPECT_TRUE(parse_body(first)["tokens"]["refreshToken"].is_string());
}

// The file exists in each case, so no new key is put in its place: read_key refuses the text and
// the start fails with that cause. The texts are an empty one, one that is too short and one with
// letters that are no hexadecimal digits.
TEST(SigningKey, AKeyFileThatIsNotAKeyStopsTheStart) {
  ovaro::testing::TempDir dir;
  for (const char* text : {"", "short\n", "zz00000000000000000000000000000000000000000000000000000000000000\n"}) {
    // The temporary stream truncates the file of the case before and closes at the end of the
    // statement, so the text is on disk before the service starts.
    std::ofstream(signing_key_path(dir.path())) << text;
    Service service(Options{.data_dir = dir.path()});
    auto started = service.start();
    ASSERT_FALSE(started) << "'" << text << "'";
    EXPECT_EQ(started.error(),
              "devservice: signing key " + signing_key_path(dir.path()).string() + ": not 64 hexadecimal digits");
  }
}

}  // namespace
}  // namespace ovaro::devservice
