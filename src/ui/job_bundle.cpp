#include "src/ui/job_bundle.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/process.hpp"
#include "src/localization/localization.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/ui/ui.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"

namespace zarn::ui {
namespace {

// Two submissions in quick succession must not write one install directory at the same time: the
// second waits for the first installation and then finds the client installed.
std::mutex install_mutex;

// Told when the dialog's answer ran or was dropped unanswered (the host ended first).
struct DialogWait {
  std::mutex mutex;
  std::condition_variable done;
  bool closed = false;
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    done.notify_all();
  }
};
struct CloseOnDrop {
  std::shared_ptr<DialogWait> wait;
  ~CloseOnDrop() { wait->close(); }
};

// The dialog plugin's message dialog: title "Error", one OK button; waits until it is closed.
void show_error_and_wait(const ovx::host::AppHandle& app, const std::string& message) {
  auto wait = std::make_shared<DialogWait>();
  auto closer = std::make_shared<CloseOnDrop>(CloseOnDrop{wait});
  app->post([app, message, closer = std::move(closer)]() mutable {
    ovx::host::MessageDialogRequest request;
    request.title = "Error";
    request.text = message;
    app->desktop().message_dialog(std::move(request), [closer = std::move(closer)](bool) {});
  });
  std::unique_lock lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->closed; });
}

std::expected<void, std::string> submit(const ovx::host::AppHandle& app, const BundledClient& client) {
  auto dir = client.install_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!app->get_window(main_label)) return std::unexpected(std::string("Unable to find main window"));
  {
    std::lock_guard lock(install_mutex);
    if (!client.is_installed(*dir)) {
      if (auto installed = client.install(app, *dir); !installed) {
        std::string text = localization::translate("cli-setup-failed", {{"error", installed.error()}});
        telemetry::lock_telemetry()->record_error_event(installed.error(), "cli_setup_failed");
        show_error_and_wait(app, text);
        return std::unexpected(std::move(text));
      }
    }
  }
  client.link_qt_support_libraries(*dir);
  // The client inherits the environment, standard streams and working directory; nobody waits
  // for it, and the runtime's reaper collects it when it ends.
  ovx::runtime::Command command(client_executable(*dir).string());
  command.arg("bundle").arg("gui-submit").arg("--browse");
  auto started = command.spawn();
  if (!started) {
    std::string text = "Failed to execute keldrane command: " + started.error().message();
    show_error_and_wait(app, text);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace

std::filesystem::path client_executable(const std::filesystem::path& install_dir) {
  return install_dir / "keldrane-client" / "keldrane";
}

std::expected<void, std::string> submit_job_bundle_from_menu(const ovx::host::AppHandle& app,
                                                             const BundledClient& client) {
  auto done = submit(app, client);
  if (!done) utils::print_error_line("Failed to submit job bundle: " + done.error());
  return done;
}

void start_job_bundle_submission(const ovx::host::AppHandle& app, BundledClient client) {
  std::move(utils::app_runtime().spawn([](ovx::host::AppHandle app, BundledClient client) -> ovx::runtime::Task<void> {
    co_await ovx::runtime::spawn_blocking([&] { (void)submit_job_bundle_from_menu(app, client); });
  }(app, std::move(client)))).detach();
}

}  // namespace zarn::ui
