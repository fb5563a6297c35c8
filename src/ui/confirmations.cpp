/*
 * Asks before quitting and before ending a profile's Console sign-in session, and puts the main
 * window back as it was when the user declines. Both flows read the window's state first, then
 * show the window, then pass the saved state to the dialog's callback. The callbacks hold copies
 * of the app handle and the services, since the answer can come after the asking function has
 * returned. Without a main window the two differ: quitting goes ahead unasked, while a sign-out
 * counts as declined.
 */
#include <fmt/format.h>

#include "platform/base/log.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/localization/localization.hpp"
#include "src/logging/logging.hpp"
#include "src/ui/ui.hpp"

namespace zarn::ui {
namespace {

// Gives "Ok(true)" or "Err(...)" for the log, so that one line can show which of two queries
// failed. T has to be formattable by fmt.
template <class T>
std::string debug_answer(const std::expected<T, ovx::host::Error>& answer) {
  if (answer) return fmt::format("Ok({})", *answer);
  return fmt::format("Err({})", ovx::host::display_text(answer.error()));
}

// Fills in what the dialogs here share and leaves kind, buttons and labels to the caller. The main
// window is the parent, so callers check that it exists beforehand.
ovx::host::MessageDialogRequest dialog(std::string text, std::string secondary) {
  ovx::host::MessageDialogRequest request;
  request.title = std::string(short_name);
  request.text = std::move(text);
  request.message = std::move(secondary);
  request.parent = std::string(main_label);
  return request;
}

// An empty value means the earlier state is unknown; the window then stays as it is instead of
// being put into a guessed state.
void restore_if_known(ovx::host::App& app, const std::optional<MainWindowVisibility>& visibility) {
  if (visibility) restore_main_window_state(visibility->visible, visibility->minimized, app);
}

}  // namespace

// Answers only when both queries succeed. A missing window also gives nullopt, but without a log
// entry.
std::optional<MainWindowVisibility> main_window_visibility_state(ovx::host::App& app) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return std::nullopt;
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  if (visible && minimized) return MainWindowVisibility{*visible, *minimized};
  OVX_LOG_ERROR(target,
                "Unable to read the main window's state, so a declined quit will leave it as it is: visible {}, "
                "minimized {}",
                debug_answer(visible), debug_answer(minimized));
  return std::nullopt;
}

// Undoes the showing of the window. Minimized is tested first, so a window that was both hidden
// and minimized is only minimized again, and one that was plainly visible needs nothing.
void restore_main_window_state(bool visible, bool minimized, ovx::host::App& app) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return;
  if (minimized) {
    (void)logging::log_error(window->minimize(), "Error while re-minimizing the main window");
  } else if (!visible) {
    (void)logging::log_error(window->hide(), "Error while re-hiding the main window");
  }
}

void confirm_quit(const ovx::host::AppHandle& app, const Services& services) {
  // Has to come before show_main_window, which would otherwise be what gets recorded.
  std::optional<MainWindowVisibility> visibility = main_window_visibility_state(*app);
  show_main_window(*app);
  if (!app->get_window(main_label)) {
    OVX_LOG_ERROR(target, "Quitting without the confirmation because the main window is unavailable");
    services.exit_app(app, 0);
    return;
  }
  ovx::host::MessageDialogRequest request =
      dialog(localization::translate("quit.title", {}), localization::translate("quit.message", {{"short_name", short_name}}));
  request.kind = ovx::host::MessageKind::info;
  request.buttons = ovx::host::MessageButtons::yes_no;
  // Fixed English texts, like the dialog's own buttons elsewhere on the desktop.
  request.ok_label = "Yes";
  request.cancel_label = "No";
  app->desktop().message_dialog(std::move(request), [app, visibility, services](bool confirmed) {
    if (confirmed) {
      services.exit_app(app, 0);
    } else {
      restore_if_known(*app, visibility);
    }
  });
}

