// Setting values given as text: when to compute request checksums and when to validate response
// checksums, and the retry mode. Texts are matched ignoring ASCII letter case, nothing else.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

enum class RequestChecksumCalculation { when_supported, when_required };
enum class ResponseChecksumValidation { when_supported, when_required };

// A text that names neither value; keeps the text as given.
class UnknownRequestChecksumCalculationError final : public StdError {
 public:
  explicit UnknownRequestChecksumCalculationError(std::string text) : m_text(std::move(text)) {}
  [[nodiscard]] std::string_view text() const { return m_text; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_text;
};

class UnknownResponseChecksumValidationError final : public StdError {
 public:
  explicit UnknownResponseChecksumValidationError(std::string text) : m_text(std::move(text)) {}
  [[nodiscard]] std::string_view text() const { return m_text; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_text;
};

[[nodiscard]] std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
request_checksum_calculation_from_str(std::string_view text);
[[nodiscard]] std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
response_checksum_validation_from_str(std::string_view text);

WriteResult write_diagnostic(DiagnosticWriter& w, RequestChecksumCalculation v);
WriteResult write_diagnostic(DiagnosticWriter& w, ResponseChecksumValidation v);

namespace retry {

enum class RetryMode { standard, adaptive };

class RetryModeParseError final : public StdError {
 public:
  explicit RetryModeParseError(std::string text) : m_text(std::move(text)) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_text;
};

// "standard" or "adaptive", ignoring ASCII case.
[[nodiscard]] std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text);
WriteResult write_diagnostic(DiagnosticWriter& w, RetryMode v);

}  // namespace retry
}  // namespace ovx_fernix_types
