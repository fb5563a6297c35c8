// Real windows under a private X server: the embedded page calls a command over the bridge and
// receives an event; a foreign loopback page is judged by its origin.
#include "platform/host/gtk/gtk_host.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host/gtk/test_control.hpp"
#include "platform/host/origin.hpp"
#include "platform/runtime/runtime.hpp"

// Last: the X11 headers define macros (None, Bool) that clash with the test framework.
#include <gdk/gdkx.h>

namespace ovx::host::gtk {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::run_script;
using testing::save_png;
using testing::wait_for;

// The embedded test page: listens for "greeting", then calls "add" and shows the sum. The page
// background is a colour the screenshot looks for.
constexpr std::string_view index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>host test</title>
<link rel="stylesheet" href="/page.css"><script src="/page.js" defer></script></head>
<body><h1>Bridge test</h1><p>answer: <span id="answer">none</span></p><p>event: <span id="event">none</span></p></body></html>
)";
constexpr std::string_view page_css = "body { background: #2060c0; color: #ffffff; font: 32px sans-serif; }";
constexpr std::string_view page_js = R"(
window.__OVX_INTERNALS__.listen('greeting', (e) => { document.getElementById('event').textContent = e.payload.text; })
  .then(() => window.__OVX_INTERNALS__.invoke('add', {a: 2, b: 3}))
  .then((sum) => { document.getElementById('answer').textContent = String(sum.sum); },
        (error) => { document.getElementById('answer').textContent = 'error: ' + JSON.stringify(error); });
)";

// A local page that a foreign one frames: it calls the bridge itself, as an attacker's frame
// would, and tells its parent what came back.
constexpr std::string_view framed_html =
    R"(<!doctype html><html><head><script src="/framed.js"></script></head><body>framed</body></html>)";
constexpr std::string_view framed_js = R"(
fetch('ipc://localhost/add', {method: 'POST', headers: {'Content-Type': 'text/plain;charset=UTF-8'},
                              body: JSON.stringify({a: 1, b: 1})})
  .then(async (r) => parent.postMessage(r.status + ' ' + await r.text(), '*'),
        (e) => parent.postMessage('failed ' + e, '*'));
)";

// A loopback HTTP server with one foreign page per path: "/plain" calls commands over the
// bridge's fetch; "/strict" forbids that fetch by its own policy and so takes the fallback;
// "/framing" frames a local page.
class ForeignSite {
 public:
  ForeignSite() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~ForeignSite() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
    for (int client : m_clients) ::shutdown(client, SHUT_RDWR);
    for (auto& worker : m_workers) worker.join();
    for (int client : m_clients) ::close(client);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // The first line of every request it was sent, in order of arrival.
  static std::vector<std::string> request_lines() {
    std::lock_guard lock(m_requests_mutex);
    return m_request_lines;
  }

 private:
  static std::string page(bool strict) {
    const std::string policy = strict ? R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)" : "";
    return "<!doctype html><html><head>" + policy + R"(<script>
      async function attempt(command) {
        try { return 'ok ' + JSON.stringify(await window.__OVX_INTERNALS__.invoke(command, {a: 1, b: 1})); }
        catch (error) { return 'refused ' + JSON.stringify(error); }
      }
      const fallback = window.__OVX_FALLBACK__;
      window.__OVX_FALLBACK__ = (...args) => { window.fallbacks = (window.fallbacks || 0) + 1; return fallback(...args); };
      window.results = (async () => ({add: await attempt('add'), whoami: await attempt('whoami'),
                                      fallbacks: window.fallbacks || 0}))();
    </script></head><body>foreign</body></html>)";
  }

  static std::string framing_page() {
    return R"(<!doctype html><html><head><script>
      window.addEventListener('message', (event) => { window.framed = event.data; });
    </script></head><body><iframe src="app://localhost/framed.html"></iframe></body></html>)";
  }

  // One thread a connection: the engine opens speculative connections that send nothing, and a
  // server busy waiting on one of them would stall the real request.
  void serve() {
    for (;;) {
      const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(m_mutex);
      m_clients.push_back(client);
      m_workers.emplace_back([client] { answer(client); });
    }
  }

  static void answer(int client) {
    std::string request;
    char buffer[4096];
    ssize_t n;
    while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0) {
      request.append(buffer, static_cast<size_t>(n));
    }
    if (request.empty()) return;
    {
      std::lock_guard lock(m_requests_mutex);
      m_request_lines.push_back(request.substr(0, request.find("\r\n")));
    }
    const std::string body = request.starts_with("GET /favicon")  ? ""
                             : request.starts_with("GET /framing") ? framing_page()
                                                                    : page(request.starts_with("GET /strict"));
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(client, response.data(), response.size());
    ::shutdown(client, SHUT_WR);
  }

  static inline std::mutex m_requests_mutex;
  static inline std::vector<std::string> m_request_lines;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<int> m_clients;
  std::vector<std::thread> m_workers;
};

