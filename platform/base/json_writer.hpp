// Writes JSON text member by member, compact (no white space) or pretty (two-space indentation,
// one member per line, "{}" and "[]" for empty containers, no final line feed). Strings are
// escaped minimally: quotation mark, backslash and control characters; everything else is written
// as it is (UTF-8). Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/secret.hpp"

namespace ovx::base::json {

class Writer {
 public:
  enum class Style { compact, pretty };
  explicit Writer(Style style = Style::compact) : m_pretty(style == Style::pretty) {}
  // Writes into `sink` instead of a text of its own (`text()` stays empty), for documents that
  // hold secrets: no plain copy of a value is made on the way. `sink` outlives the writer.
  explicit Writer(SecretString& sink, Style style = Style::compact) : m_pretty(style == Style::pretty), m_secret(&sink) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The key of the next member of the enclosing object.
  Writer& key(std::string_view name);

  Writer& string(std::string_view value);
  Writer& optional_string(const std::optional<std::string>& value);
  Writer& boolean(bool value);
  Writer& integer(int64_t value);
  Writer& unsigned_integer(uint64_t value);
  // The shortest text that reads back as the same double, with ".0" when it would look like an
  // integer; null for infinities and NaN, which JSON cannot express.
  Writer& floating(double value);
  Writer& null();
  // Inserts text that is already JSON (a nested record's compact form).
  Writer& raw(std::string_view json);

  const std::string& text() const { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  void put(std::string_view text);
  void new_line();
  void before_value();
  void close(char bracket);

  struct Level {
    bool has_members = false;
  };
  bool m_pretty;
  bool m_after_key = false;
  std::vector<Level> m_levels;
  std::string m_out;
  SecretString* m_secret = nullptr;
};

// The JSON string literal of a text.
std::string quote(std::string_view text);

}  // namespace ovx::base::json
