#include "src/commands/job_submission.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "platform/runtime/process.hpp"
#include "src/commands/pyside_installer.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::commands {

namespace {

// Two submissions in quick succession (the page's command, the menu) must not write one install
// directory at the same time: the second waits for the first installation, then finds it done.
std::mutex install_mutex;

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

}  // namespace

std::expected<void, Error> submit_job_bundle(const ovx::host::AppHandle& app, const ovx::base::Environment& env) {
  namespace installer = pyside_installer;
  auto dir = installer::bundled_client_install_dir(*app);
  if (!dir) return std::unexpected(Error{.kind = Error::Kind::install_directory_failed, .detail = std::move(dir.error().text)});
  if (!app->get_window("main")) return std::unexpected(Error{.kind = Error::Kind::main_window_missing});
  std::unique_lock install_lock(install_mutex);
  if (!installer::is_bundled_client_installed(*dir)) {
    if (auto installed = installer::install_bundled_client(*app, *dir, env); !installed) {
      install_lock.unlock();
      telemetry::lock_telemetry()->record_error_event(installed.error().text, "cli_setup_failed");
      Error error{.kind = Error::Kind::client_setup_failed, .detail = std::move(installed.error().text)};
      show_error_dialog(*app, display_text(error));
      return std::unexpected(std::move(error));
    }
  }
  install_lock.unlock();
  installer::link_qt_support_libraries(*dir, env);
  auto child = ovx::runtime::Command(installer::installed_client_executable(*dir).string())
                   .arg("bundle")
                   .arg("gui-submit")
                   .arg("--browse")
                   .spawn();
  if (!child) {
    Error error{.kind = Error::Kind::client_not_started, .os_error = child.error()};
    show_error_dialog(*app, display_text(error));
    return std::unexpected(std::move(error));
  }
  return {};  // the child runs on and is reaped when it ends
}

Outcome submit_job_bundle_command(const ovx::host::AppHandle& app, const Services& services) {
  auto submitted = submit_job_bundle(app, *services.environment);
  if (!submitted) return fail(submitted.error());
  return nullptr;
}

}  // namespace zarn::commands
