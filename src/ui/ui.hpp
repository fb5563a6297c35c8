// What the user sees around the web pages: the main window and its navigation filter, the title,
// tray and menu items that follow the connection state, the tray icon and its menu, the
// application menu and the one handler of their clicks, and the quit and sign-out confirmations.
//
// Threads: window set-up, the hooks, menu and tray events and the dialogs run on the main thread.
// `update_ui_for_connection_state` and `refresh_ui_after_locale_change` may be called from any
// thread: off the main thread they queue their work there, in call order, and return at once.
// Desktop work (tray, dialogs) is main-thread only, as the host's `Desktop` is.
//
// Errors: set-up failures are returned as texts for the start-up to report; later failures are
// logged (target zarn::ui, or the logging module's reporters with their contexts). A window, tray
// title, tooltip or icon that cannot be changed where the user must see the state stops the
// process.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/profiles/error.hpp"
#include "src/ui/error.hpp"

namespace zarn::ui {

inline constexpr std::string_view target = "zarn::ui";
inline constexpr std::string_view main_label = "main";
// The value of %{long_name} in titles.
inline constexpr std::string_view long_name = "OVX Keldrane Zadud monitor";
// The dialogs' window title and the value of %{short_name}.
inline constexpr std::string_view short_name = "Keldrane Zadud monitor";
// The main window's title until the connection state is first shown.
inline constexpr std::string_view initial_title = "OVX Keldrane Zadud monitor - Disconnected";

// What the handlers need of the rest of the application, injected so that tests see it.
struct Services {
  // Home directory, login cache and profile files are found through it.
  const ovx::base::Environment* environment = &ovx::base::process_environment();
  // Ends or restarts the application after telemetry is flushed. Default: utils::exit_app and
  // utils::restart_app on the runtime's blocking pool, so the main loop goes on meanwhile.
  std::function<void(const ovx::host::AppHandle& app, int code)> exit_app;
  std::function<void(const ovx::host::AppHandle& app)> restart_app;
  // Ends the profile's console sign-in session: whether a login cache file was removed, or the
  // error. Default: profiles::clear_console_login_session.
  std::function<std::expected<bool, profiles::Error>(const ovx::base::Environment& env, std::string_view profile)>
      clear_console_login_session;
  // Starts job-bundle submission for "submit-job-bundle" without waiting for it. Default:
  // start_job_bundle_submission (job_bundle.hpp); none logs that it is unavailable.
  std::function<void(const ovx::host::AppHandle& app)> submit_job_bundle;
};
Services default_services();

// --- Main window.

// Styles the labels of the window's menu bar (the GTK layer gives it); an error is logged as
// "Unable to configure Linux menu text color: {}".
using MenuBarStyler = std::function<std::expected<void, Error>(ovx::host::Window& window)>;

// Window "main" as it is created: the start page at "/?lng=" + locale, the fixed title, sizes,
// colours, the navigation filter and the page-load hook.
ovx::host::WindowOptions main_window_options(std::string_view locale);

// Builds the application menu, window "main", puts the menu on it with `listener` as the menu-event
// listener and styles the menu bar. Error: the first failure of the menu or the window.
[[nodiscard]] std::expected<void, Error> setup_main_window(ovx::host::App& app, std::string_view locale,
                                                           ovx::host::MenuHandler listener, const MenuBarStyler& style);

// The main window's navigation filter: the embedded interface and localhost, or a trusted URL.
bool allow_navigation(std::string_view url);
// Re-applies the window's zoom step after a finished load.
void on_main_page_load(ovx::host::Window& window, std::string_view url, ovx::host::PageLoad event);
// The close-request listener of every window: "main" is minimised, any other hidden, none closed.
void handle_window_event(ovx::host::Window& window, ovx::host::CloseRequest& request);
// Unminimises, shows and focuses window "main"; nothing when there is none.
void show_main_window(ovx::host::App& app);

// The application menu ("linux" layout) with its texts in the current locale. Error: an
// accelerator the framework cannot read (invalid_accelerator).
[[nodiscard]] std::expected<std::vector<ovx::host::MenuItem>, Error> build_app_menu();

// --- Connection state.

void update_ui_for_connection_state(const ovx::host::AppHandle& app, const config::AggregateConfig& config,
                                    const Services& services);
void refresh_ui_after_locale_change(const ovx::host::AppHandle& app, const config::AggregateConfig& config,
                                    const Services& services);
// Whether the profile in use is signed in through a console sign-in session this application
// made (connected, a login session, the managed mark). Read errors are logged and answer false.
bool can_sign_out(const config::AggregateConfig& config, const ovx::base::Environment& env);
// Enables or disables the item with that id in the menu of window "main"; an item it lacks, or a
// missing window, changes nothing.
void set_menu_item_enabled(ovx::host::App& app, std::string_view id, bool enabled);

// --- Tray.

// The tray menu's sign-out item of the menu built last, for enabling it later: items of the
// host's trays are addressed by the tray's id and their own.
struct TrayItemHandle {
  std::string tray_id;
  std::string item_id;
};
struct TraySignOutItem {
  std::mutex mutex;
  std::optional<TrayItemHandle> item;
};

// Registers `TraySignOutItem` and builds tray "main" (not-connected icon, the tooltip of
// "disconnected.value", the tray menu whose clicks go to `listener`). Error: the menu, the icon or
// the tray could not be built.
[[nodiscard]] std::expected<void, Error> create_tray(ovx::host::App& app, ovx::host::MenuHandler listener);
// Show/Hide, Switch Profile, Sign Out (disabled), a separator and Quit, texted in the current
// locale; puts the new sign-out item into `TraySignOutItem` when registered.
[[nodiscard]] std::expected<std::vector<ovx::host::MenuItem>, Error> build_tray_menu(ovx::host::App& app);
// A left double click brings window "main" back; anything else is ignored.
void handle_tray_icon_event(ovx::host::App& app, const ovx::host::TrayEvent& event);

// --- Menu and tray clicks.

void handle_menu_event(const ovx::host::AppHandle& app, std::string_view id, const Services& services);
// The listener to give `setup_main_window` and `create_tray`; it holds the application weakly.
ovx::host::MenuHandler menu_event_listener(std::weak_ptr<ovx::host::App> app, Services services);
void toggle_main_window_minimized(ovx::host::App& app);
// Saves `autoLoginToRecentProfile` false and restarts.
void switch_profile_from_menu(const ovx::host::AppHandle& app, const Services& services);
[[nodiscard]] std::expected<void, ovx::host::Error> open_network_settings_window(ovx::host::App& app);

// --- Confirmations.

struct MainWindowVisibility {
  bool visible = false;
  bool minimized = false;
};
// None when there is no window "main" or its state cannot be read (logged).
std::optional<MainWindowVisibility> main_window_visibility_state(ovx::host::App& app);
void restore_main_window_state(bool visible, bool minimized, ovx::host::App& app);

void confirm_quit(const ovx::host::AppHandle& app, const Services& services);
void confirm_sign_out(const ovx::host::AppHandle& app, const Services& services);

struct MessageDialogRequest {
  std::string title, message;
  std::optional<std::string> confirm_label;  // none: a failure report with one OK button
  std::string cancel_label;
};
// Shows the dialog modal to window "main" and tells `answer` once whether the confirming button was
// chosen; without window "main" it logs and answers false at once.
void present_message_dialog(ovx::host::App& app, const MessageDialogRequest& request,
                            std::function<void(bool confirmed)> answer);

struct SignOutRequest {
  ovx::host::AppHandle app;
  std::string profile_name;
  std::optional<MainWindowVisibility> visibility;
};
void sign_out_profile(const SignOutRequest& request, bool confirmed, const Services& services);

}  // namespace zarn::ui
