// `launch_portal`: hands the main window over to a profile's monitor site. It checks the URL,
// proves a local profile's credentials with a caller-identity call, records the profile in the
// run-time state, moves the single-instance listener to the profile's channel, checks that the
// site answers, and replaces the window's location with the monitor URL. A local profile created
// by a console sign-in whose credentials no longer work is answered "CONSOLE_CREDENTIALS_EXPIRED",
// which makes the page sign in again.
//
// The navigating-launch slot keeps the key of the launch that last began navigating: the same
// launch again (all four input fields equal) is answered null and does nothing, until a failed
// navigation or a UI reset empties the slot.
//
// Threads: a task on the runtime. The configuration's lock is taken twice and never held across
// an await or the listener switch; the local credentials' asynchronous mutex is taken apart from
// it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"

namespace zarn::commands {

inline constexpr std::string_view console_credentials_expired = "CONSOLE_CREDENTIALS_EXPIRED";
inline constexpr std::chrono::seconds reachability_limit{5};

// True and the key stored when the slot is empty or holds another key; false when it holds this
// key already.
bool begin_navigating_launch(const std::string& key);
void clear_navigating_launch();

// A GET for the URL through the application's connectivity client; true when any answer came.
ovx::runtime::Task<bool> connectivity_get(std::string url);

ovx::runtime::Task<Outcome> launch_portal(ovx::host::AppHandle app, LaunchPortalInput input,
                                          std::shared_ptr<const Services> services);

}  // namespace zarn::commands