// Local pages may call everything; the foreign site only "whoami", and only in window "foreign".
class TestAuthority final : public Authority {
 public:
  explicit TestAuthority(std::string granted_origin) : m_granted(std::move(granted_origin)) {}
  bool allows(std::string_view command, const Caller& caller) const override {
    if (caller.local) return true;
    return caller.window_label == "foreign" && caller.origin == m_granted && command == "whoami";
  }

 private:
  std::string m_granted;
};

class GtkHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepare_engine_environment(); }

  void SetUp() override {
    AppConfig config;
    config.identifier = "com.example.host-gtk-test";
    config.product_name = "host-gtk-test";
    config.package = {"host-gtk-test", "0.1.0", "us", "test", "hgt"};
    config.content_security_policy = "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost";
    config.assets = [](std::string_view path) -> std::optional<Asset> {
      static const std::map<std::string, std::string_view, std::less<>> files = {
          {"/index.html", index_html}, {"/page.js", page_js}, {"/page.css", page_css},
          {"/framed.html", framed_html}, {"/framed.js", framed_js}};
      auto found = files.find(path);
      if (found == files.end()) return std::nullopt;
      return Asset{Bytes(found->second.begin(), found->second.end()), {}};
    };
    config.authority = std::make_shared<TestAuthority>(m_site.origin());
    config.setup = [this](App& app) -> std::expected<void, std::string> {
      if (m_setup) return m_setup(app);
      return {};
    };
    config.close_request_listener = [this](Window& window, CloseRequest& request) {
      ++m_close_requests;
      if (m_keep_open) request.prevent_close();
      (void)window;
    };
    // What the exit saw: whether a restart follows, and whether the windows and states were there.
    config.exit_listener = [this](App& app, bool restarting) {
      m_exits.push_back({restarting, app.window_labels().size(), app.state<RunState>() != nullptr});
    };
    config.command_handler = [this](Invocation& call, Responder& responder) {
      ++m_calls[call.command];
      m_seen_origins[call.command] = call.origin;
      const Json* args = call.json();
      if (call.command == "add") {
        responder.resolve({{"sum", args->at("a").as_integer<int>().value_or(0) + args->at("b").as_integer<int>().value_or(0)}});
      } else if (call.command == "whoami") {
        responder.resolve(call.origin);
      } else if (call.command == "byte_count") {
        const Bytes* bytes = std::get_if<Bytes>(&call.payload);
        responder.resolve(bytes ? Json(bytes->size()) : Json("not bytes"));
      } else {
        return false;
      }
      return true;
    };
    auto host = GtkHost::create(std::move(config));
    ASSERT_TRUE(host) << display_text(host.error());
    m_host = *host;
  }

  std::shared_ptr<GtkWebWindow> open(std::string label, std::string url) {
    WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.width = 640;
    options.height = 400;
    auto created = m_host->create_window(std::move(options));
    EXPECT_TRUE(created);
    return created ? std::static_pointer_cast<GtkWebWindow>(*created) : nullptr;
  }

  ForeignSite m_site;
  SetupHook m_setup;
  int m_close_requests = 0;
  bool m_keep_open = false;
  struct RunState {};
  struct ExitSeen {
    bool restarting;
    size_t windows;
    bool state;
    bool operator==(const ExitSeen&) const = default;
  };
  std::vector<ExitSeen> m_exits;
  std::shared_ptr<GtkHost> m_host;
  std::map<std::string, int> m_calls;
  std::map<std::string, std::string> m_seen_origins;
};

