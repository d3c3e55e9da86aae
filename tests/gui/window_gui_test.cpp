// The GTK pieces of the shell in one process under a private Xvfb: the web window with its page bridge,
// navigation rules and shortcuts, and the tray's menu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/json.h"
#include "config/icon.h"
#include "platform/linux/app_scheme.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/indicator_tray.h"
#include "platform/linux/web_window.h"
#include "testing/main_loop.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace ovaro::platform::linux_ {
namespace {

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::Xvfb>();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<testing::Xvfb> xvfb_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Runs the main loop for a while, so that requests and resizes settle.
void pump_for(std::chrono::milliseconds period) {
  auto until = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

using testing::pump_until;

// The bytes a fetched call answers: every byte value, in an order no run of copies keeps by chance.
std::string fetched_bytes() {
  std::string bytes;
  for (std::uint32_t i = 0; i < 3 * 1024 * 1024 + 7; ++i) bytes.push_back(static_cast<char>((i * 131u) ^ (i >> 9)));
  return bytes;
}

std::optional<config::assets::Response> fixture_pages(std::string_view path) {
  if (path == "/index.html")
    return config::assets::Response{
        "text/html",
        "<!doctype html><title>Fixture</title><a id=out href='https://example.org/page'>out</a>"
        "<a id=in href='/second.html'>in</a><a id=file href='file:///etc/passwd'>file</a>",
        {}};
  // A sandboxed frame that posts a call; the answer is opaque to it, so it only tells the top page that the
  // request went.
  if (path == "/posting-frame.html")
    return config::assets::Response{
        "text/html",
        "<!doctype html><script>addEventListener('message', (e) => { window.outcome = e.data; });</script>"
        "<iframe sandbox=allow-scripts srcdoc=\"<script>fetch('ovaro://localhost/.posted/save_piece', {method: 'POST',"
        " mode: 'no-cors', body: 'x'}).then((r) => parent.postMessage('answered ' + r.type, '*'),"
        " (e) => parent.postMessage('failed ' + e, '*'));</script>\"></iframe>",
        {}};
  if (path == "/second.html") return config::assets::Response{"text/html", "<!doctype html><title>Second</title>", {}};
  // Two frames inside an app page, one sandboxed (its origin is "null"), one of the app's own origin; each
  // calls the bridge from its own window and tells the top page what came of it.
  if (path == "/frames.html")
    return config::assets::Response{
        "text/html",
        "<!doctype html><title>Frames</title><script>window.results = {};"
        "addEventListener('message', (e) => { window.results[e.data.frame] = e.data.outcome; });</script>"
        "<iframe name=sandboxed sandbox=allow-scripts src='/frame.html'></iframe>"
        "<iframe name=same-origin src='/frame.html'></iframe>",
        {}};
  if (path == "/frame.html")
    return config::assets::Response{
        "text/html",
        "<!doctype html><script>(async () => {"
        "  let outcome;"
        "  try { outcome = 'answered ' + await window.webkit.messageHandlers.ovaro.postMessage({cmd: 'from-frame', args: {}}); }"
        "  catch (e) { outcome = 'refused'; }"
        "  parent.postMessage({frame: window.name, outcome}, '*');"
        "})();</script>",
        {}};
  return std::nullopt;
}

class WebWindowTest : public ::testing::Test {
 protected:
  WebWindowTest() {
    context_ = webkit_web_context_new_ephemeral();
    register_app_scheme(
        context_, fixture_pages,
        [this](PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
          posted_.push_back(call);
          // The answer names the sign-in current at its making, as the dispatcher's answers do.
          reply({true, R"({"bytes":)" + std::to_string(call.body.size()) + "}", {}, 7});
        },
        [this](PostedCall call, std::function<void(CommandCall::Outcome)> reply) {
          fetched_.push_back(call);
          // Answered from another thread, as a command's task answers.
          answering_.emplace_back([name = call.name, reply = std::move(reply)] {
            if (name == "picture")
              reply({true, fetched_bytes(), "image/png"});
            else
              reply({false, "rich-text asset HTTP 404 \u2014 gone"});
          });
        });
    config_.label = "main";
    config_.title = "Ovaro Student";
    config_.width = 1200;
    config_.height = 800;
    config_.min_width = 1200;
    config_.min_height = 700;
    config_.visible = false;
    WebWindowHooks hooks{
        .on_message =
            [this](std::string message, std::string page_url, ReplyFn reply) {
              messages_.push_back(message);
              pages_.push_back(page_url);
              if (message.find("fail") != std::string::npos)
                reply({false, "Attempt not found"});
              else
                reply({true, R"({"echo":)" + message + "}"});
            },
        .on_external_link = [this](const std::string& url) { external_.push_back(url); },
        .on_destroyed = {},
        .on_new_document = [this] { ++documents_; },
    };
    window_ = std::make_unique<WebWindow>(config_, context_, config::app_icon_png(), "ovaro", std::move(hooks),
                                          WebWindowOptions{});
  }
  ~WebWindowTest() override {
    window_.reset();
    g_object_unref(context_);
  }

  GtkWindow* gtk() { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window_->view()))); }
  bool loaded(std::string_view url) {
    return pump_until([&] { return window_->page_url() == url && !webkit_web_view_is_loading(window_->view()); });
  }

  // Runs an async function body in the page and answers its result as JSON, or "rejected: <message>".
  std::string run_in_page(const char* body) {
    std::optional<std::string> result;
    webkit_web_view_call_async_javascript_function(
        window_->view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          auto* out = static_cast<std::optional<std::string>*>(data);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            *out = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          } else {
            *out = std::string("rejected: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
        },
        &result);
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
    return result.value_or("no answer");
  }

  // A script's answer and the JSON it must be, with the script as the failure's note.
  struct PageCase {
    const char* script;
    const char* answer;
  };
  void expect_answers(const std::string& prelude, std::initializer_list<PageCase> cases) {
    for (const auto& c : cases)
      EXPECT_EQ(base::json::parse(run_in_page((prelude + c.script).c_str())).value_or(nullptr),
                base::json::parse(c.answer).value())
          << c.script;
  }

  WebKitWebContext* context_;
  config::WindowConfig config_;
  std::unique_ptr<WebWindow> window_;
  std::vector<std::string> messages_, pages_, external_;
  std::vector<PostedCall> posted_;
  std::vector<PostedCall> fetched_;
  int documents_ = 0;
  std::vector<std::jthread> answering_;
};

