#include "platform/linux/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "platform/bridge_protocol.h"
#include "platform/linux/app_scheme.h"
#include "platform/linux/frame_fit.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/page_permissions.h"

namespace ovaro::platform::linux_ {
namespace {

GdkPixbuf* decode_icon(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
    pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return pixbuf;
}

PagePermission permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PagePermission::Capture;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PagePermission::DeviceList;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PagePermission::Geolocation;
  return PagePermission::Other;
}

// The pages and the empty documents; the app's calls are answers to requests, not pages.
bool loads_in_the_app(std::string_view url) {
  return (is_app_url(url) && !call_path(url)) || url == "about:blank" || url == "about:srcdoc";
}

// The program's own message handlers live in a script world of their own. The pages' scripts run in the
// page's world and cannot reach them; only the scripts below, injected into the top frame alone, can. So
// no frame inside the page, whatever its origin, can call a command: WebKit does not tell which frame
// sent a script message.
constexpr const char* kShellWorld = "ovaro-shell";

// A user script in the top frame only, before the page's own scripts.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The page's `window.webkit.messageHandlers.<name>.postMessage(message)` in the top frame: the message
// goes as JSON text in a DOM event to the shell's world, which posts it to the real handler and returns
// the reply as text in a DOM event too: "v<id>:<the reply's text>", "j<id>:<JSON of a reply that is not
// text>" or "e<id>:<error>". The reply's text is passed as it is, not wrapped in JSON again: a reply of
// many MiB (a rich-text asset) would otherwise be written and read once more in the web view. Only the top
// document and frames of its own origin can reach these events.
void add_page_bridge(WebKitUserContentManager* content, const std::string& handler) {
  const std::string call_event = "\"" + handler + ":call\"";
  const std::string reply_event = "\"" + handler + ":reply\"";
  const std::string name = "\"" + handler + "\"";
  // The scripts keep the layout of the code they hold.
  // clang-format off
  add_top_frame_script(content,
                       "(() => {"
                       "  const pending = new Map();"
                       "  let next = 0;"
                       "  document.addEventListener(" + reply_event + ", (event) => {"
                       "    if (typeof event.detail !== 'string') return;"
                       "    const colon = event.detail.indexOf(':');"
                       "    const kind = event.detail[0];"
                       "    const id = Number(event.detail.slice(1, colon));"
                       "    const body = event.detail.slice(colon + 1);"
                       "    const waiting = pending.get(id);"
                       "    if (!waiting) return;"
                       "    pending.delete(id);"
                       "    if (kind === 'e') waiting.reject(new Error(body));"
                       "    else waiting.resolve(kind === 'j' ? JSON.parse(body) : body);"
                       "  });"
                       "  const postMessage = (message) => new Promise((resolve, reject) => {"
                       "    const id = ++next;"
                       "    pending.set(id, {resolve, reject});"
                       "    document.dispatchEvent(new CustomEvent(" + call_event + ", {detail: JSON.stringify({id, message})}));"
                       "  });"
                       "  const handlers = Object.freeze({[" + name + "]: Object.freeze({postMessage})});"
                       "  Object.defineProperty(window, 'webkit', {value: Object.freeze({messageHandlers: handlers})});"
                       "})();",
                       nullptr);
  add_top_frame_script(content,
                       "document.addEventListener(" + call_event + ", (event) => {"
                       "  if (typeof event.detail !== 'string') return;"
                       "  const call = JSON.parse(event.detail);"
                       "  const answer = (kind, body) => document.dispatchEvent("
                       "      new CustomEvent(" + reply_event + ", {detail: kind + call.id + ':' + body}));"
                       "  window.webkit.messageHandlers[" + name + "].postMessage(call.message).then("
                       "      (value) => typeof value === 'string' ? answer('v', value) : answer('j', JSON.stringify(value)),"
                       "      (error) => answer('e', String(error && error.message || error)));"
                       "});",
                       kShellWorld);
  // clang-format on
}

void add_dom_ready_probe(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ovaroProbe", kShellWorld);
  g_signal_connect(content, "script-message-received::ovaroProbe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* url = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     base::out_line("probe", std::string("DOMContentLoaded ") + (url ? url : ""));
                     g_free(url);
                   }),
                   nullptr);
  // The address the document was loaded from, which the pages' router may since have rewritten.
  add_top_frame_script(
      content,
      "document.addEventListener('DOMContentLoaded',()=>window.webkit.messageHandlers.ovaroProbe.postMessage("
      "performance.getEntriesByType('navigation')[0].name));",
      kShellWorld);
}

