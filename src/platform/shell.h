#pragma once
// The desktop window shell: one window `main` with the pages, the page bridge, plugins, run events and
// main-thread tasks. The core reaches the window only through these interfaces.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/context.h"
#include "platform/login_item.h"
#include "platform/menu.h"
#include "platform/notifications.h"
#include "platform/tray.h"

namespace ovaro::platform {

// Arguments the page sent that could not be read (nested too deep); a command rejects the call with `cause`
// as it rejects any argument it cannot read.
struct UnreadableArgs {
  std::string cause;
};

// The body of a command call: a JSON object of arguments, raw bytes, or arguments that could not be read.
using CallBody = std::variant<base::json::Json, std::string, UnreadableArgs>;

// One command call from the pages. The body is a JSON object of arguments, raw bytes when the page
// sent a binary payload, or the cause why its arguments could not be read. `reply` takes exactly one
// outcome. `posted` holds the bytes of a call the page made as a request on the app's own scheme, for a
// payload that the bridge would carry as JSON text (a recorded piece in Base64); the body then holds the
// other arguments. `bytes_answer`: the page reads the answer as the body of a response on the app's scheme,
// as bytes of their own type, for an answer the bridge would carry as JSON text (a rich-text image in Base64).
struct CommandCall {
  struct Outcome {
    bool ok;
    // ok: the answer as JSON text, or its bytes when `content_type` names their type; otherwise the
    // rejection text (sent as a JSON string)
    std::string text;
    std::string content_type{};
    // The sign-in current when the answer was made, which the page takes up after a sign-in or sign-out.
    std::optional<std::uint64_t> session{};
  };
  std::string name;
  CallBody body;
  std::function<void(Outcome)> reply;
  std::optional<std::string> posted{};
  bool bytes_answer = false;
  // The sign-in the page made the call under; none from a caller without pages.
  std::optional<std::uint64_t> session{};
};

// The rejection the shell gives a call whose name matches no command.
inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }
// The rejection of posted bytes for a command that takes its arguments from the bridge only.
inline std::string takes_no_posted_body(std::string_view name) {
  return "Command " + std::string(name) + " takes no posted body";
}
// The rejection of a call asking for its answer as bytes, for a command that answers through the bridge only.
inline std::string answers_no_bytes(std::string_view name) {
  return "Command " + std::string(name) + " answers no bytes";
}

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  std::function<void()> prevent_close;  // CloseRequested: keeps the window open
};

// The window as the window manager made it, by the window's own events: asking for a state is not getting it.
// The size is the window's own, without decorations, in the units `resize` takes.
struct WindowState {
  bool fullscreen = false;
  bool maximized = false;
  int width = 0;
  int height = 0;
};

// The setters are requests: they may be issued from any thread and take effect on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status resize(int width, int height) = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_resizable(bool on) = 0;
  virtual Status set_minimizable(bool on) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual WindowState state() const = 0;
  // Waits up to `limit` for the window's state to satisfy `reached`, and answers whether it does: the setters
  // only ask the window manager, which may act later or, on a desktop without one, never. Called on the main
  // thread it cannot wait (the state changes there) and answers for the state as it is.
  virtual bool wait_state(const std::function<bool(const WindowState&)>& reached, std::chrono::milliseconds limit) = 0;
  // Every event of the window reaches each listener on the main thread.
  virtual void listen(std::function<void(const WindowEvent&)> listener) = 0;
};

// Whose window the desktop shows as the active one: nobody's (no window is active, or the desktop does
// not tell), one of this program's (the window `main`, or a dialog of its own), or another program's.
enum class FrontWindow { none, own, other };

// Regular: a window with a taskbar entry. Accessory: no taskbar entry, the tray only.
enum class Activation { Regular, Accessory };

using MenuHandler = std::function<void(std::string_view item_id)>;

// The running application, handed to commands, workers and the set-up hook.
class App {
 public:
  virtual ~App() = default;
  virtual Window* window(std::string_view label) = 0;
  // May be asked from any thread.
  virtual FrontWindow front_window() = 0;
  // Hands one emission to the pages. The payload reaches them as its compact JSON text, in its own member
  // order: records with a declared order are built as `Ordered`.
  virtual void emit(std::string_view event, const base::json::Ordered& payload) = 0;
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // As run_on_main_thread, but fails with the reason when the event loop has ended and the task would
  // never run.
  virtual Status post_to_main_thread(std::function<void()> task) {
    run_on_main_thread(std::move(task));
    return {};
  }
  virtual void set_activation(Activation activation) = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual const std::vector<std::string>& launch_args() const = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // The shell's own application menu, to be changed and installed with `set_menu`.
  virtual Menu default_menu() = 0;
  virtual Status set_menu(const Menu& menu) = 0;
  // The one handler of clicks on the application menu and on every tray menu.
  virtual void set_menu_handler(MenuHandler handler) = 0;

  virtual Trays& trays() = 0;
  virtual Notifier& notifier() = 0;
  virtual LoginItem& login_item() = 0;
  // Hands an address to the desktop's default handler (the browser for web addresses).
  virtual Status open_url(std::string_view url) = 0;
  // Removes everything the web view keeps for the pages (local and session storage, IndexedDB, caches,
  // cookies), on disk and in the running web view; from any thread. Off the main thread it returns once the
  // clear has ended (or after a bounded wait), so that what the pages write after it is kept.
  virtual void clear_website_data() = 0;
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen, Other };

struct RunEvent {
  RunEventKind kind = RunEventKind::Other;
  std::optional<int> exit_code;        // ExitRequested: the code asked for, none for a plain request
  std::function<void()> prevent_exit;  // ExitRequested: keeps the process running
};

enum class PluginKind { SingleInstance, UrlOpener, Updater, Notifications, LoginItem };

struct Plugin {
  PluginKind kind;
  // SingleInstance: called in the running instance when a second launch hands over.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  // LoginItem: the arguments the login item starts the program with.
  std::vector<std::string> launch_args;
};

using SetupHook = std::function<Status(App&)>;
using CommandHandler = std::function<bool(App&, CommandCall&)>;  // false: no such command
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// Collects plugins, the set-up hook and the command handler, then builds and runs the application.
// `run` creates the configured windows when the loop is ready, calls the set-up hook once (a failure ends
// the process with "Failed to setup app: <text>"), serves commands only after it, and hands every run
// event to `on_event`. It returns the process exit status.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual Status build(const config::Context& context) = 0;
  virtual int run(RunEventHandler on_event) = 0;
};

}  // namespace ovaro::platform
