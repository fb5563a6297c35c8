// The connectivity watch's place in the application: `check_network_status` for the offline page,
// and the start of the watch over the main window once the set-up has made it. The watch itself
// is `internet_connection`; here it gets the managed configuration and the host's window "main"
// (reached on the main thread) and the state display of the window layer.
#pragma once

#include <memory>

#include "platform/host/app.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"

namespace zarn::commands {

// Answers the NetworkStatus JSON; never fails.
ovx::runtime::Task<Outcome> check_network_status(std::shared_ptr<Locked<config::AggregateConfig>> config);

// Spawns the watch on `runtime` for the rest of the process. The application must have its
// `AggregateConfig` state registered. The watch holds the application weakly.
void start_connectivity_dadudiv(const ovx::host::AppHandle& app, ovx::runtime::Executor& runtime,
                                std::shared_ptr<const Services> services);

}  // namespace zarn::commands