// The first size: the configured one, within the monitor's work area, so that a small screen shows the whole
// page even where the window manager leaves a larger window cut by the screen's edge; the frame the window
// manager draws around it is fitted in once shown (frame_fit.h). Never below the smallest size the pages
// are laid out for. The monitor is the primary one (else the first): which one the window shows on is the
// window manager's choice, made only once the window is mapped.
std::pair<int, int> first_size(const config::WindowConfig& config) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {config.width, config.height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {std::max(config.min_width, std::min(config.width, area.width)),
          std::max(config.min_height, std::min(config.height, area.height))};
}

// The size a window keeps once it may not be resized: its monitor's when it is full screen, else its own.
std::pair<int, int> size_to_keep(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) {
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface), &screen);
    return {screen.width, screen.height};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  return {width, height};
}

}  // namespace

// The GTK and WebKit signal handlers, with the window as their data.
struct WebWindow::Signals {
  // One page message's reply: every call is answered with a string of the bridge's reply envelope. WebKit keeps the
  // page's promise pending until it is answered, so a reply that is dropped unanswered still rejects the call rather
  // than leaving the page waiting forever.
  class PendingReply {
   public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
      if (!answered_) answer({false, "the command ended without an answer"});
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const PageReply& outcome) {
      if (answered_.exchange(true)) return;
      // The JavaScript values live on the main thread.
      on_main([reply = reply_, context = context_,
               text = bridge_protocol::reply_text(outcome.ok, outcome.text, outcome.session)] {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    }

   private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
  };

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    char* json = jsc_value_to_json(value, 0);
    std::string message = json ? json : "null";
    g_free(json);
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!self->hooks_.on_message) {
      pending->answer({false, "no page bridge"});
      return TRUE;
    }
    self->hooks_.on_message(std::move(message), uri ? uri : "",
                            [pending](const PageReply& outcome) { pending->answer(outcome); });
    return TRUE;
  }

  // The pages stay on the app's own origin in every frame; a link elsewhere that the user followed opens
  // in the desktop's browser instead, and anything else leaving the origin is refused, as is a link to
  // one of the app's calls (the window stays where it was).
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* self = static_cast<WebWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && loads_in_the_app(url)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (auto call = call_path(url))
      base::log_line("Window", "Refused a navigation to a call of the app: " + std::string(*call));
    bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user && !is_app_url(url) && self->hooks_.on_external_link) self->hooks_.on_external_link(url);
    return TRUE;
  }

  // Camera, microphone and location are for the exam pages of the app itself; nothing else is granted.
  static gboolean permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (grants(permission_kind(request), uri ? uri : ""))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.on_new_document) self->hooks_.on_new_document();
  }

  static void uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::lock_guard lock(self->mutex_);
    self->page_url_ = uri ? uri : "";
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    bool prevented = false;
    self->deliver({WindowEvent::Kind::CloseRequested, [&prevented] { prevented = true; }});
    return prevented;
  }

  static void destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    {
      std::lock_guard lock(self->mutex_);  // a waiter for the window's state sees the destroy
      self->destroyed_ = true;
    }
    self->state_changed_.notify_all();
    self->visible_ = false;
    if (self->hooks_.on_destroyed) self->hooks_.on_destroyed();
  }

  static void shown(GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->visible_ = true; }
  static void hidden(GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->visible_ = false; }
  static void realized(GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->apply_functions(); }

  static gboolean state_changed(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // The functions hint only asks the window manager not to offer minimizing; a key binding or a pager
    // may still do it, so a window that must stay on screen comes straight back.
    if (iconified && !self->minimizable_) {
      gtk_window_deiconify(GTK_WINDOW(widget));
      gtk_window_present(GTK_WINDOW(widget));
    }
    self->minimized_ = iconified;
    {
      std::lock_guard lock(self->mutex_);
      self->state_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      self->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    self->state_changed_.notify_all();
    return FALSE;
  }

  static gboolean configured(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    {
      std::lock_guard lock(self->mutex_);
      self->state_.width = width;
      self->state_.height = height;
    }
    self->state_changed_.notify_all();
    return FALSE;
  }

  static void active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
    static_cast<WebWindow*>(data)->focused_ = gtk_window_is_active(window);
  }

  static gboolean shortcut(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* entry = static_cast<std::pair<WebWindow*, size_t>*>(data);
    auto* self = entry->first;
    Shortcut shortcut;
    std::function<void(const Shortcut&)> handler;
    {
      std::lock_guard lock(self->mutex_);
      if (entry->second >= self->shortcuts_.size()) return FALSE;
      shortcut = self->shortcuts_[entry->second];
      handler = self->on_shortcut_;
    }
    if (handler) handler(shortcut);
    return TRUE;
  }
};

