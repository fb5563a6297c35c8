// The errors of turning an operation's input into a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

class SerializationError final : public StdError {
 public:
  // A union value the SDK did not recognise when it was read cannot be written back.
  static SerializationError cannot_serialize_unknown_variant(std::string_view union_name) {
    return SerializationError(std::string(union_name), std::nullopt);
  }
  static SerializationError date_time_format_error(DateTimeFormatError cause) {
    return SerializationError({}, std::move(cause));
  }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_cause ? &*m_cause : nullptr; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  SerializationError(std::string union_name, std::optional<DateTimeFormatError> cause)
      : m_union(std::move(union_name)), m_cause(std::move(cause)) {}
  std::string m_union;
  std::optional<DateTimeFormatError> m_cause;
};

class BuildError final : public StdError {
 public:
  enum class Kind { missing_field, invalid_field, serialization_error, other };
  static BuildError missing_field(std::string_view field, std::string details) {
    return BuildError(Kind::missing_field, field, std::move(details));
  }
  // A builder's required member left unset: "<field> was not specified but it is required when
  // building <record>".
  static BuildError missing_required(std::string_view field, std::string_view record) {
    return missing_field(field, std::string(field) + " was not specified but it is required when building " + std::string(record));
  }
  static BuildError invalid_field(std::string_view field, std::string details) {
    return BuildError(Kind::invalid_field, field, std::move(details));
  }
  static BuildError serialization_error(SerializationError e) {
    BuildError b(Kind::serialization_error, {}, {});
    b.m_source = box_error(std::move(e));
    return b;
  }
  static BuildError other(BoxError e) {
    BuildError b(Kind::other, {}, {});
    b.m_source = std::move(e);
    return b;
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  BuildError(Kind kind, std::string_view field, std::string details)
      : m_kind(kind), m_field(field), m_details(std::move(details)) {}
  Kind m_kind;
  std::string_view m_field;
  std::string m_details;
  BoxError m_source;
};

}  // namespace ovx_fernix_types