// The answer is called with false, before this function returns, when there is no main window.
// Callers must therefore be ready for their callback to run during the call as well as later.
void present_message_dialog(ovx::host::App& app, const MessageDialogRequest& request,
                            std::function<void(bool confirmed)> answer) {
  if (!app.get_window(main_label)) {
    OVX_LOG_ERROR(target, "Not showing {:?} because the main window is unavailable", request.title);
    answer(false);
    return;
  }
  ovx::host::MessageDialogRequest shown = dialog(request.title, request.message);
  // The confirm label decides the form: with one it is a yes/no question, without one an error
  // message with a single OK button.
  if (request.confirm_label) {
    shown.kind = ovx::host::MessageKind::question;
    shown.buttons = ovx::host::MessageButtons::yes_no;
    shown.ok_label = *request.confirm_label;
    shown.cancel_label = request.cancel_label;
  } else {
    shown.kind = ovx::host::MessageKind::error;
    shown.buttons = ovx::host::MessageButtons::ok;
  }
  app.desktop().message_dialog(std::move(shown), std::move(answer));
}

void confirm_sign_out(const ovx::host::AppHandle& app, const Services& services) {
  std::string profile;
  bool eligible = false;
  if (auto state = app->state<commands::ConfigState>()) {
    // The lock ends with this block, before the window or the dialog is touched. The profile name
    // is copied out so that question and sign-out refer to the same profile even if the
    // configuration changes meanwhile.
    std::shared_lock lock(state->mutex);
    profile = state->value.runtime.profile_name;
    eligible = can_sign_out(state->value, *services.environment);
  }
  // Eligibility is worked out again here, whatever the menu item showed. Missing configuration
  // state leaves it false too.
  if (!eligible) {
    OVX_LOG_INFO(target, "Ignoring Sign Out: profile {:?} has no Console sign-in session of ours", profile);
    return;
  }
  std::optional<MainWindowVisibility> visibility = main_window_visibility_state(*app);
  show_main_window(*app);
  using localization::translate;
  MessageDialogRequest request{
      .title = translate("sign-out.title", {{"profile_name", profile}}),
      .message = translate("sign-out.message", {{"profile_name", profile}, {"short_name", short_name}}),
      .confirm_label = translate("sign-out.confirm", {}),
      .cancel_label = translate("sign-out.cancel", {}),
  };
  SignOutRequest answer_to{app, profile, visibility};
  present_message_dialog(*app, request, [answer_to = std::move(answer_to), services](bool confirmed) {
    sign_out_profile(answer_to, confirmed, services);
  });
}

void sign_out_profile(const SignOutRequest& request, bool confirmed, const Services& services) {
  ovx::host::App& app = *request.app;
  if (!confirmed) {
    restore_if_known(app, request.visibility);
    return;
  }
  auto cleared = services.clear_console_login_session(*services.environment, request.profile_name);
  // Success carries a flag. When it is false nothing is logged as ended, but the switch of profile
  // still follows.
  if (cleared) {
    if (*cleared) OVX_LOG_INFO(target, "Ended the Console sign-in session for profile {}", request.profile_name);
    switch_profile_from_menu(request.app, services);
    return;
  }
  const std::string error = profiles::display_text(cleared.error());
  OVX_LOG_ERROR(target, "Unable to end the Console sign-in session for profile {}: {}", request.profile_name, error);
  using localization::translate;
  // No confirm label is set, so this appears as an error message. Its callback ignores the answer
  // and restores the window either way.
  MessageDialogRequest failure;
  failure.title = translate("sign-out.failed-title", {{"profile_name", request.profile_name}});
  failure.message = translate("sign-out.failed-message", {{"profile_name", request.profile_name}, {"error", error}});
  present_message_dialog(app, failure, [app = request.app, visibility = request.visibility](bool) {
    restore_if_known(*app, visibility);
  });
}

}  // namespace zarn::ui