TEST_F(GtkHostTest, EmbeddedPageCallsACommandAndReceivesAnEvent) {
  auto main = open("main", "/");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for(*main, "document.getElementById('answer').textContent === '5'"))
      << run_script(*main, "return document.body.innerText;").value_or("no page");
  EXPECT_EQ(m_seen_origins["add"], "app://localhost");
  EXPECT_EQ(main->url(), "app://localhost/");

  // Events go out from any thread.
  std::thread([host = m_host] { host->emit("greeting", {{"text", "hello from the host"}}); }).join();
  ASSERT_TRUE(wait_for(*main, "document.getElementById('event').textContent === 'hello from the host'"));

  // Bytes travel as they are (their content type needs a CORS preflight, which the bridge answers).
  auto counted = run_script(*main, "return await window.__OVX_INTERNALS__.invoke('byte_count', new Uint8Array([1, 0, 255]));");
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 3);

  // Routes fall back to the start document; the policy header comes with it.
  auto fetched = run_script(*main, R"(
      const response = await fetch('/about/');
      return {type: response.headers.get('Content-Type'), policy: response.headers.get('Content-Security-Policy'),
              start: (await response.text()).includes('Bridge test')};)");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->at("type"), "text/html");
  EXPECT_EQ(fetched->at("policy"), "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(fetched->at("start"), true);

  // The screenshot must show the page itself: its background colour fills the window's middle.
  ASSERT_TRUE(run_script(*main, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"));
  std::expected<testing::Image, std::string> shot = std::unexpected("not taken");
  const bool painted = testing::pump_until(
      [&] {
        shot = capture(*main);
        return shot && shot->pixel(shot->width / 2, shot->height - 20) == 0x2060c0;
      },
      30s);
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_TRUE(save_png(*shot, std::filesystem::path(OVX_TEST_ARTIFACTS_DIR) / "host_gtk_embedded_page.png"));
  EXPECT_TRUE(painted) << "the window never showed the page";
}

TEST_F(GtkHostTest, ForeignOriginReachesOnlyWhatWasGrantedToIt) {
  struct Case {
    const char* name;
    const char* path;
    int fallbacks;
  };
  // "strict" forbids the bridge's fetch by its own policy, so its calls take the fallback.
  for (const Case& c : {Case{"fetch", "/plain", 0}, Case{"fallback", "/strict", 2}}) {
    SCOPED_TRACE(c.name);
    m_calls.clear();
    auto foreign = open("foreign", m_site.origin() + c.path);
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(wait_for(*foreign, "window.results !== undefined"));
    auto results = run_script(*foreign, "return await window.results;");
    ASSERT_TRUE(results) << results.error();
    EXPECT_EQ(results->at("add"), R"(refused "Command add not allowed by ACL")");
    EXPECT_EQ(results->at("whoami"), "ok \"" + m_site.origin() + "\"");
    EXPECT_EQ(results->at("fallbacks"), c.fallbacks);
    EXPECT_EQ(m_calls["add"], 0);
    EXPECT_EQ(m_calls["whoami"], 1);
    // A message from another document than the committed one (a page that is leaving for this
    // one) is refused before any check.
    auto stale = run_script(*foreign, R"(
        return JSON.parse(await window.webkit.messageHandlers.ovxIpc.postMessage(
            JSON.stringify({document: 'app://localhost/', call: JSON.stringify({command: 'whoami', args: {}})}))).value;)",
                            10s, "ovx-ipc");
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(*stale, "the calling document has gone");
    EXPECT_EQ(m_calls["whoami"], 1);
    ASSERT_TRUE(foreign->close());
    ASSERT_TRUE(testing::pump_until([&] { return m_host->get_window("foreign") == nullptr; }, 10s));
  }
}

TEST_F(GtkHostTest, ALocalPageFramedByAForeignOneIsNotLocal) {
  auto foreign = open("foreign", m_site.origin() + "/framing");
  ASSERT_TRUE(foreign);
  ASSERT_TRUE(wait_for(*foreign, "window.framed !== undefined"))
      << run_script(*foreign, "return document.body.innerHTML;").value_or("no page");
  auto framed = run_script(*foreign, "return window.framed;");
  ASSERT_TRUE(framed) << framed.error();
  EXPECT_EQ(*framed, R"(400 "Command add not allowed by ACL")");
  EXPECT_EQ(m_calls["add"], 0);
}

// The theme variant the window asked the window manager for ("" for none).
std::string decoration_variant(GtkWebWindow& window) {
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  if (!gdk_window || !gdk_property_get(gdk_window, gdk_atom_intern("_GTK_THEME_VARIANT", FALSE), GDK_NONE, 0, 64,
                                       FALSE, &type, &format, &length, &data)) {
    return "";
  }
  std::string variant(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  g_free(data);
  return variant;
}

// How light the theme's background is for a widget, 0 (black) to 1 (white).
double background_lightness(GtkWidget* widget) {
  GdkRGBA colour{};
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &colour)) return -1;
  return (colour.red + colour.green + colour.blue) / 3;
}

