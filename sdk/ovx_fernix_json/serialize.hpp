// Compact JSON writer: appends to a text buffer that the caller owns and lends for the duration of
// the write. It validates nothing and never fails; the caller pairs every begin with its end and
// writes exactly one value through each value writer.
#pragma once

#include <string>
#include <string_view>

#include "sdk/ovx_fernix_json/escape.hpp"
#include "sdk/ovx_fernix_types/number.hpp"

namespace ovx_fernix_json {

class JsonObjectWriter;
class JsonArrayWriter;

// Writes exactly one value.
class JsonValueWriter {
 public:
  explicit JsonValueWriter(std::string& out) : m_out(out) {}
  void string(std::string_view text);
  // Integers in decimal; finite floats in their shortest text; NaN and the infinities as the
  // JSON strings "NaN", "Infinity" and "-Infinity".
  void number(const ovx_fernix_types::NumberValue& n);
  void boolean(bool v) { m_out += v ? "true" : "false"; }
  void null() { m_out += "null"; }
  JsonObjectWriter start_object();
  JsonArrayWriter start_array();

 private:
  std::string& m_out;
};

class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : m_out(out) { m_out.push_back('{'); }
  JsonValueWriter key(std::string_view key);
  void finish() { m_out.push_back('}'); }

 private:
  std::string& m_out;
  bool m_started = false;
};

class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::string& out) : m_out(out) { m_out.push_back('['); }
  JsonValueWriter value();
  void finish() { m_out.push_back(']'); }

 private:
  std::string& m_out;
  bool m_started = false;
};

inline JsonObjectWriter JsonValueWriter::start_object() { return JsonObjectWriter(m_out); }
inline JsonArrayWriter JsonValueWriter::start_array() { return JsonArrayWriter(m_out); }

// The operation names the service clients use.
inline JsonObjectWriter json_begin_object(std::string& out) { return JsonObjectWriter(out); }
inline JsonArrayWriter json_begin_array(std::string& out) { return JsonArrayWriter(out); }
inline JsonValueWriter json_object_key(JsonObjectWriter& o, std::string_view key) { return o.key(key); }
inline void json_object_end(JsonObjectWriter& o) { o.finish(); }
inline JsonValueWriter json_array_next_value(JsonArrayWriter& a) { return a.value(); }
inline void json_array_end(JsonArrayWriter& a) { a.finish(); }
inline void json_write_string(JsonValueWriter v, std::string_view text) { v.string(text); }
inline void json_write_number(JsonValueWriter v, const ovx_fernix_types::NumberValue& n) { v.number(n); }

}  // namespace ovx_fernix_json
