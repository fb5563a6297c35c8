#include "sdk/ovx_fernix_types/checksum_config.hpp"

#include "platform/base/ascii.hpp"

namespace ovx_fernix_types {

using ovx::base::eq_ignore_ascii_case;

namespace {
void unknown_text(std::string& out, std::string_view setting, std::string_view text) {
  out += "unknown ";
  out += setting;
  out += " value \"";
  out += text;
  out += "\", please pass a known name (\"when_supported\", \"when_required\")";
}
}  // namespace

void UnknownRequestChecksumCalculationError::display(std::string& out) const {
  unknown_text(out, "request_checksum_calculation", m_text);
}
WriteResult UnknownRequestChecksumCalculationError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("UnknownRequestChecksumCalculationError").field("request_checksum_calculation", m_text).finish();
}
void UnknownResponseChecksumValidationError::display(std::string& out) const {
  unknown_text(out, "response_checksum_validation", m_text);
}
WriteResult UnknownResponseChecksumValidationError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("UnknownResponseChecksumValidationError").field("response_checksum_validation", m_text).finish();
}

std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
request_checksum_calculation_from_str(std::string_view text) {
  if (eq_ignore_ascii_case(text, "when_supported")) return RequestChecksumCalculation::when_supported;
  if (eq_ignore_ascii_case(text, "when_required")) return RequestChecksumCalculation::when_required;
  return std::unexpected(UnknownRequestChecksumCalculationError(std::string(text)));
}

std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
response_checksum_validation_from_str(std::string_view text) {
  if (eq_ignore_ascii_case(text, "when_supported")) return ResponseChecksumValidation::when_supported;
  if (eq_ignore_ascii_case(text, "when_required")) return ResponseChecksumValidation::when_required;
  return std::unexpected(UnknownResponseChecksumValidationError(std::string(text)));
}

WriteResult write_diagnostic(DiagnosticWriter& w, RequestChecksumCalculation v) {
  return w.write(v == RequestChecksumCalculation::when_supported ? "WhenSupported" : "WhenRequired");
}
WriteResult write_diagnostic(DiagnosticWriter& w, ResponseChecksumValidation v) {
  return w.write(v == ResponseChecksumValidation::when_supported ? "WhenSupported" : "WhenRequired");
}

namespace retry {

void RetryModeParseError::display(std::string& out) const {
  out += "error parsing string '" + m_text + "' as RetryMode, valid options are: [Standard, Adaptive]";
}
WriteResult RetryModeParseError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("RetryModeParseError").field("message", m_text).finish();
}

std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text) {
  if (eq_ignore_ascii_case(text, "standard")) return RetryMode::standard;
  if (eq_ignore_ascii_case(text, "adaptive")) return RetryMode::adaptive;
  return std::unexpected(RetryModeParseError(std::string(text)));
}

WriteResult write_diagnostic(DiagnosticWriter& w, RetryMode v) {
  return w.write(v == RetryMode::standard ? "Standard" : "Adaptive");
}

}  // namespace retry
}  // namespace ovx_fernix_types
