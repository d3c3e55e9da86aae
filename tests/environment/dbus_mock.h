#pragma once
// A private message bus with scripted network manager and Bluetooth services on it, for the D-Bus
// clients of the radios. The bus and the services are this test's own processes, ended by their ids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gdbus_call.h"
#include "testing/eventually.h"

namespace ovaro::testing {

namespace gd = platform::linux_;

// The network manager's bus name, and the mock interface through which a test adds its devices.
inline constexpr const char* kNm = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmMock = "org.freedesktop.DBus.Mock";

class MockBus {
 public:
  // `config_file`: a bus configuration of the test's own (a bus that starts the test's services on
  // demand) in place of the session bus's standard one.
  explicit MockBus(const std::string& config_file = "") {
    int out[2];
    if (::pipe(out) != 0) return;
    daemon_ = spawn({"dbus-daemon", config_file.empty() ? "--session" : "--config-file=" + config_file, "--nofork",
                     "--print-address=1"},
                    out[1]);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address = line;
    auto bus = gd::connect_bus(address);
    EXPECT_TRUE(bus) << (bus ? "" : bus.error());
    if (bus) control = std::move(*bus);
  }

  ~MockBus() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      ::waitpid(*it, nullptr, 0);
    }
  }

  // Starts the scripted service of a template ("networkmanager", "bluez5") and waits for its name.
  void start(const std::string& template_name, const std::string& bus_name, const std::string& parameters = "{}") {
    spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", template_name, "-p", parameters}, -1);
    ASSERT_TRUE(eventually([&] { return has_owner(bus_name); })) << template_name << " did not start";
  }

  bool has_owner(const std::string& name) {
    auto owned = gd::call(control.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name.c_str()));
    if (!owned) return false;
    gd::Variant answer(g_variant_get_child_value(owned->get(), 0));
    return g_variant_get_boolean(answer.get());
  }

  // A call that must succeed; the first string of its reply, when it has one.
  std::string must(const char* service, const char* path, const char* interface, const char* method, GVariant* params) {
    auto reply = gd::call(control.get(), service, path, interface, method, params);
    EXPECT_TRUE(reply) << method << ": " << (reply ? "" : reply.error());
    if (!reply || g_variant_n_children(reply->get()) == 0) return "";
    gd::Variant first(g_variant_get_child_value(reply->get(), 0));
    return g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(first.get(), G_VARIANT_TYPE_OBJECT_PATH)
               ? g_variant_get_string(first.get(), nullptr)
               : "";
  }

  void set(const char* service, const char* path, const char* interface, const char* name, GVariant* value) {
    must(service, path, "org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", interface, name, value));
  }

  std::string address;
  gd::Connection control;

 private:
  pid_t spawn(std::vector<std::string> args, int stdout_fd) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Ends with the test even when the test does not get to end it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The scripted services log every call; only the bus's address is read.
      int out = stdout_fd >= 0 ? stdout_fd : ::open("/dev/null", O_WRONLY);
      if (out >= 0) ::dup2(out, 1);
      if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    return pid;
  }

  pid_t daemon_ = -1;
  std::vector<pid_t> children_;
};

}  // namespace ovaro::testing
