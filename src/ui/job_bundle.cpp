/*
 * Runs the command layer's job-bundle submission, either on the calling thread or as a detached
 * task on the blocking pool.
 */
#include "src/ui/job_bundle.hpp"

#include "platform/runtime/blocking.hpp"
#include "src/commands/job_submission.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"

namespace zarn::ui {

std::expected<void, commands::Error> submit_job_bundle_from_menu(const ovx::host::AppHandle& app) {
  auto done = commands::submit_job_bundle(app);
  if (!done) utils::print_error_line("Failed to submit job bundle: " + display_text(done.error()));
  return done;
}

void start_job_bundle_submission(const ovx::host::AppHandle& app) {
  // The handle goes in as a coroutine parameter, which lives in the task's frame; a capture would
  // die with the temporary lambda.
  std::move(utils::app_runtime().spawn([](ovx::host::AppHandle app) -> ovx::runtime::Task<void> {
    co_await ovx::runtime::spawn_blocking([&] { (void)submit_job_bundle_from_menu(app); });
  }(app))).detach();
}

}  // namespace zarn::ui