TEST_F(GtkHostTest, TheDarkThemeBelongsToItsWindow) {
  WindowOptions options;
  options.label = "dark";
  options.dark_theme = true;
  auto dark = m_host->create_window(options);
  options.label = "light";
  options.dark_theme = false;
  auto light = m_host->create_window(options);
  ASSERT_TRUE(dark && light);
  auto& dark_window = static_cast<GtkWebWindow&>(**dark);
  auto& light_window = static_cast<GtkWebWindow&>(**light);
  ASSERT_TRUE(testing::pump_until(
      [&] {
        return gtk_widget_get_mapped(GTK_WIDGET(dark_window.gtk_window())) &&
               gtk_widget_get_mapped(GTK_WIDGET(light_window.gtk_window()));
      },
      10s));

  gboolean prefer_dark = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  EXPECT_FALSE(prefer_dark) << "the setting is the whole process's";
  EXPECT_EQ(decoration_variant(dark_window), "dark");
  EXPECT_EQ(decoration_variant(light_window), "");
  // A widget packed into the dark window later takes its style too.
  GtkWidget* later = gtk_label_new("later");
  gtk_box_pack_start(dark_window.vbox(), later, FALSE, FALSE, 0);
  EXPECT_LT(background_lightness(later), 0.5);
  EXPECT_LT(background_lightness(GTK_WIDGET(dark_window.vbox())), 0.5);
  EXPECT_GT(background_lightness(GTK_WIDGET(light_window.vbox())), 0.5);
}

// Ctrl+Q pressed through the X server (xdotool, by the XTEST extension) reaches the menu's
// handler; a disabled item's accelerator does nothing.
TEST_F(GtkHostTest, AMenuAcceleratorThroughTheXServerReachesTheHandler) {
  auto main = open("main", "/");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_for(*main, "document.getElementById('answer').textContent === '5'"));
  std::vector<std::string> chosen;
  const std::vector<MenuItem> menus = {
      {"", "_File", "", true, false,
       {{"new", "_New window", "Ctrl+N", false, false, {}}, {"", "", "", true, true, {}}, {"quit", "_Quit", "Ctrl+Q", true, false, {}}}},
      {"", "_Help", "", true, false, {{"about", "_About", "", true, false, {}}}}};
  ASSERT_TRUE(main->set_menu(menus, [&](std::string_view id) { chosen.emplace_back(id); }));
  gtk_window_present(main->gtk_window());
  ASSERT_TRUE(testing::pump_until([&] { return gtk_window_has_toplevel_focus(main->gtk_window()); }, 10s));
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main->gtk_window())));
  auto press = [&](const char* keys) {
    const std::string command = fmt::format("xdotool windowfocus {} key --clearmodifiers {}", xid, keys);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  press("ctrl+n");  // disabled
  press("ctrl+q");
  ASSERT_TRUE(testing::pump_until([&] { return !chosen.empty(); }, 10s)) << "Ctrl+Q never reached the handler";
  ASSERT_TRUE(main->set_menu_item_enabled("new", true));
  press("ctrl+n");
  ASSERT_TRUE(testing::pump_until([&] { return chosen.size() == 2; }, 10s));
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "new"}));
  EXPECT_EQ(main->set_menu_item_enabled("missing", true).error(), Error::menu_item_not_found);

  // The menu bar sits above the page: the screenshot shows both.
  ASSERT_TRUE(run_script(*main, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"));
  std::expected<testing::Image, std::string> shot = std::unexpected("not taken");
  ASSERT_TRUE(testing::pump_until(
      [&] {
        shot = capture(*main);
        return shot && shot->pixel(shot->width / 2, shot->height - 20) == 0x2060c0 && shot->pixel(4, 4) != 0x2060c0;
      },
      30s));
  ASSERT_TRUE(save_png(*shot, std::filesystem::path(OVX_TEST_ARTIFACTS_DIR) / "host_gtk_menu_bar.png"));
}

TEST_F(GtkHostTest, WindowRequestsFromAWorkerRunOnTheMainThread) {
  std::vector<std::string> loads;
  WindowOptions options;
  options.label = "main";
  options.url = "/";
  options.navigation_filter = [](std::string_view url) { return !url.starts_with("http://refused.invalid"); };
  options.page_load_hook = [&](Window&, std::string_view url, PageLoad event) {
    if (event == PageLoad::finished) loads.emplace_back(url);
  };
  auto created = m_host->create_window(options);
  ASSERT_TRUE(created);
  EXPECT_EQ(m_host->create_window(options).error(), Error::window_exists);
  auto main = std::static_pointer_cast<GtkWebWindow>(*created);
  ASSERT_TRUE(testing::pump_until([&] { return !loads.empty(); }, 60s));

  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_TRUE(main->set_title("From a worker"));
    EXPECT_TRUE(main->set_zoom(1.5));
    EXPECT_EQ(main->zoom(), 1.5);
    EXPECT_TRUE(main->navigate("http://refused.invalid/"));
    EXPECT_TRUE(main->navigate("/about"));
    done = true;
  });
  ASSERT_TRUE(testing::pump_until([&] { return done.load(); }, 30s));
  worker.join();
  ASSERT_TRUE(testing::pump_until([&] { return loads.size() == 2; }, 60s));
  EXPECT_EQ(loads.back(), "app://localhost/about");
  EXPECT_EQ(main->title(), "From a worker");
  EXPECT_STREQ(gtk_window_get_title(main->gtk_window()), "From a worker");

  // The version is the engine's own.
  const std::string version = *m_host->engine_version();
  EXPECT_EQ(version, fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                 webkit_get_micro_version()));
}

