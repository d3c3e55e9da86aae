// The window's hot paths, measured in a private Xvfb with a private home:
// - a trivial command from the page to the core and back, in the real web view, timed inside the page;
// - from starting the program to the first page's DOMContentLoaded, timed from outside the process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "config/assets.h"
#include "config/context.h"
#include "platform/fake/facilities.h"
#include "platform/linux/gtk_app.h"
#include "testing/xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One X server and one home for the whole program; each benchmark's processes see only these.
struct Desktop {
  Desktop() : home(fs::temp_directory_path() / ("ovaro-bench-" + std::to_string(::getpid()))) {
    for (const char* dir : {"data", "config", "cache", "runtime", "home"}) fs::create_directories(home / dir);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Keys in a private file: without a session bus the program cannot reach a keyring and stops.
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "ovaro-bench", 1);
    // The started programs get this environment as it is now: the in-process window set up later picks
    // WebKit's renderer in this process's environment, which would otherwise reach the bare window too
    // and make the baseline depend on which benchmarks ran before.
    for (char** variable = environ; *variable; ++variable) started_env.emplace_back(*variable);
  }
  // For execve: pointers into started_env, ending with nullptr.
  std::vector<char*> started_envp() {
    std::vector<char*> envp;
    for (auto& variable : started_env) envp.push_back(variable.data());
    envp.push_back(nullptr);
    return envp;
  }
  ~Desktop() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  fs::path home;
  std::vector<std::string> started_env;
  ovaro::testing::Xvfb xvfb;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The page's clock ticks in whole milliseconds, so each timing covers a batch of calls.
constexpr int kCallsPerBatch = 200;

// The application with its window, made once: the default web context takes the app scheme only once, and
// the benchmark runs again for each repetition.
struct Page {
  Page() {
    auto context = ovaro::config::generate_context();
    app = std::make_unique<ovaro::platform::linux_::GtkApp>(
        *context, std::vector<std::string>{"ovaro-student"}, ovaro::platform::linux_::GtkShellOptions{},
        std::vector<std::string>{"--background"}, desktop().home / "runtime",
        [this](ovaro::platform::App& a, ovaro::platform::CommandCall& call) { return core.dispatch(a, call); },
        ovaro::config::assets::serve);
    app->create_windows();
    window = static_cast<ovaro::platform::linux_::WebWindow*>(app->window("main"));
    loaded = pump_until([this] { return !window->page_url().empty() && !webkit_web_view_is_loading(window->view()); });
  }
  ovaro::app::Core core{ovaro::platform::fake::facilities()};
  std::unique_ptr<ovaro::platform::linux_::GtkApp> app;
  ovaro::platform::linux_::WebWindow* window = nullptr;
  bool loaded = false;
};

void BM_PageCommandRoundTrip(benchmark::State& state) {
  desktop();
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  static Page page;
  if (!page.loaded) return state.SkipWithError("the page did not load");
  auto* window = page.window;

  const std::string batch =
      "let reply; const start = performance.now();"
      "for (let i = 0; i < " +
      std::to_string(kCallsPerBatch) +
      "; ++i)"
      "  reply = await window.webkit.messageHandlers.ovaro.postMessage({cmd: 'get_current_version', args: {}});"
      "if (JSON.parse(reply).value !== '0.4.0') throw new Error(reply);"
      "return performance.now() - start;";
  for (auto _ : state) {
    std::optional<double> elapsed_ms;
    webkit_web_view_call_async_javascript_function(
        window->view(), batch.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          *static_cast<std::optional<double>*>(data) =
              value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
          if (value) g_object_unref(value);
        },
        &elapsed_ms);
    if (!pump_until([&] { return elapsed_ms.has_value(); }) || *elapsed_ms < 0)
      return state.SkipWithError("the page's calls failed");
    state.SetIterationTime(*elapsed_ms / 1000.0 / kCallsPerBatch);
  }
}
BENCHMARK(BM_PageCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// Starts the test build of the program, which reports each parsed page on stdout, and answers the time
// until its first "[probe] DOMContentLoaded" line; the process is ended afterwards.
std::optional<double> start_to_dom_ready(const char* program) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  auto envp = desktop().started_envp();
  auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its diagnostics (no session bus for the tray, say) are not the benchmark's output.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    char* argv[] = {const_cast<char*>(program), nullptr};
    ::execve(program, argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::optional<double> elapsed;
  std::string seen;
  char buffer[512];
  ssize_t n;
  while (!elapsed && (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find("[probe] DOMContentLoaded ") != std::string::npos)
      elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  }
  ::close(out[0]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return elapsed;
}

void BM_StartToFirstDOMContentLoaded(benchmark::State& state) {
#ifdef OVARO_TEST_APP
  desktop();
  for (auto _ : state) {
    auto elapsed = start_to_dom_ready(OVARO_TEST_APP);
    if (!elapsed) return state.SkipWithError("the program reported no page");
    state.SetIterationTime(*elapsed);
  }
#else
  state.SkipWithError("needs the test build of the program (OVARO_BUILD_TESTS)");
#endif
}
BENCHMARK(BM_StartToFirstDOMContentLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The program's start (signed out: the sign-in page) against a bare GTK + WebKitGTK window that loads a
// tiny page from a custom scheme, started alternately in the same run so that both see the same machine.
// Reports the medians and their ratio; the budget is 1.1.
void BM_StartAgainstBareWindow(benchmark::State& state) {
#ifdef OVARO_TEST_APP
  desktop();
  constexpr int kPairs = 7;
  for (auto _ : state) {
    std::vector<double> app;
    std::vector<double> bare;
    for (int i = 0; i < kPairs; ++i) {
      auto bare_time = start_to_dom_ready(OVARO_BARE_WINDOW);
      auto app_time = start_to_dom_ready(OVARO_TEST_APP);
      if (!bare_time || !app_time) return state.SkipWithError("a program reported no page");
      bare.push_back(*bare_time);
      app.push_back(*app_time);
    }
    auto median = [](std::vector<double>& times) {
      std::ranges::sort(times);
      return times[times.size() / 2];
    };
    double app_ms = median(app) * 1000;
    double bare_ms = median(bare) * 1000;
    state.SetIterationTime(app_ms / 1000);
    state.counters["app_ms"] = app_ms;
    state.counters["bare_ms"] = bare_ms;
    state.counters["ratio"] = app_ms / bare_ms;
  }
#else
  state.SkipWithError("needs the test build of the program (OVARO_BUILD_TESTS)");
#endif
}
BENCHMARK(BM_StartAgainstBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
