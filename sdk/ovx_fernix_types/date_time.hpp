// `DateTime`, the SDK's timestamp: seconds since 1970 and non-negative nanoseconds, in the three
// wire formats (RFC 3339, the HTTP date, epoch seconds) and converted to and from the platform's
// `SystemTime`. Plain value; no allocation except for texts.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

enum class TimestampFormat {
  rfc3339,              // parse: UTC ending in "Z" only; format: UTC
  rfc3339_with_offset,  // parse: "Z" or a numeric offset; format: as rfc3339
  http_date,            // IMF-fixdate; parsing accepts 1 to 3 fraction digits
  epoch_seconds,        // decimal seconds with an optional fraction of 1 to 9 digits
};

class DateTimeParseError final : public StdError {
 public:
  static DateTimeParseError invalid(std::string message) { return DateTimeParseError(std::move(message), false); }
  static DateTimeParseError int_parse() { return DateTimeParseError({}, true); }
  [[nodiscard]] bool is_int_parse() const { return m_int_parse; }
  [[nodiscard]] std::string_view message() const { return m_message; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  DateTimeParseError(std::string message, bool int_parse) : m_message(std::move(message)), m_int_parse(int_parse) {}
  std::string m_message;
  bool m_int_parse;
};

// A value outside the range a format can express.
class DateTimeFormatError final : public StdError {
 public:
  explicit DateTimeFormatError(std::string message) : m_message(std::move(message)) {}
  [[nodiscard]] std::string_view message() const { return m_message; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_message;
};

class ConversionError final : public StdError {
 public:
  explicit ConversionError(std::string_view message) : m_message(message) {}
  void display(std::string& out) const override { out += m_message; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string_view m_message;
};

class DateTime {
 public:
  constexpr DateTime() = default;
  static constexpr DateTime from_secs(int64_t seconds) { return DateTime(seconds, 0); }
  // nanos of 1e9 or more is a caller's bug and stops the program.
  static DateTime from_secs_and_nanos(int64_t seconds, uint32_t nanos);
  // The fraction's nanoseconds saturate to 0..1e9; exactly 1e9 carries into the seconds.
  static DateTime from_fractional_secs(int64_t seconds, double fraction);
  static DateTime from_millis(int64_t millis);
  static DateTime from_system_time(ovx::base::SystemTime t);

  [[nodiscard]] constexpr int64_t secs() const { return m_seconds; }
  [[nodiscard]] constexpr uint32_t subsec_nanos() const { return m_nanos; }
  [[nodiscard]] std::expected<ovx::base::SystemTime, ConversionError> to_system_time() const;

  [[nodiscard]] std::expected<std::string, DateTimeFormatError> fmt(TimestampFormat format) const;
  [[nodiscard]] static std::expected<DateTime, DateTimeParseError> from_str(std::string_view text, TimestampFormat format);

  // The RFC 3339 text, or the epoch-seconds text where RFC 3339 cannot express the value.
  [[nodiscard]] std::string to_string() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  constexpr DateTime(int64_t s, uint32_t ns) : m_seconds(s), m_nanos(ns) {}
  int64_t m_seconds = 0;
  uint32_t m_nanos = 0;
};

}  // namespace ovx_fernix_types