TEST_F(WebWindowTest, CreatedHiddenWithItsConfiguration) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));  // the page loads while the window is hidden
  EXPECT_FALSE(window_->is_visible());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk())));
  EXPECT_STREQ(gtk_window_get_title(gtk()), "Ovaro Student");
  ASSERT_NE(gtk_window_get_icon(gtk()), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(gtk())), 32);

  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk())); }));
  EXPECT_TRUE(window_->is_visible());
  int width = 0, height = 0;
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(gtk(), &width, &height);
    return width == 1200 && height == 800;
  })) << width
      << "x" << height;

  // Below the minimum the window keeps its least size.
  gtk_window_resize(gtk(), 600, 400);
  pump_for(std::chrono::milliseconds(300));  // let the resize settle
  gtk_window_get_size(gtk(), &width, &height);
  EXPECT_GE(width, 1200);
  EXPECT_GE(height, 700);

  ASSERT_TRUE(window_->hide());
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(gtk())); }));
  EXPECT_FALSE(window_->is_visible());
}

TEST_F(WebWindowTest, PageCallsGetTheAnswerOrTheErrorText) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));
  // Every reply is a string holding the envelope, the answer inside it as JSON.
  auto json = [](const std::string& text) { return base::json::parse(text).value_or(nullptr); };
  EXPECT_EQ(
      json(run_in_page("const r = await window.webkit.messageHandlers.ovaro.postMessage({cmd: 'x', args: {n: 1}});"
                       " return [typeof r, JSON.parse(r)];")),
      json(R"(["string",{"ok":true,"value":{"echo":{"args":{"n":1},"cmd":"x"}}}])"));
  EXPECT_EQ(
      json(run_in_page("return JSON.parse(await window.webkit.messageHandlers.ovaro.postMessage({cmd: 'fail'}));")),
      json(R"({"ok":false,"error":"Attempt not found"})"));
  ASSERT_EQ(pages_.size(), 2u);
  EXPECT_EQ(pages_[0], "ovaro://localhost/index.html");
}

