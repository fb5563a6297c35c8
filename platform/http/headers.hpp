// An ordered list of HTTP header fields with case-insensitive lookup, and the checks that keep a
// field from changing the framing of the message it is written into.
//
// Order and repeated names are kept as given or received. Values are stored without surrounding
// white space. Not thread-safe; a plain value type.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/ascii.hpp"

namespace ovx::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> fields) : m_fields(fields) {}

  // Fields added one at a time (a request being converted, an HTTP/2 head as it is decoded) get
  // room for a usual head with the first, rather than a list grown and moved field by field.
  void add(std::string name, std::string value);
  // A field as a parser found it, its value already without surrounding white space.
  void add_parsed(std::string_view name, std::string_view value) {
    make_room();
    m_fields.push_back({std::string(name), std::string(value)});
  }
  // Room for `n` fields in all, so that adding them allocates once.
  void reserve(size_t n) { m_fields.reserve(n); }
  // Removes every field of this name.
  void remove(std::string_view name);
  // Removes every field and keeps the room they took.
  void clear() { m_fields.clear(); }
  // Hands the fields over in their order, for a caller that keeps them in a list of its own;
  // the headers are empty afterwards.
  std::vector<Header> take() && { return std::exchange(m_fields, {}); }
  // The first value of this name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  size_t size() const { return m_fields.size(); }
  bool empty() const { return m_fields.empty(); }
  auto begin() const { return m_fields.begin(); }
  auto end() const { return m_fields.end(); }
  bool operator==(const Headers&) const = default;

 private:
  static constexpr size_t usual_fields = 8;
  // Room for a usual head at the first field added one at a time.
  void make_room() {
    if (m_fields.capacity() == 0) m_fields.reserve(usual_fields);
  }
  std::vector<Header> m_fields;
};

// Inline: most calls compare a field's name with a constant of another size, which costs a look
// at the sizes.
inline bool iequals(std::string_view a, std::string_view b) { return base::eq_ignore_ascii_case(a, b); }
// RFC 9110 section 5.6.2: tchar, the bytes of a token.
inline constexpr std::array<bool, 256> token_chars = base::ascii_alnum_and("!#$%&'*+-.^_`|~");
// RFC 9110 section 5.6.2 token: the syntax of field names and methods.
bool is_token(std::string_view text);
// A field value as RFC 9110 section 5.5 allows it: no CR, LF or NUL, so it cannot end its line.
bool is_field_value(std::string_view text);
std::string_view trim_ows(std::string_view text);
// True when the comma-separated list `value` holds `token` (case-insensitive).
bool list_has_token(std::string_view value, std::string_view token);

}  // namespace ovx::http
