#include "src/commands/job_submission.hpp"

#include <future>
#include <memory>

#include "platform/runtime/process.hpp"
#include "src/commands/pyside_installer.hpp"
#include "src/localization/localization.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::commands {

namespace {

// Shows an error dialog and waits until the user dismisses it.
void show_error_dialog(ovx::host::App& app, std::string message) {
  ovx::host::MessageDialogRequest request;
  request.title = "Error";
  request.text = std::move(message);
  request.kind = ovx::host::MessageKind::error;
  request.buttons = ovx::host::MessageButtons::ok;
  auto answer = std::make_shared<std::promise<void>>();
  std::future<void> dismissed = answer->get_future();
  auto shown = app.block_on_main([&app, &request, answer] {
    app.desktop().message_dialog(std::move(request), [answer](bool) { answer->set_value(); });
  });
  if (shown) dismissed.wait();
}

std::string replace_all(std::string text, std::string_view mark, std::string_view value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace

std::expected<void, std::string> submit_job_bundle(const ovx::host::AppHandle& app, const ovx::base::Environment& env) {
  namespace installer = pyside_installer;
  auto dir = installer::bundled_client_install_dir(*app);
  if (!dir) return std::unexpected(std::move(dir.error().text));
  if (!app->get_window("main")) return std::unexpected(std::string("Unable to find main window"));
  if (!installer::is_bundled_client_installed(*dir)) {
    if (auto installed = installer::install_bundled_client(*app, *dir, env); !installed) {
      const std::string message = replace_all(
          localization::lookup_translation(localization::current_locale(), "cli-setup-failed"), "%{error}",
          installed.error().text);
      telemetry::lock_telemetry()->record_error_event(installed.error().text, "cli_setup_failed");
      show_error_dialog(*app, message);
      return std::unexpected(message);
    }
  }
  installer::link_qt_support_libraries(*dir, env);
  auto child = ovx::runtime::Command(installer::installed_client_executable(*dir).string())
                   .arg("bundle")
                   .arg("gui-submit")
                   .arg("--browse")
                   .spawn();
  if (!child) {
    std::string message = "Failed to execute keldrane command: " + child.error().message();
    show_error_dialog(*app, message);
    return std::unexpected(std::move(message));
  }
  return {};  // the child runs on and is reaped when it ends
}

Outcome submit_job_bundle_command(const ovx::host::AppHandle& app, const Services& services) {
  auto submitted = submit_job_bundle(app, *services.environment);
  if (!submitted) return fail(std::move(submitted.error()));
  return nullptr;
}

}  // namespace zarn::commands
