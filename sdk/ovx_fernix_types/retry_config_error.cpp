#include "sdk/ovx_fernix_types/retry_config_error.hpp"

namespace ovx_fernix_types::retry {

void RetryConfigError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_retry_mode: out += "invalid retry mode"; return;
    case Kind::max_attempts_must_not_be_zero: out += "max attempts must not be zero"; return;
    case Kind::failed_to_parse_max_attempts: out += "failed to parse max attempts"; return;
  }
}

WriteResult RetryConfigError::write_diagnostic(DiagnosticWriter& w) const {
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    switch (m_kind) {
      case Kind::invalid_retry_mode: return k.record("InvalidRetryMode").field("source", m_source).finish();
      case Kind::max_attempts_must_not_be_zero: return k.write("MaxAttemptsMustNotBeZero");
      case Kind::failed_to_parse_max_attempts: return k.record("FailedToParseMaxAttempts").field("source", m_source).finish();
    }
    return {};
  };
  return w.record("RetryConfigError").field_with("kind", kind).finish();
}

}  // namespace ovx_fernix_types::retry
