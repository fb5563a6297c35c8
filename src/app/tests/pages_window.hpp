// The embedded pages in real windows of the desktop host under a private X server, answered by the
// application's own dispatcher. Commands whose bodies the dispatcher does not serve yet get fixed
// answers from the test. Input goes through the X server as a user's would (xdotool, by the XTEST
// extension): a click lands where the element is drawn, keys go to what has the focus.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/config/aggregate_config.hpp"

namespace zarn::app::window_testing {

namespace control = ovx::host::gtk::testing;
using ovx::host::Json;

class PagesWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();

  // The host with the dispatcher and the embedded pages; `fixed` answers the named commands first.
  // `adjust` may change the dispatcher's services and the host's configuration before they are used.
  void start(config::AggregateConfig config, std::map<std::string, Json> fixed,
             const std::function<void(commands::Services&, ovx::host::AppConfig&)>& adjust = nullptr);
  // The same with the dispatcher's services given; `answer_first` may answer a call (and says so)
  // before the dispatcher sees it.
  void start(config::AggregateConfig config, commands::Services services, ovx::host::CommandHandler answer_first,
             const std::function<void(commands::Services&, ovx::host::AppConfig&)>& adjust = nullptr);

  // A window at `path`, once the script expression `ready` holds; fails the test with the page's
  // text otherwise.
  std::shared_ptr<ovx::host::gtk::GtkWebWindow> open(const std::string& label, const std::string& path, bool dark,
                                                     std::string_view ready, int width = 1024, int height = 720);

  // Saves what the window shows as test-artifacts/<name>.png once `painted` holds for it.
  void screenshot(ovx::host::gtk::GtkWebWindow& window, const std::string& name,
                  const std::function<bool(const control::Image&)>& painted);
  // The same, once the element that the script expression `element` names shows its own computed
  // background colour just inside its top left corner (or the window's top, when it is scrolled
  // past): the page is painted, not blank.
  void screenshot_of(ovx::host::gtk::GtkWebWindow& window, const std::string& name, std::string_view element);

  std::shared_ptr<commands::Dispatcher> m_dispatcher;
  std::shared_ptr<ovx::host::gtk::GtkHost> m_host;
};

// Clicks the middle of the element that the script expression `element` names, after scrolling it
// into view; the pointer moves there first, so the window also gets the keyboard focus.
void click(ovx::host::gtk::GtkWebWindow& window, std::string_view element);
// Types `text` (letters, digits and URL punctuation) into what has the focus.
void type_text(ovx::host::gtk::GtkWebWindow& window, std::string_view text);
// Selects the whole text of the focused field (ctrl+a) and types `text` over it.
void replace_text(ovx::host::gtk::GtkWebWindow& window, std::string_view text);
// Presses keys by their X names ("Tab", "ctrl+a", "space").
void press(ovx::host::gtk::GtkWebWindow& window, std::string_view keys);

// The page's text, for a failure message.
std::string page_text(ovx::host::gtk::GtkWebWindow& window);

}  // namespace zarn::app::window_testing
