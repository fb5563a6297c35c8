/*
 * Runs the embedded pages in real GTK web windows and drives them for tests. A start() call builds
 * the dispatcher and the host around each other and stores both in the fixture; open() needs that
 * host, so it comes second, and the free functions then act on the window it returns. Scripts read
 * positions and field values out of the page, while clicks and keys go through the xdotool program
 * to the X server. Clicking and typing wait until the page has registered the input, but press()
 * does not. Fatal assertions here leave only the helper, so a caller runs on after one.
 */
#include "pages_window.hpp"

#include <gdk/gdkx.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "src/commands/local_credentials.hpp"
#include "src/commands/portal_launch.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/signin/attempts.hpp"
#include "src/utils/app_runtime.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/content_security_policy.hpp"

namespace zarn::app::window_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovx::host::gtk::GtkWebWindow;

// GoogleTest runs this once, ahead of the suite's first test, so the environment is prepared
// before start() creates a host.
void PagesWindowTest::SetUpTestSuite() {
  ovx::host::gtk::testing::prepare_engine_environment();
}

void PagesWindowTest::start(config::AggregateConfig config, std::map<std::string, Json> fixed,
                            const std::function<void(commands::Services&, ovx::host::AppConfig&)>& adjust) {
  // As in the product, whose GTK host hands the settings' proxy to its web views.
  commands::Services services = commands::default_services();
  services.webview_proxy_supported = true;
  // The handler outlives this call, so it owns the map of answers instead of referring to the
  // parameter.
  start(
      std::move(config), std::move(services),
      [fixed = std::move(fixed)](ovx::host::Invocation& call, ovx::host::Responder& responder) {
        auto answer = fixed.find(call.command);
        // False passes the call on to the dispatcher: with only "reset_ui" in the map, any other
        // command takes this path.
        if (answer == fixed.end()) return false;
        responder.resolve(answer->second);
        return true;
      },
      adjust);
}

void PagesWindowTest::start(config::AggregateConfig config, commands::Services services, ovx::host::CommandHandler answer_first,
                            const std::function<void(commands::Services&, ovx::host::AppConfig&)>& adjust) {
  ovx::host::AppConfig app;
  app.identifier = "com.example.pages-window-test";
  app.product_name = "pages-window-test";
  app.package = {"pages-window-test", "0.1.0", "us", "test", "pwt"};
  app.assets = webui::asset_lookup(webui::embedded_asset_table());
  app.content_security_policy =
      webui::policy_header(webui::local_page_policy(), webui::embedded_asset_table().script_hashes);
  // Both objects are still whole here; the services are moved into the dispatcher next and the
  // configuration into the host later. A command handler set by the callback would be replaced
  // below.
  if (adjust) adjust(services, app);
  m_dispatcher = std::make_shared<commands::Dispatcher>(utils::app_runtime(), std::move(services));
  app.command_handler = [answer_first = std::move(answer_first), dispatch = m_dispatcher->handler()](
                            ovx::host::Invocation& call, ovx::host::Responder& responder) {
    // The short circuit keeps a call from being answered twice, provided the first handler returns
    // true whenever it has responded.
    return answer_first(call, responder) || dispatch(call, responder);
  };
  auto host = ovx::host::gtk::GtkHost::create(std::move(app));
  ASSERT_TRUE(host) << ovx::host::display_text(host.error());
  m_host = *host;
  // The host's configuration needs the dispatcher's handler before the host exists, so the
  // dispatcher learns of its host only now.
  m_dispatcher->attach(m_host);
  // State is registered before open() makes a window, because a page can issue commands as soon as
  // it loads.
  m_host->manage(std::make_shared<commands::ConfigState>(std::move(config)));
  // As the product's window start registers them.
  m_host->manage(std::make_shared<commands::KCMCredentials>());
  m_host->manage(std::make_shared<commands::ActiveConsoleLogins>());
}

std::shared_ptr<GtkWebWindow> PagesWindowTest::open(const std::string& label, const std::string& path, bool dark,
                                                    std::string_view ready, int width, int height) {
  ovx::host::WindowOptions options;
  options.label = label;
  options.url = "about:blank";
  options.width = width;
  options.height = height;
  options.dark_theme = dark;
  auto created = m_host->create_window(std::move(options));
  EXPECT_TRUE(created);
  // Failures are recorded without aborting, as this function returns a value; callers must check
  // for null, which also stands for a page that never became ready.
  if (!created) return nullptr;
  auto window = std::static_pointer_cast<GtkWebWindow>(*created);
  EXPECT_TRUE(window->navigate(path));
  auto shown = control::wait_for(*window, ready);
  EXPECT_TRUE(shown) << page_text(*window);
  return shown ? window : nullptr;
}

void PagesWindowTest::screenshot(GtkWebWindow& window, const std::string& name,
                                 const std::function<bool(const control::Image&)>& painted) {
  // The inner callback runs one frame after the outer one, so a frame has passed since the page's
  // last change before the first capture.
  ASSERT_TRUE(control::run_script(window, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"));
  // Starts as an error so that the assertion after the loop has a text to print.
  std::expected<control::Image, std::string> shot = std::unexpected("not taken");
  const bool shown = control::pump_until(
      [&] {
        shot = control::capture(window);
        return shot && painted(*shot);
      },
      30s);
  // The last capture is saved even when it never satisfied the predicate; the expectation at the
  // end then fails with the picture on disk.
  ASSERT_TRUE(shot) << shot.error();
  const fs::path dir = OVX_TEST_ARTIFACTS_DIR;
  fs::create_directories(dir);
  ASSERT_TRUE(control::save_png(*shot, dir / (name + ".png")));
  EXPECT_TRUE(shown) << name << ": the window never showed the page's theme";
}

namespace {

// Where the web view's top left corner sits in its toplevel window.
std::pair<int, int> view_origin(GtkWebWindow& window) {
  // Page coordinates count from the web view's corner, xdotool's from the window's. With the view
  // at (0, 40), a page point (500, 300) is (500, 340) in the window.
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(window.web_view()), GTK_WIDGET(window.gtk_window()), 0, 0, &x, &y);
  return {x, y};
}

unsigned long xid(GtkWebWindow& window) {
  // The widget must be realized and GDK must run on X11, otherwise there is no X window to name.
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())));
}

