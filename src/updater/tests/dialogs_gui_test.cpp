// The three update dialogs as real GTK message dialogs under a private X server: each is shown
// from a thread of its own (as the check and the install task do), captured to a PNG in the test
// artifacts, and answered through the host's test hook.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/localization/localization.hpp"
#include "src/updater/dialogs.hpp"

namespace zarn::updater {
namespace {

using namespace std::chrono_literals;
namespace gtk = ovx::host::gtk;

// The message dialog that is open now, if any.
GtkWidget* open_message_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

class UpdateDialogsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk::testing::prepare_engine_environment(); }
  void SetUp() override {
    ovx::host::AppConfig config;
    config.identifier = "com.example.updater-dialogs";
    config.product_name = "updater-dialogs";
    auto host = gtk::GtkHost::create(std::move(config));
    ASSERT_TRUE(host) << display_text(host.error());
    m_host = *host;
    ovx::host::WindowOptions options;
    options.label = "main";
    options.width = 640;
    options.height = 400;
    ASSERT_TRUE(m_host->create_window(options));
    localization::set_current_locale("en");
  }

  // Runs `show` on a thread of its own, captures the dialog it opens and clicks `button`.
  template <class F>
  gtk::testing::MessageDialogSeen shown(F show, const char* button, const char* png) {
    std::atomic<bool> done{false};
    std::thread asker([&] {
      show();
      done = true;
    });
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(gtk::testing::pump_until([&] { return (dialog = open_message_dialog()) != nullptr; }, 10s));
    if (dialog) {
      // Let it paint before the capture.
      gtk::testing::pump_until([] { return false; }, 300ms);
      auto shot = gtk::testing::capture(dialog);
      EXPECT_TRUE(shot) << shot.error();
      if (shot) {
        std::filesystem::create_directories(OVX_TEST_ARTIFACTS_DIR);
        EXPECT_TRUE(gtk::testing::save_png(*shot, std::filesystem::path(OVX_TEST_ARTIFACTS_DIR) / png));
      }
    }
    auto seen = gtk::testing::answer_message_dialog(button);
    EXPECT_TRUE(seen) << seen.error();
    EXPECT_TRUE(gtk::testing::pump_until([&] { return done.load(); }, 10s));
    asker.join();
    return seen ? *seen : gtk::testing::MessageDialogSeen{};
  }

  std::shared_ptr<gtk::GtkHost> m_host;
};

TEST_F(UpdateDialogsGui, TheThreeDialogsWithTheirTexts) {
  bool yes = false;
  auto offer = shown([&] { yes = prompt_update_available(*m_host, "1.3.1", "1.4.0"); }, "Yes",
                     "updater_update_available.png");
  EXPECT_TRUE(yes);
  EXPECT_EQ(offer.title, "A new version of Keldrane Zadud monitor is available!");
  EXPECT_TRUE(offer.text.starts_with("Keldrane Zadud monitor 1.4.0 is now available. You have Keldrane Zadud "
                                     "monitor 1.3.1 installed."));
  EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Remind me later", "Yes"}));

  auto failed = shown([&] { show_update_failed_dialog(*m_host, "1.4.0"); }, "_OK", "updater_update_failed.png");
  EXPECT_EQ(failed.title, "Update failed");
  EXPECT_EQ(failed.text,
            "Keldrane Zadud monitor couldn't install version 1.4.0. The update will be offered again the next time you "
            "sign in.");

  bool restart = true;
  auto ready = shown(
      [&] {
        restart = prompt_restart_after_update(
            *m_host, localization::lookup_translation("en", "updater.installation-successful"));
      },
      "Remind me later", "updater_restart.png");
  EXPECT_FALSE(restart);
  EXPECT_EQ(ready.title, "Ready to restart");
  EXPECT_EQ(ready.buttons, (std::vector<std::string>{"Remind me later", "Restart now"}));
}

}  // namespace
}  // namespace zarn::updater
