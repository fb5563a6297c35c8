/*
 * Serves the page's shell commands: opening a target, spawning a program, writing to its standard
 * input and killing it. A spawn is checked against the configured scope, then the child is
 * registered by pid and a detached task forwards its output lines to the page's callback, ending
 * with a Terminated event. Writes are queued on the child and drained by at most one task at a
 * time. Later commands find a child by pid together with the window that spawned it. The table of
 * children and each child have separate mutexes, and neither is held while a task is suspended.
 */
#include "platform/host/shell_plugin.hpp"

#include <array>
#include <deque>
#include <map>
#include <mutex>

#include "platform/host/desktop.hpp"
#include "platform/host/desktop_plugins.hpp"
#include "platform/host/origin.hpp"
#include "platform/host/permissions.hpp"
#include "platform/runtime/process.hpp"

namespace ovx::host {
namespace {

constexpr std::string_view resource_prefix = "$RESOURCE/";

// What the scope grants for a name: the command to run, and whether the page may pass arguments.
struct Program {
  std::string cmd;
  bool any_args = false;
};

// The scope entry named `name`, unless a denied entry names it too.
std::optional<Program> scoped_program(const ScopeValues& scope, std::string_view name) {
  // A scope value may be a single entry or a list of entries; both go through the same check.
  // Anything that isn't an object is skipped.
  auto for_named = [&](const Json& values, auto&& visit) {
    const auto one = [&](const Json& entry) {
      if (entry.is_object() && entry.value("name", "") == name) visit(entry);
    };
    if (values.is_array()) {
      for (const Json& entry : values) one(entry);
    } else {
      one(values);
    }
  };
  bool denied = false;
  for (const Json& values : scope.deny) for_named(values, [&](const Json&) { denied = true; });
  std::optional<Program> found;
  for (const Json& values : scope.allow) {
    for_named(values, [&](const Json& entry) {
      // The first entry with a text as cmd wins. An entry without one is passed over, so a later
      // entry of the same name can still match.
      if (found || !entry.contains("cmd") || !entry["cmd"].is_string()) return;
      // Only the value true lets arguments through; a list of permitted arguments does not count.
      found = Program{*entry["cmd"].string_if(), entry["args"] == true};
    });
  }
  // Looked at last, so one denied entry outweighs any allowed one, whatever their order.
  if (denied) return std::nullopt;
  return found;
}

// One spawned child and what the page may still do with it.
struct ShellChild {
  runtime::Child child;
  std::string window;
  std::string origin;
  std::mutex mutex;
  // Guarded by the mutex when set or reset after registration. Empty once a write has failed, from
  // when on writes are refused.
  std::optional<runtime::Pipe> stdin_pipe;
  std::deque<std::string> pending;  // written by one writer task at a time
  // True while a drain_stdin task is responsible for the queue; guarded by the mutex.
  bool writing = false;
};

struct Children {
  std::mutex mutex;
  std::map<pid_t, std::shared_ptr<ShellChild>> by_pid;

  // A pid that belongs to another window gives the same null as an unknown pid, so a window can
  // neither reach nor recognise the children of another.
  std::shared_ptr<ShellChild> find(pid_t pid, std::string_view window) {
    std::lock_guard lock(mutex);
    auto found = by_pid.find(pid);
    if (found == by_pid.end() || found->second->window != window) return nullptr;
    return found->second;
  }
  // Drops only the table's reference; a task still holding the entry can go on using it.
  void forget(pid_t pid) {
    std::lock_guard lock(mutex);
    by_pid.erase(pid);
  }
};

// Hands one message to the page's callback, on the main thread, while the spawning window shows
// a page of the caller's origin: a document of another site never reads the child's output.
class CallbackSink {
 public:
  CallbackSink(std::weak_ptr<App> app, std::string window, std::string origin, uint64_t callback)
      : m_app(std::move(app)), m_window(std::move(window)), m_origin(std::move(origin)), m_callback(callback) {}

