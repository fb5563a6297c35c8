// The one process-wide path for a violated invariant. Thread-safe.
//
// A broken invariant is a bug, not an error a caller can handle: code calls `fatal` with a message
// naming what broke. The application installs a hook that logs the message, reports it and ends the
// process; by default the message goes to standard error and the process aborts. The hook must not
// return; if it does, the process aborts anyway.
#pragma once

#include <string_view>

namespace ovx::base {

using FatalHook = void (*)(std::string_view message);

// Never returns.
[[noreturn]] void fatal(std::string_view message);

// Replaces the hook and returns the previous one; null restores the default.
FatalHook set_fatal_hook(FatalHook hook);

}  // namespace ovx::base
