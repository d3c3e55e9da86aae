#include "platform/linux/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/linux/main_thread.h"
#include "platform/linux/runtime_dir.h"
#include "platform/linux/single_instance.h"

namespace ovaro::platform::linux_ {
namespace {

std::string display_failure() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return "cannot open a display: DISPLAY is not set";
  return std::string("cannot open the display ") + (display && *display ? display : wayland);
}

class GtkShell : public Shell {
 public:
  GtkShell(std::vector<std::string> args, AssetServer assets, GtkShellOptions options)
      : args_(std::move(args)), program_(started_from()), assets_(std::move(assets)), options_(std::move(options)) {}

  void add_plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void set_setup(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }

  Status build(const config::Context& context) override {
    auto runtime_dir = default_runtime_dir();
    if (!runtime_dir) return fail(runtime_dir.error());
    std::vector<std::string> login_args;
    const Plugin* single_instance = nullptr;
    for (const auto& plugin : plugins_) {
      if (plugin.kind == PluginKind::LoginItem) login_args = plugin.launch_args;
      if (plugin.kind == PluginKind::SingleInstance) single_instance = &plugin;
    }
    // The guard comes before the display: a second launch hands over to the running program even
    // where it could not open a window of its own.
    if (single_instance) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec).string();
      auto guard = SingleInstance::acquire(
          *runtime_dir, context.identifier, args_, cwd,
          [this, on_second = single_instance->on_second_instance](std::vector<std::string> args, std::string cwd) {
            // The guard listens on a thread of its own; the window is shown from the main thread.
            post_to_main([this, on_second, args = std::move(args), cwd = std::move(cwd)] {
              if (on_second && app_) on_second(*app_, args, cwd);
            });
          });
      if (!guard) return fail(guard.error());
      guard_ = std::move(*guard);
      handed_over_ = guard_ == nullptr;
      if (handed_over_) return {};
    }

    // Without a GPU render node GTK's GL probe at start only finds software GL (about 80 ms), and WebKit,
    // the one user of GTK's GL here, draws through shared memory there. An explicit GDK_GL is left alone.
    if (!has_gpu_render_node()) ::setenv("GDK_GL", "disable", 0);
    if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure());
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    app_ = std::make_unique<GtkApp>(context, args_, options_, login_args, *runtime_dir, commands_, assets_);
    return {};
  }

  int run(RunEventHandler on_event) override {
    if (handed_over_) return 0;  // the running instance shows its window
    app_->set_run_event_handler(std::move(on_event));
    bool setup_failed = false;
    post_to_main([this, &setup_failed] {
      app_->create_windows();
      if (setup_) {
        if (auto ok = setup_(*app_); !ok) {
          std::cerr << "Failed to setup app: " << ok.error() << std::endl;
          setup_failed = true;
          gtk_main_quit();
          return;
        }
      }
      app_->deliver({RunEventKind::Ready, std::nullopt, {}});
    });
    gtk_main();
    if (setup_failed) return 1;
    app_->deliver({RunEventKind::Exit, std::nullopt, {}});
    if (app_->restart_requested()) restart();
    return app_->exit_code();
  }

 private:
  // A new process image in place of this one; the guard's lock goes with the old image.
  void restart() {
    guard_.reset();
    std::vector<char*> argv;
    argv.reserve(args_.size() + 1);
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The path the program was started from: after an update it holds the new program, while
    // /proc/self/exe still names the replaced one.
    ::execv(program_.c_str(), argv.data());
    std::cerr << "restart failed: " << std::strerror(errno) << std::endl;
  }

  static std::string started_from() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : path.string();
  }

  std::vector<std::string> args_;
  std::string program_;
  AssetServer assets_;
  GtkShellOptions options_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler commands_;
  std::unique_ptr<GtkApp> app_;
  std::unique_ptr<SingleInstance> guard_;
  bool handed_over_ = false;
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(std::vector<std::string> args, AssetServer assets, GtkShellOptions options) {
  return std::make_unique<GtkShell>(std::move(args), std::move(assets), std::move(options));
}

}  // namespace ovaro::platform::linux_
