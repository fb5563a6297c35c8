#include "src/value_reader/value_reader.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/base/json_writer.hpp"

namespace zarn::value_reader {
namespace {

using Status = std::expected<void, std::string>;

std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + ovx::base::json::quote(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit";
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

Status text_into(const Json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Status flag_into(const Json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Status optional_flag_into(const Json& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Status unit_into(const Json& value) {
  if (!value.is_null()) return std::unexpected(invalid_type_text(value, "unit"));
  return {};
}

std::string element_count_text(std::string_view struct_name, size_t members) {
  return fmt::format("struct {} with {} element{}", struct_name, members, members == 1 ? "" : "s");
}


}  // namespace zarn::value_reader