WebWindow::WebWindow(const config::WindowConfig& config, WebKitWebContext* context,
                     std::span<const unsigned char> icon_png, std::string message_handler, WebWindowHooks hooks,
                     WebWindowOptions options)
    : label_(config.label), message_handler_(std::move(message_handler)), hooks_(std::move(hooks)) {
  minimizable_ = config.minimizable;
  maximizable_ = config.maximizable;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_.c_str(),
                                                                         kShellWorld);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(Signals::script_message), this);
  add_page_bridge(content, message_handler_);
  if (options.dom_ready_probe) add_dom_ready_probe(content);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", options.controlled_by_automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, options.mock_capture_devices);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(Signals::permission_request), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::uri_changed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window_);  // kept valid for late requests after a destroy
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  const auto [width, height] = first_size(config);
  gtk_window_set_default_size(window, width, height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The window manager sizes a maximized or full-screen window itself, frame and all.
  if (!config.maximized && !config.fullscreen) fit_frame_when_shown(window, config.min_width, config.min_height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focused);
  if (GdkPixbuf* icon = decode_icon(icon_png)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel_group_);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);
  g_signal_connect(window_, "show", G_CALLBACK(Signals::shown), this);
  g_signal_connect(window_, "hide", G_CALLBACK(Signals::hidden), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::realized), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::state_changed), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configured), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::active_changed), this);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.maximized) gtk_window_maximize(window);

  webkit_web_view_load_uri(view_, app_url(config.url).c_str());
  if (config.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(accel_group_);
  g_object_unref(window_);
}

std::string WebWindow::page_url() const {
  std::lock_guard lock(mutex_);
  return page_url_;
}

Status WebWindow::show() {
  on_main([this] {
    if (!destroyed_) gtk_widget_show(window_);
  });
  return {};
}

Status WebWindow::hide() {
  on_main([this] {
    if (!destroyed_ && minimizable_) gtk_widget_hide(window_);
  });
  return {};
}

