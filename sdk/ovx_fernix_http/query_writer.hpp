// Writers of form-encoded query-protocol bodies and of URI query strings. Values are
// percent-encoded (ASCII letters, digits and "-._~" stay; every other byte becomes %XX in upper
// case, so a space is %20, never '+'); parameter names come from the service model and are written
// as they are. None of these writers fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_types/maybe_owned.hpp"
#include "sdk/ovx_fernix_types/number.hpp"

namespace ovx_fernix_http {

using ovx_fernix_types::MaybeOwned;

// The input itself when every byte is unreserved.
[[nodiscard]] MaybeOwned form_percent_encode(std::string_view text);

class FormListWriter;

// One parameter of a form body; writing consumes it.
class FormParamWriter {
 public:
  FormParamWriter(std::string& body, std::string param_name) : m_body(&body), m_name(std::move(param_name)) {}
  // "&name=" and the encoded text.
  void string(std::string_view text) &&;
  // The number's primitive text, written as a string; NaN and the infinities by name.
  void number(const ovx_fernix_types::NumberValue& n) &&;
  // A member of a structure-valued parameter: "name.member".
  [[nodiscard]] FormParamWriter prefix(std::string_view member) const { return {*m_body, m_name + "." + std::string(member)}; }
  [[nodiscard]] FormListWriter list(bool flattened, std::optional<std::string> element_name) const;
  [[nodiscard]] std::string_view name() const { return m_name; }

 private:
  std::string* m_body;
  std::string m_name;
};

class FormListWriter {
 public:
  FormListWriter(std::string& body, std::string param_name, bool flattened, std::optional<std::string> element_name)
      : m_body(&body), m_name(std::move(param_name)), m_flattened(flattened), m_element_name(std::move(element_name)) {}
  // The next element: "name.member.N" (or "name.N" flattened, "name.element.N" with an element name).
  [[nodiscard]] FormParamWriter entry();
  // Writes "&name=" for a list that received no element.
  void finish() &&;

 private:
  std::string* m_body;
  std::string m_name;
  bool m_flattened;
  std::optional<std::string> m_element_name;
  size_t m_next_position = 1;
};

// The body writer: "Action=...&Version=..." first, then the members.
class QueryWriter {
 public:
  // `body` must be empty.
  QueryWriter(std::string& body, std::string_view action, std::string_view version);
  [[nodiscard]] FormParamWriter prefix(std::string_view param_name) const { return {*m_body, std::string(param_name)}; }

 private:
  std::string* m_body;
};

[[nodiscard]] inline QueryWriter query_writer_new(std::string& body, std::string_view action, std::string_view version) {
  return QueryWriter(body, action, version);
}
inline void query_value_write_string(FormParamWriter w, std::string_view text) { std::move(w).string(text); }
inline void query_value_write_number(FormParamWriter w, const ovx_fernix_types::NumberValue& n) { std::move(w).number(n); }
[[nodiscard]] inline FormParamWriter query_value_prefix(const FormParamWriter& w, std::string_view member) {
  return w.prefix(member);
}
[[nodiscard]] inline FormParamWriter query_list_entry(FormListWriter& l) { return l.entry(); }
inline void query_list_finish(FormListWriter l) { std::move(l).finish(); }

// Adds percent-encoded parameters to an existing URI and rebuilds it.
class UriQueryWriter {
 public:
  explicit UriQueryWriter(const Uri& base);
  [[nodiscard]] static std::expected<UriQueryWriter, InvalidUri> from_text(std::string_view uri);
  // Encodes both and appends them.
  void insert(std::string_view name, std::string_view value);
  // Appends both unchanged.
  void insert_encoded(std::string_view name, std::string_view value);
  // The base URI's scheme and authority with the new path and query.
  [[nodiscard]] Uri build_uri() &&;
  // The query text of the built URI.
  [[nodiscard]] std::string build_query() &&;

 private:
  Uri m_base;
  std::string m_path_and_query;
  std::optional<char> m_separator;
};

[[nodiscard]] inline UriQueryWriter uri_query_writer_new(const Uri& base) { return UriQueryWriter(base); }
[[nodiscard]] inline std::expected<UriQueryWriter, InvalidUri> uri_query_writer_new_from_text(std::string_view uri) {
  return UriQueryWriter::from_text(uri);
}
inline void query_writer_insert(UriQueryWriter& w, std::string_view name, std::string_view value) { w.insert(name, value); }
[[nodiscard]] inline Uri query_writer_build_uri(UriQueryWriter w) { return std::move(w).build_uri(); }
[[nodiscard]] inline std::string query_writer_build_query(UriQueryWriter w) { return std::move(w).build_query(); }

// Appends already-encoded pairs to a URI the caller builds: "?a=1" then "&b=2".
class UriQueryAppender {
 public:
  explicit UriQueryAppender(std::string& out, char separator = '?') : m_out(&out), m_separator(separator) {}
  void append(std::string_view name, std::string_view value);

 private:
  std::string* m_out;
  char m_separator;
};

inline void uri_query_append(UriQueryAppender& a, std::string_view name, std::string_view value) { a.append(name, value); }

}  // namespace ovx_fernix_http
