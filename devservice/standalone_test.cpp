// The `devservice` program as scripts run it: a child process that announces its address on stdout,
// logs each request on stderr and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devservice/signing_key.h"
#include "devservice/test_support.h"
#include "testing/temp_dir.h"

namespace ovaro::devservice::testing {
namespace {

// The child's stdout goes to a pipe, where the test can wait for the address line, and its stderr
// to a file, which keeps the log until the child has ended.
TEST(Standalone, AnnouncesItsAddressLogsRequestsAndStopsOnSigterm) {
  ovaro::testing::TempDir data;
  const std::string data_dir = (data / "service").string();
  // mkstemp writes the name it chose over the X's, so this must be a writable array.
  char err_path[] = "/tmp/devservice-stderr-XXXXXX";
  int err_fd = mkstemp(err_path);
  ASSERT_GE(err_fd, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out[0]);
    // Port 0 lets the system choose, so the announced line is the only place the test can learn
    // the port from.
    execl(DEVSERVICE_EXE, DEVSERVICE_EXE, "--port", "0", "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and buffered output the child
    // inherited from the test binary.
    _exit(127);
  }
  // With this copy of the write end open, the read below would wait for ever on a child that died
  // before its newline.
  close(out[1]);
  close(err_fd);

  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string prefix = "[devservice] listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  EXPECT_TRUE(std::filesystem::exists(ovaro::devservice::signing_key_path(data_dir)))
      << "the key kept in the data folder";
  int port = std::stoi(line.substr(prefix.size()));

  {
    httplib::Client client("127.0.0.1", port);
    auto health = client.Head("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto login =
        client.Post("/api/auth/login", R"({"email":"student@ovaro.test","password":"ovaro-demo"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
  }
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is false for a process the signal killed, so this passes only if the program handles
  // SIGTERM and then exits with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  std::ifstream err(err_path);
  std::stringstream logged;
  logged << err.rdbuf();
  unlink(err_path);
  EXPECT_NE(logged.str().find("[devservice] HEAD /api/health 200"), std::string::npos) << logged.str();
  EXPECT_NE(logged.str().find("[devservice] POST /api/auth/login 200"), std::string::npos) << logged.str();
}

// Status 2 is the program's own refusal; a failed execl would give 127, so the two cannot be
// confused.
TEST(Standalone, RefusesAPortItCannotUse) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(DEVSERVICE_EXE, DEVSERVICE_EXE, "--port", "not-a-port", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
}  // namespace ovaro::devservice::testing