TEST_F(WebWindowTest, OnlyTheTopFrameReachesTheBridge) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));
  run_in_page("location.href = '/frames.html'; return 0;");
  ASSERT_TRUE(loaded("ovaro://localhost/frames.html"));
  base::json::Json results;
  ASSERT_TRUE(pump_until([&] {
    results = base::json::parse(run_in_page("return window.results;")).value_or(nullptr);
    return results.is_object() && results.size() == 2;
  })) << results;
  EXPECT_EQ(results, base::json::parse(R"({"sandboxed":"refused","same-origin":"refused"})").value());

  // The top frame itself is answered, and only its call reached the shell.
  EXPECT_EQ(base::json::parse(run_in_page("return JSON.parse(await window.webkit.messageHandlers.ovaro.postMessage("
                                          "{cmd: 'top', args: {}}));")),
            base::json::parse(R"({"ok":true,"value":{"echo":{"args":{},"cmd":"top"}}})"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(pages_[0], "ovaro://localhost/frames.html");
}

// A page posts a command's payload as bytes on the app's scheme: they arrive as they were, beside the
// call's other arguments, and the page reads the answer in the bridge's envelope. What is not a POST of
// the app's own origin, or is larger than a recorded piece can be, never reaches the receiver.
TEST_F(WebWindowTest, PostedCallsCarryTheBytesAsTheyAre) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));
  const std::string post =
      "const post = async (url, init) => { const r = await fetch(url, init); return [r.status, JSON.parse(await r.text())]; };";
  auto in_page = [&](const std::string& body) {
    return base::json::parse(run_in_page((post + body).c_str())).value_or(nullptr);
  };
  EXPECT_EQ(
      in_page(
          "const bytes = new Uint8Array(600 * 1024).map((_, i) => (i * 131) ^ (i >> 7));"
          "return post('/.posted/save_piece?args=' + encodeURIComponent(JSON.stringify({chunkIndex: 3, t: 'a&b=c'}))"
          " + '&session=7', {method: 'POST', body: bytes});"),
      base::json::parse(R"([200,{"ok":true,"value":{"bytes":614400},"session":7}])").value());
  ASSERT_EQ(posted_.size(), 1u);
  std::string expected;
  for (std::uint32_t i = 0; i < 600 * 1024; ++i) expected.push_back(static_cast<char>((i * 131u) ^ (i >> 7)));
  EXPECT_EQ(posted_[0].name, "save_piece");
  EXPECT_EQ(base::json::parse(posted_[0].args).value_or(nullptr),
            base::json::parse(R"({"chunkIndex":3,"t":"a&b=c"})").value());
  EXPECT_TRUE(posted_[0].body == expected) << posted_[0].body.size() << " bytes arrived";
  EXPECT_EQ(posted_[0].session, "7") << "the sign-in the page made the call under";
  EXPECT_EQ(posted_[0].page_url, "ovaro://localhost/index.html");
  EXPECT_EQ(posted_[0].view, window_->view());

  expect_answers(
      post, {
                {"return post('/.posted/save_piece', {method: 'GET'});",
                 R"([405,{"ok":false,"error":"posted calls take POST, not GET"}])"},
                {"return post('/.posted/save_piece', {method: 'PUT', body: 'x'});",
                 R"([405,{"ok":false,"error":"posted calls take POST, not PUT"}])"},
                {"return post('/.posted/save_piece', {method: 'POST', body: new Uint8Array(8 * 1024 * 1024 + 1)});",
                 R"([413,{"ok":false,"error":"posted body larger than 8388608 bytes"}])"},
            });
  EXPECT_EQ(in_page("try { await fetch('/.posted/a/b', {method: 'POST', body: 'x'}); return 'answered'; }"
                    " catch (e) { return 'not found'; }"),
            "not found");

  // A sandboxed frame written into the page has an origin of its own: refused though it is inside our page.
  run_in_page("location.href = '/posting-frame.html'; return 0;");
  ASSERT_TRUE(loaded("ovaro://localhost/posting-frame.html"));
  base::json::Json frame;
  ASSERT_TRUE(pump_until([&] {
    frame = base::json::parse(run_in_page("return window.outcome ?? null;")).value_or(nullptr);
    return !frame.is_null();
  }));
  EXPECT_EQ(frame, "answered opaque");
  EXPECT_EQ(posted_.size(), 1u);
}

