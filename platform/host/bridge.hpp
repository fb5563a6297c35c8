// The command bridge between pages and the backend, shared by every host.
//
// A page invokes a command by name with a JSON object of named arguments (or raw bytes). The host
// delivers the call, with the calling window's label and the page's origin as the engine reported
// it, first to the `Authority`, which decides whether that page may call that command at all, and
// then to the application's `CommandHandler`. The handler answers through a `Responder`, exactly
// once, with a JSON value for success or a JSON value for failure; it may answer at once or keep
// the responder and answer later from any thread.
//
// Threads: calls are delivered on the host's main thread. A responder may be answered, moved and
// dropped on any thread.
#pragma once

#include <atomic>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/json_value.hpp"

namespace ovx::host {

using Json = ovx::base::json::Value;
using Bytes = std::vector<std::uint8_t>;

// One invocation as the bridge delivers it.
struct Invocation {
  std::string command;
  // A JSON value (an object of named arguments for every page-side `invoke`), or raw bytes when
  // the page sent a binary body.
  std::variant<Json, Bytes> payload;
  std::string window_label;
  // The serialised origin of the calling document ("app://localhost", "http://127.0.0.1:8080");
  // "null" when the engine gave none, which no authority should trust.
  std::string origin;

  // The JSON payload, or null when the call carried bytes.
  const Json* json() const { return std::get_if<Json>(&payload); }
};

// The answer slot of one invocation. Move-only. Answering twice is a bug and stops the process;
// a responder dropped unanswered answers the page with a failure naming the command, so no page
// waits forever on a lost call.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Responder() = default;
  Responder(std::string command, Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value);
  void reject(Json error);
  // True until the responder has answered (or was moved from).
  bool pending() const { return static_cast<bool>(m_state); }

 private:
  struct State {
    std::string command;
    Sink sink;
  };
  void answer(bool ok, Json value);
  std::unique_ptr<State> m_state;
};

// The application's handler. Returns false when it does not know the command, leaving the
// responder untouched; the bridge then answers "Command <name> not found". When it returns true it
// has answered or taken the responder.
using CommandHandler = std::function<bool(Invocation& call, Responder& responder)>;

// Who is calling, as far as permissions are concerned.
struct Caller {
  std::string_view window_label;
  std::string_view origin;
  // The origin is the host's own local asset origin: the embedded interface.
  bool local = false;
};

struct Capability;
struct ScopeValues;

// Decides whether a caller may invoke a command. `command` is the application's command name, or
// "plugin:<plugin>|<operation>" for an operation of the host or a plugin (the event listeners are
// "plugin:event|listen" and "plugin:event|unlisten"). Called on the main thread.
class Authority {
 public:
  virtual ~Authority() = default;
  virtual bool allows(std::string_view command, const Caller& caller) const = 0;
  // Grants a capability from now on, from any thread. An authority without run-time grants
  // refuses with a text.
  virtual std::expected<void, std::string> add_capability(Capability capability);
  // The scope values a plugin applies to an allowed call (none by default).
  virtual ScopeValues scope(std::string_view command, const Caller& caller) const;
};

// The default until permission sets are configured: the embedded interface may call everything,
// every other origin nothing.
class LocalPagesOnly final : public Authority {
 public:
  bool allows(std::string_view command, const Caller& caller) const override;
};

// Texts the bridge answers with on its own.
std::string not_found_text(std::string_view command);    // "Command <name> not found"
std::string not_allowed_text(std::string_view command);  // "Command <name> not allowed by ACL"
std::string failed_text(std::string_view command);       // "Command <name> failed"

}  // namespace ovx::host
