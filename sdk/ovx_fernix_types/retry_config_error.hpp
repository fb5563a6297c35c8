// The error of reading retry settings from text (a retry mode, a maximum attempt count).
#pragma once

#include <string>

#include "sdk/ovx_fernix_types/checksum_config.hpp"

namespace ovx_fernix_types::retry {

class RetryConfigError final : public StdError {
 public:
  enum class Kind {
    invalid_retry_mode,            // the mode text is neither mode; `source` is the parse error
    max_attempts_must_not_be_zero, // an attempt count of 0
    failed_to_parse_max_attempts,  // the count is not an integer; `source` is the parse error
  };
  static RetryConfigError invalid_retry_mode(RetryModeParseError e) {
    return RetryConfigError(Kind::invalid_retry_mode, box_error(std::move(e)));
  }
  static RetryConfigError max_attempts_must_not_be_zero() { return RetryConfigError(Kind::max_attempts_must_not_be_zero, nullptr); }
  static RetryConfigError failed_to_parse_max_attempts(BoxError integer_error) {
    return RetryConfigError(Kind::failed_to_parse_max_attempts, std::move(integer_error));
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  // RetryConfigError { kind: InvalidRetryMode { source: ... } }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  RetryConfigError(Kind k, BoxError s) : m_kind(k), m_source(std::move(s)) {}
  Kind m_kind;
  BoxError m_source;
};

}  // namespace ovx_fernix_types::retry