// A page reads a command's answer as the bytes of a response on the app's scheme: they arrive as they were,
// with their type, and a rejection comes in the bridge's envelope. What is not a GET of the app's own origin
// never reaches the receiver.
TEST_F(WebWindowTest, FetchedCallsAnswerTheBytesAsTheyAre) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));
  const std::string get =
      "const get = async (url, init) => { const r = await fetch(url, init); if (!r.ok) return [r.status, JSON.parse(await r.text())];"
      " const blob = await r.blob(); const bytes = new Uint8Array(await blob.arrayBuffer());"
      " let sum = 0; for (let i = 0; i < bytes.length; i += 1) sum = (sum * 31 + bytes[i] + i) % 1000000007;"
      " return [r.status, blob.type, bytes.length, sum]; };";
  auto in_page = [&](const std::string& body) {
    return base::json::parse(run_in_page((get + body).c_str())).value_or(nullptr);
  };
  const std::string expected = fetched_bytes();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    sum = (sum * 31 + static_cast<unsigned char>(expected[i]) + i) % 1000000007;
  EXPECT_EQ(in_page("return get('/.fetched/picture?args=' + encodeURIComponent(JSON.stringify({key: 'a&b=c'})));"),
            base::json::Json::array({200, "image/png", expected.size(), sum}));
  ASSERT_EQ(fetched_.size(), 1u);
  EXPECT_EQ(fetched_[0].name, "picture");
  EXPECT_EQ(base::json::parse(fetched_[0].args).value_or(nullptr), base::json::parse(R"({"key":"a&b=c"})").value());
  EXPECT_EQ(fetched_[0].page_url, "ovaro://localhost/index.html");
  EXPECT_EQ(fetched_[0].view, window_->view());

  expect_answers(get, {
                          {"return get('/.fetched/missing?args={}');",
                           R"([500,{"ok":false,"error":"rich-text asset HTTP 404 \u2014 gone"}])"},
                          {"return get('/.fetched/picture', {method: 'POST', body: 'x'});",
                           R"([405,{"ok":false,"error":"fetched calls take GET, not POST"}])"},
                      });
  EXPECT_EQ(in_page("try { await fetch('/.fetched/a/b'); return 'answered'; } catch (e) { return 'not found'; }"),
            "not found");
  EXPECT_EQ(fetched_.size(), 2u);
}

TEST_F(WebWindowTest, PagesStayOnTheAppOrigin) {
  ASSERT_TRUE(loaded("ovaro://localhost/index.html"));
  run_in_page("document.getElementById('out').click(); return 0;");
  ASSERT_TRUE(pump_until([&] { return !external_.empty(); }));
  EXPECT_EQ(external_, std::vector<std::string>{"https://example.org/page"});
  run_in_page("location.href = 'https://example.org/script'; window.open('https://example.org/popup'); return 0;");
  run_in_page("document.getElementById('file').click(); return 0;");
  pump_for(std::chrono::milliseconds(300));
  // Neither the frame nor a new window ever shows another origin; which addresses go on to the desktop
  // is the app's decision (its opener scope).
  EXPECT_EQ(window_->page_url(), "ovaro://localhost/index.html");
  EXPECT_EQ(webkit_web_view_get_uri(window_->view()), std::string("ovaro://localhost/index.html"));
  EXPECT_EQ(external_.front(), "https://example.org/page");

  int documents_before = documents_;
  run_in_page("document.getElementById('in').click(); return 0;");
  EXPECT_TRUE(loaded("ovaro://localhost/second.html"));
  EXPECT_EQ(documents_, documents_before + 1);
}

TEST_F(WebWindowTest, CloseRequestsReachListenersWhoMayPreventThem) {
  std::vector<WindowEvent::Kind> seen;
  window_->listen([&](const WindowEvent& event) {
    seen.push_back(event.kind);
    event.prevent_close();
  });
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk())); }));
  gtk_window_close(gtk());
  ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen.front(), WindowEvent::Kind::CloseRequested);
  EXPECT_FALSE(window_->destroyed());
  EXPECT_TRUE(window_->is_visible());
}

TEST_F(WebWindowTest, ShortcutsReportTheirItem) {
  std::vector<std::string> fired;
  window_->set_shortcuts({{"<Control>q", MenuItem::Action::None, "kivo-close"}},
                         [&](const Shortcut& shortcut) { fired.push_back(shortcut.item_id); });
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(gtk()), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(gtk()), GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_EQ(fired, std::vector<std::string>{"kivo-close"});
}