Status WebWindow::unminimize() {
  on_main([this] {
    if (!destroyed_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
  return {};
}

Status WebWindow::set_focus() {
  on_main([this] {
    if (!destroyed_) gtk_window_present(GTK_WINDOW(window_));
  });
  return {};
}

Status WebWindow::maximize() {
  on_main([this] {
    if (!destroyed_) gtk_window_maximize(GTK_WINDOW(window_));
  });
  return {};
}

Status WebWindow::unmaximize() {
  on_main([this] {
    if (!destroyed_) gtk_window_unmaximize(GTK_WINDOW(window_));
  });
  return {};
}

Status WebWindow::resize(int width, int height) {
  on_main([this, width, height] {
    if (destroyed_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_resize(window, width, height);
    // GTK asks the window manager again only for a size other than the one it asked for last: a window made
    // full screen and back at the size it had before would keep the screen's size. So the shown window
    // asks as well, for the same size with what its own surface holds beyond it (the drawn shadow of
    // decorations the window draws itself).
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (!surface || !gtk_widget_get_mapped(window_)) return;
    int now_width = 0;
    int now_height = 0;
    gtk_window_get_size(window, &now_width, &now_height);
    gdk_window_resize(surface, width + gdk_window_get_width(surface) - now_width,
                      height + gdk_window_get_height(surface) - now_height);
  });
  return {};
}

Status WebWindow::set_fullscreen(bool on) {
  on_main([this, on] {
    if (destroyed_) return;
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
  });
  return {};
}

WindowState WebWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool WebWindow::wait_state(const std::function<bool(const WindowState&)>& reached, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!is_main_thread()) state_changed_.wait_for(lock, limit, [&] { return reached(state_) || destroyed_; });
  return reached(state_);
}

Status WebWindow::set_always_on_top(bool on) {
  on_main([this, on] {
    if (!destroyed_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  });
  return {};
}

Status WebWindow::set_resizable(bool on) {
  on_main([this, on] {
    if (destroyed_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    // GTK fixes a window that may not be resized at no less than its default size: the configured one
    // (1200x800) would grow a window the student made smaller, or a full screen of a small laptop, past
    // the screen's edge. The size it has now becomes the default, so it keeps that size; a full-screen
    // window keeps its monitor's, since the window manager may tell the new state before the new size.
    if (!on) {
      const auto [width, height] = size_to_keep(window);
      gtk_window_set_default_size(window, width, height);
    }
    gtk_window_set_resizable(window, on);
  });
  return {};
}

Status WebWindow::set_minimizable(bool on) {
  minimizable_ = on;
  on_main([this] { apply_functions(); });
  return {};
}

// GTK has no minimizable or maximizable switch; the window manager learns them from the functions hint.
void WebWindow::apply_functions() {
  if (destroyed_) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;  // applied again once realized
  int functions = GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
  if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

void WebWindow::listen(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void WebWindow::deliver(const WindowEvent& event) {
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event);
}

void WebWindow::set_skip_taskbar(bool skip) {
  on_main([this, skip] {
    if (destroyed_) return;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip);
  });
}

void WebWindow::set_shortcuts(std::vector<Shortcut> shortcuts, std::function<void(const Shortcut&)> on_shortcut) {
  on_main([this, shortcuts = std::move(shortcuts), on_shortcut = std::move(on_shortcut)]() mutable {
    if (destroyed_) return;
    gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_);
    g_object_unref(accel_group_);
    accel_group_ = gtk_accel_group_new();
    for (size_t i = 0; i < shortcuts.size(); ++i) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(shortcuts[i].accelerator.c_str(), &key, &modifiers);
      if (key == 0) continue;  // the menu checked every accelerator before it was installed
      GClosure* closure =
          g_cclosure_new(G_CALLBACK(Signals::shortcut), new std::pair<WebWindow*, size_t>(this, i),
                         [](gpointer data, GClosure*) { delete static_cast<std::pair<WebWindow*, size_t>*>(data); });
      gtk_accel_group_connect(accel_group_, key, modifiers, GTK_ACCEL_VISIBLE, closure);
    }
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
    std::lock_guard lock(mutex_);
    shortcuts_ = std::move(shortcuts);
    on_shortcut_ = std::move(on_shortcut);
  });
}

void WebWindow::evaluate(std::string script) {
  on_main([this, script = std::move(script)] {
    if (destroyed_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace ovaro::platform::linux_