  void send(std::string_view event, Json payload) const {
    auto app = m_app.lock();
    if (!app) return;
    // Event and payload pass through the JSON dump, so quotes or script text in a child's output
    // arrive as data. With callback 7 and the line hi, the call is __callback(7,
    // {"event":"Stdout","payload":"hi"}). The leading test makes the script do nothing on a page
    // that lacks the internals object.
    const std::string script = "window.__OVX_INTERNALS__ && window.__OVX_INTERNALS__.__callback(" +
                               std::to_string(m_callback) + ", " +
                               Json{{"event", event}, {"payload", std::move(payload)}}.dump() +
                               ")";
    // The job holds the application weakly: a job still queued when the host goes must not
    // keep it alive.
    app->post([weak = m_app, window = m_window, origin = m_origin, script] {
      auto app = weak.lock();
      WindowPtr target = app ? app->get_window(window) : nullptr;
      if (!target) return;
      auto url = target->url();
      // Compared when the job runs, not when it is queued, because the window may have moved to
      // another site in between. The message is then dropped.
      if (!url || origin_of(*url) != origin) return;
      (void)target->evaluate_script(script);
    });
  }

 private:
  std::weak_ptr<App> m_app;
  std::string m_window, m_origin;
  uint64_t m_callback;
};

// Text as JSON keeps only valid UTF-8; the sink's dump replaces the rest.
runtime::Task<void> forward_lines(runtime::Pipe pipe, CallbackSink sink, std::string event) {
  std::array<std::byte, 4096> buffer;
  // Lives across reads, since a read can end in the middle of a line: "ab\nc" followed by "d\n"
  // sends "ab" and then "cd".
  std::string line;
  while (true) {
    auto read = co_await pipe.read_some(buffer);
    // A read error ends the stream just as its regular end does; what was collected is still sent
    // below.
    if (!read || *read == 0) break;
    for (size_t i = 0; i < *read; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c == '\n') {
        // The exchange leaves an empty string for the next line. The newline is not sent, a blank
        // line goes out as an empty text, and a carriage return stays in the line.
        sink.send(event, std::exchange(line, {}));
      } else {
        line.push_back(c);
      }
    }
  }
  // Output that ends without a newline still delivers its last piece; output that ends with one
  // sends nothing extra.
  if (!line.empty()) sink.send(event, std::move(line));
}

runtime::Task<void> watch_child(std::shared_ptr<Children> children, std::shared_ptr<ShellChild> entry,
                                runtime::Pipe out, runtime::Pipe err, CallbackSink sink) {
  // Both streams must end before the wait, so that Terminated is sent after the last output line.
  // Another process that inherited the child's output holds the event back too.
  co_await runtime::join(forward_lines(std::move(out), sink, "Stdout"), forward_lines(std::move(err), sink, "Stderr"));
  const runtime::ExitStatus status = co_await entry->child.wait();
  children->forget(entry->child.id());
  // The test is for presence, not for zero: a normal exit with 0 sends code 0 and signal null.
  Json code = status.code() ? Json(*status.code()) : Json(nullptr);
  Json signal = status.signal() ? Json(*status.signal()) : Json(nullptr);
  sink.send("Terminated", {{"code", code}, {"signal", signal}});
}

runtime::Task<void> drain_stdin(std::shared_ptr<ShellChild> entry) {
  while (true) {
    std::string data;
    {
      std::lock_guard lock(entry->mutex);
      // The queue is checked and the flag cleared under one lock, the same one stdin_write takes
      // to add data. A new buffer is therefore either seen here or starts a new task; none is left
      // behind without a writer.
      if (entry->pending.empty() || !entry->stdin_pipe) {
        entry->pending.clear();
        entry->writing = false;
        co_return;
      }
      // Moved out so that the write can run without the lock while further buffers are queued.
      data = std::move(entry->pending.front());
      entry->pending.pop_front();
    }
    // Only this task touches the pipe while `writing` holds.
    auto written = co_await entry->stdin_pipe->write_all(std::move(data));
    // A failed write closes the pipe. The next round then discards what is still queued and ends
    // the task.
    if (!written) {
      std::lock_guard lock(entry->mutex);
      entry->stdin_pipe.reset();
    }
  }
}

std::optional<pid_t> pid_argument(const Invocation& call) {
  const Json* pid = argument(call, "pid");
  if (!pid) return std::nullopt;
  return pid->as_integer<pid_t>();
}

// The bytes of a text or of a list of byte values.
std::optional<std::string> buffer_argument(const Invocation& call) {
  const Json* buffer = argument(call, "buffer");
  if (!buffer) return std::nullopt;
  if (buffer->is_string()) return *buffer->string_if();
  if (!buffer->is_array()) return std::nullopt;
  std::string bytes;
  for (const Json& value : *buffer) {
    const std::optional<uint8_t> byte = value.as_integer<uint8_t>();
    // One unsuitable element refuses the whole list, so no partial buffer is written. The list
    // [104, 105] gives the same bytes as the text "hi".
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

class ShellPlugin {
 public:
  ShellPlugin(std::weak_ptr<App> app, runtime::Executor& executor) : m_app(std::move(app)), m_executor(executor) {}

  // True means the command was one of these four and has been given to its method, which answers
  // rejections itself. False leaves the responder untouched for the next handler.
  bool serve(Invocation& call, Responder& responder) {
    if (call.command == "plugin:shell|open") {
      open(call, responder);
    } else if (call.command == "plugin:shell|spawn") {
      spawn(call, responder);
    } else if (call.command == "plugin:shell|stdin_write") {
      stdin_write(call, responder);
    } else if (call.command == "plugin:shell|kill") {
      kill(call, responder);
    } else {
      return false;
    }
    return true;
  }

 private:
  void open(Invocation& call, Responder& responder) {
    const Json* path = argument(call, "path");
    if (!path || !path->is_string()) return responder.reject(invalid_argument_text(call, "path", "expected a text"));
    const std::string target = *path->string_if();
    if (!shell_open_allowed(target)) {
      return responder.reject("the shell opens only mailto:, tel:, http:// and https:// targets");
    }
    auto app = m_app.lock();
    if (!app) return responder.reject(failed_text(call.command));
    auto opened = app->desktop().open(target);
    if (opened) {
      responder.resolve(nullptr);
    } else {
      responder.reject(opened.error());
    }
  }

  void spawn(Invocation& call, Responder& responder) {
    auto app = m_app.lock();
    if (!app) return responder.reject(failed_text(call.command));
    const Json* name = argument(call, "program");
    if (!name || !name->is_string()) return responder.reject(invalid_argument_text(call, "program", "expected a text"));
    const Json* callback = argument(call, "onEvent");
    // Arguments, callback id and scope are all checked before the process starts, so a refused
    // call leaves no child behind.
    if (!callback || !callback->as_integer<uint64_t>()) {
      return responder.reject(invalid_argument_text(call, "onEvent", "expected a callback id"));
    }
    std::vector<std::string> args;
    if (const Json* list = argument(call, "args")) {
      if (!list->is_array()) return responder.reject(invalid_argument_text(call, "args", "expected a list of texts"));
      for (const Json& arg : *list) {
        if (!arg.is_string()) return responder.reject(invalid_argument_text(call, "args", "expected a list of texts"));
        args.push_back(*arg.string_if());
      }
    }
    // The scope depends on who calls: the same program name may be granted to one window or origin
    // and not to another.
    const Caller caller{call.window_label, call.origin, is_local_origin(call.origin)};
    auto program = scoped_program(app->authority().scope(call.command, caller), *name->string_if());
    if (!program) return responder.reject("program not allowed on the configured shell scope: " + *name->string_if());
    if (!program->any_args && !args.empty()) {
      return responder.reject("the shell scope of " + *name->string_if() + " allows no arguments");
    }
    // The page supplies only a name; the command itself comes from the scope entry.
    std::string cmd = program->cmd;
    if (cmd.starts_with(resource_prefix)) {
      auto resources = app->paths().resource_dir();
      if (!resources) return responder.reject(resources.error());
      // "$RESOURCE/bin/tool" becomes bin/tool below the resource directory.
      cmd = (*resources / cmd.substr(resource_prefix.size())).string();
    }
    runtime::Command command(cmd);
    command.args(args).set_stdin(runtime::Stdio::pipe).set_stdout(runtime::Stdio::pipe).set_stderr(runtime::Stdio::pipe);
    auto child = command.spawn();
    if (!child) return responder.reject("failed to spawn " + *name->string_if() + ": " + child.error().message());
    const pid_t pid = child->id();
    // The pipes are there because each stream was set to pipe above. These two must be taken
    // before the child is moved into the entry.
    runtime::Pipe out = *child->take_stdout();
    runtime::Pipe err = *child->take_stderr();
    // The arguments fill the first three fields in order, so child, window and origin must stay at
    // the front of ShellChild in this sequence.
    auto entry = std::make_shared<ShellChild>(std::move(*child), call.window_label, call.origin);
    entry->stdin_pipe = entry->child.take_stdin();
    {
      std::lock_guard lock(m_children->mutex);
      // Registered before the watching task starts. Otherwise a child that ends at once could be
      // forgotten before it was added, and its entry would stay in the table.
      m_children->by_pid[pid] = entry;
    }
    CallbackSink sink(m_app, call.window_label, call.origin, *callback->as_integer<uint64_t>());
    // The detached task holds the table and the entry through shared pointers, so neither depends
    // on the plugin staying alive.
    m_executor.spawn(watch_child(m_children, entry, std::move(out), std::move(err), std::move(sink))).detach();
    responder.resolve(pid);
  }

  void stdin_write(Invocation& call, Responder& responder) {
    auto pid = pid_argument(call);
    auto buffer = buffer_argument(call);
    if (!pid || !buffer) return responder.reject(invalid_argument_text(call, pid ? "buffer" : "pid", "expected a pid and a buffer"));
    auto entry = m_children->find(*pid, call.window_label);
    if (!entry) return responder.reject("no child process " + std::to_string(*pid));
    bool start = false;
    {
      std::lock_guard lock(entry->mutex);
      if (!entry->stdin_pipe) return responder.reject("the standard input of " + std::to_string(*pid) + " is closed");
      entry->pending.push_back(std::move(*buffer));
      // The exchange returns the old value, so only the call that finds no writer starts one; the
      // others just add to the queue.
      start = !std::exchange(entry->writing, true);
    }
    if (start) m_executor.spawn(drain_stdin(entry)).detach();
    // Answers once the data is queued, not once it is written. A write that fails later shows only
    // when a following call finds the pipe closed.
    responder.resolve(nullptr);
  }

  void kill(Invocation& call, Responder& responder) {
    const Json* cmd = argument(call, "cmd");
    auto pid = pid_argument(call);
    if (!cmd || *cmd != "killChild" || !pid) return responder.reject(invalid_argument_text(call, "cmd", "expected killChild and a pid"));
    auto entry = m_children->find(*pid, call.window_label);
    if (!entry) return responder.reject("no child process " + std::to_string(*pid));
    // The entry stays in the table here. watch_child removes it once the child has ended and then
    // reports the signal in Terminated.
    if (auto killed = entry->child.kill(); !killed) return responder.reject(killed.error().message());
    responder.resolve(nullptr);
  }

  std::weak_ptr<App> m_app;
  // Held by reference, so the executor must outlive the handler.
  runtime::Executor& m_executor;
  std::shared_ptr<Children> m_children = std::make_shared<Children>();
};

}  // namespace

// The pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ of the shell's default scope, read
// directly: after the scheme a word character, then at least one character that is no line break
// (the word run may be that character itself).
bool shell_open_allowed(std::string_view target) {
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(scheme)) continue;
    const size_t k = scheme.size();
    // For "tel:12", k is 4 and the size 6 exceeds 5, so it passes; "tel:1" has nothing after its
    // word character and fails. What follows these two characters is not examined. Schemes match
    // in lower case only.
    if (target.size() > k + 1 && word(target[k]) && target[k + 1] != '\n' && target[k + 1] != '\r') return true;
  }
  return false;
}

CommandHandler with_shell_plugin(std::weak_ptr<App> app, runtime::Executor& executor, CommandHandler next) {
  // Shared so that copies of the handler work on the same table of children.
  auto plugin = std::make_shared<ShellPlugin>(std::move(app), executor);
  return [plugin, next = std::move(next)](Invocation& call, Responder& responder) {
    if (plugin->serve(call, responder)) return true;
    return next ? next(call, responder) : false;
  };
}

}  // namespace ovx::host