TEST_F(WebWindowTest, StateSetters) {
  EXPECT_TRUE(window_->is_minimizable());
  ASSERT_TRUE(window_->set_minimizable(false));
  EXPECT_FALSE(window_->is_minimizable());
  ASSERT_TRUE(window_->set_always_on_top(true));
  ASSERT_TRUE(window_->set_resizable(false));
  window_->set_skip_taskbar(true);
  pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(gtk_window_get_resizable(gtk()));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk()));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(gtk()));
}

// The tray's menu as GTK holds it: the menu items among the toplevel popups, found by their labels.
GtkWidget* find_menu_item(const char* label) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next)
      if (GTK_IS_MENU_ITEM(i->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)), label) == 0)
        found = GTK_WIDGET(i->data);
    g_list_free(items);
  }
  g_list_free(toplevels);
  return found;
}

TEST(IndicatorTray, BuildsTheMenuAndRoutesClicksById) {
  testing::TempDir dir;
  std::vector<std::string> clicked;
  IndicatorTrays trays(dir.path(), [&](std::string_view id) { clicked.emplace_back(id); });

  const unsigned char not_png[] = {1, 2, 3};
  auto refused = trays.build({.id = "bad", .png = not_png, .tooltip = "", .menu = {}, .on_event = {}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tray icon: ")) << refused.error();
  EXPECT_EQ(trays.find("bad"), nullptr);

  ASSERT_TRUE(trays.build({.id = "kivo",
                           .png = config::app_icon_png(),
                           .tooltip = "Kivo: Everything is sent",
                           .menu = {TrayMenuItem::normal("kivo-open", "Open Kivo", true), TrayMenuItem::separator(),
                                    TrayMenuItem::normal("kivo-status", "Everything is sent", false)},
                           .on_event = {}}));
  EXPECT_TRUE(std::filesystem::exists(dir / "kivo.png"));
  auto* icon = trays.find("kivo");
  ASSERT_NE(icon, nullptr);

  GtkWidget* open = find_menu_item("Open Kivo");
  GtkWidget* status = find_menu_item("Everything is sent");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(open));
  EXPECT_FALSE(gtk_widget_get_sensitive(status));
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  EXPECT_EQ(clicked, (std::vector<std::string>{"kivo-open", "kivo-open"}));

  ASSERT_TRUE(icon->set_item_text("kivo-status", "Sending 2 items"));
  ASSERT_TRUE(icon->set_tooltip("Kivo: Sending 2 items"));
  ASSERT_TRUE(
      pump_until([&] { return g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(status)), "Sending 2 items") == 0; }));
  auto missing = icon->set_item_text("kivo-nothing", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tray: no menu item kivo-nothing");
}

