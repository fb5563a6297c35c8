// Job-bundle submission from the File menu: the command layer's submission (the render client
// installed on first use, then started with "bundle", "gui-submit", "--browse"), run as a task so
// the menu returns at once, its failure printed on standard error.
//
// Threads: `submit_job_bundle_from_menu` blocks (the installation copies the whole client, the
// failure dialogs wait for the user): it runs on the runtime's blocking pool, never on the main
// thread.
#pragma once

#include <expected>
#include <string>

#include "platform/host/app.hpp"
#include "src/commands/error.hpp"

namespace zarn::ui {

// Submits, and prints a failure as "Failed to submit job bundle: <text>" on standard error; the
// dialog the user can act on is the command layer's.
std::expected<void, commands::Error> submit_job_bundle_from_menu(const ovx::host::AppHandle& app);

// Starts `submit_job_bundle_from_menu` on the runtime's blocking pool and returns at once.
void start_job_bundle_submission(const ovx::host::AppHandle& app);

}  // namespace zarn::ui
