/*
 * Turns retry kinds, reasons, verdicts and decisions into text, in a readable form for messages
 * and a structured one for diagnostics. The readable forms build on each other: an action's text
 * contains its reason's, which contains the kind's.
 */
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"

namespace ovx_fernix_runtime_api::client::retries {

// The table follows the order of ErrorKind, as does the one in write_diagnostic below.
std::string_view display_text(ErrorKind kind) {
  static constexpr std::string_view texts[] = {"transient error", "throttling error", "server error", "client error"};
  return texts[static_cast<int>(kind)];
}

WriteResult write_diagnostic(DiagnosticWriter& w, ErrorKind kind) {
  static constexpr std::string_view names[] = {"TransientError", "ThrottlingError", "ServerError", "ClientError"};
  return w.write(names[static_cast<int>(kind)]);
}

std::string RetryReason::to_string() const {
  std::string out(display_text(kind));
  // Without a delay the text is the kind alone, such as "server error".
  if (retry_after) out += " after " + ovx_fernix_types::diagnostic_text(*retry_after);
  return out;
}

WriteResult RetryReason::write_diagnostic(DiagnosticWriter& w) const {
  // A tuple wraps a record of the same name: RetryableError(RetryableError { ... }).
  return w.tuple("RetryableError")
      .value_with([&](DiagnosticWriter& r) {
        return r.record("RetryableError").field("kind", kind).field("retry_after", retry_after).finish();
      })
      .finish();
}

std::string RetryAction::to_string() const {
  switch (m_state) {
    case State::no_action: return "no action indicated";
    case State::forbidden: return "retry forbidden";
    // The reason is present here because retry_indicated, the only factory for this state, always
    // sets it.
    case State::indicated: return "retry " + m_reason->to_string();
  }
  return {};
}

WriteResult RetryAction::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_state) {
    case State::no_action: return w.write("NoActionIndicated");
    case State::forbidden: return w.write("RetryForbidden");
    case State::indicated: return w.tuple("RetryIndicated").value(*m_reason).finish();
  }
  return {};
}

WriteResult AttemptDecision::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::attempt: return w.write("Attempt");
    case Kind::do_not_attempt: return w.write("DoNotAttempt");
    case Kind::attempt_after_delay: return w.tuple("AttemptAfterDelay").value(m_delay).finish();
  }
  return {};
}

}  // namespace ovx_fernix_runtime_api::client::retries