// The web processes this test process has started and that run now, by their command name.
std::set<std::string> web_processes() {
  std::set<std::string> pids;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name ends at the last parenthesis.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces") && ppid == self) {
      pids.insert(entry.path().filename().string());
    }
  }
  return pids;
}

// The processes of `now` that `before` did not have.
std::set<std::string> started_since(const std::set<std::string>& before, const std::set<std::string>& now) {
  std::set<std::string> started;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(started, started.end()));
  return started;
}

TEST_F(GtkHostTest, AHiddenWindowAsksForItsPageWhenFirstShownAndCanShareAWebProcess) {
  std::vector<std::string> finished;  // the windows whose page finished, in order
  auto make = [&](std::string label, bool visible, std::string web_process_of) {
    WindowOptions options;
    options.label = label;
    options.url = "/";
    options.visible = visible;
    options.web_process_of = std::move(web_process_of);
    options.page_load_hook = [&finished, label](Window&, std::string_view, PageLoad event) {
      if (event == PageLoad::finished) finished.push_back(label);
    };
    auto created = m_host->create_window(std::move(options));
    return created ? std::static_pointer_cast<GtkWebWindow>(*created) : nullptr;
  };
  const std::set<std::string> before = web_processes();
  auto shown = make("shown", true, "");
  auto later = make("later", false, "shown");
  auto never = make("never", false, "shown");
  ASSERT_TRUE(shown && later && never);
  EXPECT_FALSE(make("orphan", false, "no-such-window"));
  ASSERT_TRUE(testing::pump_until([&] { return finished.size() == 1; }, 60s));
  const std::set<std::string> first_page = started_since(before, web_processes());
  ASSERT_FALSE(first_page.empty());
  // The shown page has loaded; the hidden ones have asked for nothing.
  ASSERT_FALSE(testing::pump_until([&] { return finished.size() > 1; }, 500ms));
  EXPECT_EQ(webkit_web_view_get_uri(later->web_view()), nullptr);
  EXPECT_EQ(webkit_web_view_get_uri(never->web_view()), nullptr);
  // Shown, a window loads its page, in the web process of the window it names.
  ASSERT_TRUE(later->show());
  EXPECT_STREQ(webkit_web_view_get_uri(later->web_view()), "app://localhost/");
  ASSERT_TRUE(testing::pump_until([&] { return finished.size() == 2; }, 60s));
  EXPECT_EQ(finished, (std::vector<std::string>{"shown", "later"}));
  EXPECT_EQ(webkit_web_view_get_uri(never->web_view()), nullptr);
  EXPECT_EQ(started_since(before, web_processes()), first_page);

  // A window of a process of its own: a second one.
  auto alone = make("alone", true, "");
  ASSERT_TRUE(alone);
  ASSERT_TRUE(testing::pump_until([&] { return finished.size() == 3; }, 60s));
  const std::set<std::string> with_alone = started_since(before, web_processes());
  EXPECT_FALSE(std::includes(first_page.begin(), first_page.end(), with_alone.begin(), with_alone.end()));
}

