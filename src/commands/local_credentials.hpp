// The credentials of a profile launched as a local profile: `KCMCredentials` holds the SDK
// credential chain of that launch, `get_local_credentials` resolves fresh credentials through it
// on every call and marks the window connected, and `reset_ui` empties it and returns the window
// state to no profile in use.
//
// Lock order: the KCMCredentials mutex (asynchronous, held across the whole resolution) before the
// AggregateConfig lock; the configuration's read lock is released before the mutex is awaited.
#pragma once

#include <optional>

#include "platform/runtime/mutex.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_config/default_provider/chains.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"

namespace zarn::commands {

// Managed state. Writers: the local launch (puts its chain in) and reset_ui (empties it).
struct KCMCredentials {
  ovx::runtime::Mutex mutex;
  // The SDK's default credential chain of the launched profile; none until a local launch.
  std::optional<ovx_config::default_provider::credentials::DefaultCredentialsChain> chain;
};

// Answers LocalCredentialsResult, or: "Invalid Command" without the "local-credentials" feature,
// "Programming error: No local credentials selected" without a chain, the chain's error text (also
// logged as a warning), "Main window not found", "Failed to get window URL: ...". Nothing changes
// on a failure.
[[nodiscard]] ovx::runtime::Task<Outcome> get_local_credentials(ovx::host::AppHandle app,
                                                                std::shared_ptr<ConfigState> config,
                                                                std::shared_ptr<KCMCredentials> local,
                                                                Services services);

// Empties KCMCredentials, then resets the window state (see reset_ui in credentials_commands.hpp)
// on the blocking pool. Answers null.
[[nodiscard]] ovx::runtime::Task<Outcome> reset_ui_and_local_credentials(ovx::host::AppHandle app,
                                                                         std::shared_ptr<ConfigState> config,
                                                                         std::shared_ptr<KCMCredentials> local,
                                                                         Services services, bool creds_expired);

}  // namespace zarn::commands