// The whole application object in one test (the default web context takes the app scheme only once).
TEST(GtkAppTest, BridgeEventsMenuAndExitRequests) {
  testing::TempDir dir;
  auto context = config::generate_context();
  ASSERT_TRUE(context);
  std::vector<std::string> commands, posted;
  GtkApp app(
      *context, {"ovaro-student"}, {}, {"--background"}, dir.path(),
      [&](App&, CommandCall& call) {
        commands.push_back(call.name);
        if (call.posted) posted.push_back(*call.posted);
        if (call.name != "ping") return false;
        call.reply({true, R"("pong")"});
        return true;
      },
      fixture_pages);
  std::vector<RunEvent> run_events;
  app.set_run_event_handler([&](App&, const RunEvent& event) {
    run_events.push_back(event);
    if (event.kind == RunEventKind::ExitRequested && !event.exit_code) event.prevent_exit();
  });
  app.create_windows();
  auto* window = static_cast<WebWindow*>(app.window("main"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(app.window("other"), nullptr);
  ASSERT_TRUE(pump_until([&] {
    return window->page_url() == "ovaro://localhost/index.html" && !webkit_web_view_is_loading(window->view());
  }));

  auto in_page = [&](const char* body) {
    std::optional<std::string> result;
    webkit_web_view_call_async_javascript_function(
        window->view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          char* json = value ? jsc_value_to_json(value, 0) : nullptr;
          *static_cast<std::optional<std::string>*>(data) = json ? json : "failed";
          g_free(json);
          if (value) g_object_unref(value);
        },
        &result);
    EXPECT_TRUE(pump_until([&] { return result.has_value(); }));
    return base::json::parse(result.value_or("null")).value_or(nullptr);
  };
  const char* call = "return JSON.parse(await window.webkit.messageHandlers.ovaro.postMessage(m));";
  auto send = [&](const base::json::Json& message) {
    return in_page(("const m = " + base::json::dump(message) + ";" + call).c_str());
  };

  EXPECT_EQ(send({{"cmd", "ping"}, {"args", base::json::Json::object()}}),
            (base::json::Json{{"ok", true}, {"value", "pong"}}));
  EXPECT_EQ(send({{"cmd", "nope"}, {"args", base::json::Json::object()}}),
            (base::json::Json{{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(send({{"cmd", "plugin:window|close"}, {"args", base::json::Json::object()}}),
            (base::json::Json{{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(send({{"cmd", "ping"}})["ok"], false);  // no arguments object
  EXPECT_EQ(commands, (std::vector<std::string>{"ping", "nope"}));

  // A posted call takes the bridge's way, its bytes beside it; its arguments must be one object.
  const std::string post =
      "const post = async (url) => JSON.parse(await (await fetch(url, {method: 'POST', body: 'piece'})).text());";
  EXPECT_EQ(in_page((post + "return post('/.posted/ping?args=%7B%7D');").c_str()),
            (base::json::Json{{"ok", true}, {"value", "pong"}}));
  EXPECT_EQ(in_page((post + "return post('/.posted/ping?args=%5B%5D');").c_str()),
            (base::json::Json{{"ok", false}, {"error", "bridge: a call needs \"args\" as an object"}}));
  EXPECT_EQ(posted, std::vector<std::string>{"piece"});

  // Events: one call of window.__ovaro_event per emission, only for events the page listens to, with the
  // payload's members in the order the record declares them. The page keeps the order it was handed.
  in_page(
      "window.seen = []; window.__ovaro_event = (name, payload) => window.seen.push([name, JSON.stringify(payload)]);"
      " return 0;");
  for (int handler : {1, 2})
    ASSERT_EQ(send({{"cmd", "plugin:event|listen"},
                    {"args", {{"event", "update-status"}, {"target", {{"kind", "Any"}}}, {"handler", handler}}}})["ok"],
              true);
  base::json::Ordered status;
  status["update_available"] = false;
  status["current_version"] = "0.4.0";
  app.emit("auth-expired", nullptr);  // nobody listens: it would arrive first
  app.emit("update-status", status);
  ASSERT_TRUE(pump_until([&] { return in_page("return window.seen.length;") != 0; }));
  EXPECT_EQ(
      in_page("return window.seen;"),
      base::json::parse(R"([["update-status","{\"update_available\":false,\"current_version\":\"0.4.0\"}"]])").value());

  // A new document starts without subscriptions.
  in_page("location.href = '/second.html'; return 0;");
  ASSERT_TRUE(pump_until([&] {
    return window->page_url() == "ovaro://localhost/second.html" && !webkit_web_view_is_loading(window->view());
  }));
  in_page("window.seen = []; window.__ovaro_event = (name, payload) => window.seen.push([name, payload]); return 0;");
  app.emit("update-status", nullptr);
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(in_page("return window.seen;"), base::json::Json::array());

  // The default menu's Quit becomes the window's Ctrl+Q, an exit request without a code.
  ASSERT_TRUE(app.set_menu(app.default_menu()));
  pump_for(std::chrono::milliseconds(100));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(window->view()));
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(toplevel), GDK_KEY_q, GDK_CONTROL_MASK));
  ASSERT_EQ(run_events.size(), 1u);
  EXPECT_EQ(run_events[0].kind, RunEventKind::ExitRequested);
  EXPECT_FALSE(run_events[0].exit_code);
  app.exit(4);  // the program's own exit carries its code and is let through
  ASSERT_TRUE(pump_until([&] { return run_events.size() == 2; }));
  EXPECT_EQ(run_events[1].exit_code, 4);
  EXPECT_EQ(app.exit_code(), 4);

  app.set_activation(Activation::Accessory);
  pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(toplevel)));
  app.set_activation(Activation::Regular);
  pump_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(toplevel)));

  // The data directory follows XDG_DATA_HOME.
  auto data = app.app_data_dir();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->filename(), "com.velqor.ovaro.student");
}

}  // namespace
}  // namespace ovaro::platform::linux_
