#include "src/value_reader/value_reader.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/base/json_writer.hpp"

namespace zarn::value_reader {
namespace {

std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  using Kind = Json::Kind;
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return fmt::format("boolean `{}`", *value.as_bool());
    case Kind::integer: return fmt::format("integer `{}`", *value.as_integer<int64_t>());
    case Kind::unsigned_integer: return fmt::format("integer `{}`", *value.as_integer<uint64_t>());
    case Kind::floating: return fmt::format("floating point `{}`", float_text(*value.as_double()));
    case Kind::string: return "string " + ovx::base::json::quote(*value.string_if());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "unit";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error{.kind = Error::Kind::invalid_type, .found = describe_json_value(found), .expected = std::string(expected)};
}

std::string display_text(const Error& error) {
  using enum Error::Kind;
  switch (error.kind) {
    case invalid_type: return fmt::format("invalid type: {}, expected {}", error.found, error.expected);
    case missing_field: return fmt::format("missing field `{}`", error.subject);
    case too_few_elements: return fmt::format("invalid length {}, expected {}", error.length, error.expected);
    case too_many_elements: return fmt::format("invalid length {}, expected fewer elements in array", error.length);
    case unknown_variant: return fmt::format("unknown variant `{}`, expected {}", error.subject, error.expected);
  }
  return error.subject;
}

Status text_into(const Json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = *value.string_if();
  return {};
}

Status flag_into(const Json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = *value.as_bool();
  return {};
}

Status optional_flag_into(const Json& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = *value.as_bool();
  return {};
}

Status unit_into(const Json& value) {
  if (!value.is_null()) return std::unexpected(invalid_type(value, "unit"));
  return {};
}

std::string element_count_text(std::string_view struct_name, size_t members) {
  return fmt::format("struct {} with {} element{}", struct_name, members, members == 1 ? "" : "s");
}


}  // namespace zarn::value_reader
