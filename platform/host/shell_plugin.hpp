// The shell plugin: open targets with the desktop's default programs, and run the programs the
// caller's capability names.
//
//   "plugin:shell|open" {path} -> null. Only mailto:, tel:, http:// and https:// targets; the
//       desktop opens them (`Desktop::open`).
//   "plugin:shell|spawn" {program, args?: [texts], onEvent: callback id} -> the child's pid.
//       `program` names an entry of the spawn permission's scope ({name, cmd, args}); `cmd` may
//       begin with "$RESOURCE/" for the resource directory. An entry with `args: true` takes any
//       arguments, any other takes none. The page's callback receives {event: "Stdout" | "Stderr",
//       payload: one line} and at the end {event: "Terminated", payload: {code, signal}}, while
//       the window still shows a page of the caller's origin.
//   "plugin:shell|stdin_write" {pid, buffer: text or list of bytes} -> null, written in order.
//   "plugin:shell|kill" {cmd: "killChild", pid} -> null.
// A page may write to and kill only children its own window spawned. Every child is reaped when
// it ends; none is killed when the application ends.
#pragma once

#include <memory>

#include "platform/host/app.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::host {

// `executor` reads and writes the children's pipes and must outlive the handler.
CommandHandler with_shell_plugin(std::weak_ptr<App> app, runtime::Executor& executor, CommandHandler next);

// Whether the shell's open accepts the target: mailto:, tel:, http:// or https:// followed by a
// word character and more.
bool shell_open_allowed(std::string_view target);

}  // namespace ovx::host