// With a proxy in its configuration, a host's pages load through it: the loopback site, asked as
// a proxy, receives the request for a host that does not exist in its absolute form.
TEST_F(GtkHostTest, AWebProxyCarriesThePagesRequests) {
  AppConfig config;
  config.identifier = "com.example.host-gtk-proxy-test";
  config.package = {"host-gtk-proxy-test", "0.1.0", "us", "test", "hgp"};
  config.web_proxy_url = m_site.origin();
  auto proxied = GtkHost::create(std::move(config));
  ASSERT_TRUE(proxied);
  WindowOptions options;
  options.label = "proxied";
  options.url = "http://proxied.invalid/plain";
  auto created = (*proxied)->create_window(std::move(options));
  ASSERT_TRUE(created);
  auto window = std::static_pointer_cast<GtkWebWindow>(*created);
  ASSERT_TRUE(wait_for(*window, "document.body && document.body.textContent === 'foreign'"));
  const auto lines = ForeignSite::request_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GET http://proxied.invalid/plain HTTP/1.1"), lines.end());
  ASSERT_TRUE(window->close());
}

TEST_F(GtkHostTest, CloseRequestsAskTheListenerAndExitEndsTheRun) {
  // The set-up hook builds the window; a worker asks for the exit once the page has loaded.
  std::thread exiter;
  m_setup = [&](App& app) -> std::expected<void, std::string> {
    WindowOptions options;
    options.label = "main";
    options.page_load_hook = [&app, &exiter](Window& window, std::string_view, PageLoad event) {
      if (event != PageLoad::finished || exiter.joinable()) return;
      auto* gtk = static_cast<GtkWebWindow&>(window).gtk_window();
      gtk_window_close(gtk);  // what the title bar's close button does
      exiter = std::thread([&app] { app.exit(7); });
    };
    if (auto created = app.create_window(std::move(options)); !created) return std::unexpected("no window");
    return {};
  };
  m_keep_open = true;
  m_host->manage(std::make_shared<RunState>());
  auto code = m_host->run();
  exiter.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(m_close_requests, 1);
  // The exit listener ran once, after the windows closed and before the states went.
  EXPECT_EQ(m_exits, (std::vector<ExitSeen>{{false, 0, true}}));
  // The run closed its windows on the way out.
  EXPECT_TRUE(m_host->window_labels().empty());

  // Without a listener's veto the window goes.
  m_keep_open = false;
  auto other = open("other", "/");
  ASSERT_TRUE(other);
  gtk_window_close(other->gtk_window());
  ASSERT_TRUE(testing::pump_until([&] { return m_host->get_window("other") == nullptr; }, 10s));
  EXPECT_EQ(m_close_requests, 2);
  EXPECT_EQ(other->url().error(), Error::window_closed);
  EXPECT_EQ(other->show().error(), Error::window_closed);
}

TEST_F(GtkHostTest, CallsAfterTheRunEndedAnswerAtOnce) {
  std::shared_ptr<GtkWebWindow> main;
  m_setup = [&](App& app) -> std::expected<void, std::string> {
    WindowOptions options;
    options.label = "main";
    auto created = app.create_window(std::move(options));
    if (!created) return std::unexpected("no window");
    main = std::static_pointer_cast<GtkWebWindow>(*created);
    app.post([&app] { app.exit(0); });  // the loop runs, then ends
    return {};
  };
  ASSERT_TRUE(m_host->run());

  // From a plain thread and from a runtime task: nothing is left to run the work, so nothing may
  // wait for it. The thread is detached, so a call that hangs fails the test instead of hanging it.
  struct Answers {
    std::expected<void, Error> title;
    std::expected<int, Error> blocked;
    std::expected<int, Error> awaited;
  };
  auto answers = std::make_shared<std::promise<Answers>>();
  auto answered = answers->get_future();
  std::thread([host = m_host, main, answers] {
    Answers a;
    a.title = main->set_title("too late");
    a.blocked = host->block_on_main([] { return 1; });
    runtime::Runtime runtime({.workers = 1});
    auto task = [](App& app) -> runtime::Task<std::expected<int, Error>> {
      co_return co_await app.run_on_main([] { return 2; });
    };
    a.awaited = runtime.block_on(task(*host));
    answers->set_value(a);
  }).detach();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << "a call after the run waited for the main thread";
  Answers a = answered.get();
  EXPECT_EQ(a.title.error(), Error::host_stopped);
  EXPECT_EQ(a.blocked.error(), Error::host_stopped);
  EXPECT_EQ(a.awaited.error(), Error::host_stopped);
  // The main thread itself still works inline.
  EXPECT_EQ(m_host->block_on_main([] { return 3; }), 3);
}

}  // namespace
}  // namespace ovx::host::gtk