void xdotool(const std::string& arguments) {
  // The command goes through a shell, so callers must pass arguments that need no further quoting.
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

void PagesWindowTest::screenshot_of(GtkWebWindow& window, const std::string& name, std::string_view element) {
  // The colour is packed as red, green, blue: rgb(29, 111, 66) becomes 0x1d6f42. The element needs
  // an opaque background of its own, since a transparent one reads as 0, which is black.
  auto probe = control::run_script(window, fmt::format(R"(
      const e = {};
      const r = e.getBoundingClientRect();
      const [red, green, blue] = getComputedStyle(e).backgroundColor.match(/\d+/g).map(Number);
      return {{x: Math.round(r.left) + 8, y: Math.round(Math.max(r.top, 0)) + 12,
               colour: (red << 16) | (green << 8) | blue}};)",
                                                       element));
  ASSERT_TRUE(probe) << probe.error();
  const auto [left, top] = view_origin(window);
  const int x = left + probe->at("x").as_integer<int>().value_or(0), y = top + probe->at("y").as_integer<int>().value_or(0);
  const auto colour = probe->at("colour").as_integer<std::uint32_t>().value_or(0);
  screenshot(window, name, [&](const control::Image& shot) { return shot.pixel(x, y) == colour; });
}

void click(GtkWebWindow& window, std::string_view element) {
  // The listener is installed before the click and in the capture phase, so a child that stops the
  // event from bubbling cannot hide it. The position is measured only after scrolling and two
  // frames, when the element is where it will be hit.
  auto at = control::run_script(window, fmt::format(R"(
      const e = {};
      window.__clicked = false;
      e.addEventListener('click', () => {{ window.__clicked = true; }}, {{once: true, capture: true}});
      e.scrollIntoView({{block: 'center', inline: 'center'}});
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = e.getBoundingClientRect();
      return {{x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}};)",
                                                    element));
  ASSERT_TRUE(at) << element << ": " << at.error();
  gtk_window_present(window.gtk_window());
  ASSERT_TRUE(control::pump_until([&] { return gtk_window_has_toplevel_focus(window.gtk_window()) == TRUE; }, 10s));
  const auto [left, top] = view_origin(window);
  // With --sync the button is pressed only after the pointer has arrived.
  xdotool(fmt::format("mousemove --sync --window {} {} {} click 1", xid(window), left + at->at("x").as_integer<int>().value_or(0),
                      top + at->at("y").as_integer<int>().value_or(0)));
  // The engine queues pointer and key events apart: a key pressed next must find the click done.
  ASSERT_TRUE(control::wait_for(window, "window.__clicked", 10s)) << element << " got no click";
}

void type_text(GtkWebWindow& window, std::string_view text) {
  // A run of unshifted keys at a time, each once the page has taken the one before: keys sent
  // right behind a shifted one can be lost on the way to the engine.
  constexpr std::string_view shifted = ":_@";
  while (!text.empty()) {
    const size_t shift = text.find_first_of(shifted);
    const std::string_view run = text.substr(0, shift == 0 ? 1 : shift);
    text.remove_prefix(run.size());
    for (char c : run) {
      // None of the accepted characters can end the single quotes that surround the run in the
      // shell command.
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string_view(":/.-_@").find(c) != std::string_view::npos)
          << "no quoting for " << c;
    }
    // What the field holds once the keys replaced the selection (or landed at the caret).
    auto expected = control::run_script(window, fmt::format(R"(
        const e = document.activeElement, value = e.value ?? '';
        const start = e.selectionStart ?? value.length, end = e.selectionEnd ?? value.length;
        return value.slice(0, start) + {} + value.slice(end);)",
                                                            Json(std::string(run)).dump()));
    ASSERT_TRUE(expected) << expected.error();
    // The expected value had to be read first, because typing destroys the selection it depends
    // on. A field holding "http" with the caret at its end and the run ":" gives "http:".
    xdotool(fmt::format("windowfocus {} type '{}'", xid(window), run));
    ASSERT_TRUE(control::wait_for(window, fmt::format("(document.activeElement.value ?? '') === {}", expected->dump()), 10s))
        << "the keys " << run << " did not arrive";
  }
}

void replace_text(GtkWebWindow& window, std::string_view text) {
  press(window, "ctrl+a");
  // Without this wait type_text() could read the old caret and expect the new text beside the old.
  // An empty field passes at once; an empty replacement types nothing and leaves the old text
  // selected.
  ASSERT_TRUE(control::wait_for(window, R"(
      document.activeElement.selectionStart === 0 &&
      document.activeElement.selectionEnd === document.activeElement.value.length)",
                                10s))
      << "ctrl+a selected nothing";
  type_text(window, text);
}

void press(GtkWebWindow& window, std::string_view keys) {
  // Returns when xdotool exits, so a caller must itself wait for the keys' effect.
  xdotool(fmt::format("windowfocus {} key --clearmodifiers {}", xid(window), keys));
}

std::string page_text(GtkWebWindow& window) {
  // A failed script yields "no page" and a result that is no string yields an empty text, so this
  // can be used inside a failure message.
  return std::string(control::run_script(window, "return document.body.innerText;").value_or(Json("no page")).as_string().value_or(""));
}

}  // namespace zarn::app::window_testing
