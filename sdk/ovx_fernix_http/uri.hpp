// The small URI model the request writers need: scheme, authority and path-and-query, parsed and
// rebuilt without normalisation. Absolute URIs ("https://host/p?q"), origin-form texts ("/p?q") and
// authority-form texts ("host:443") are accepted; characters outside the URI grammar are refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_http {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class InvalidUri final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { empty, invalid_char, invalid_scheme, invalid_authority, invalid_port };
  explicit InvalidUri(Kind kind) : kind(kind) {}
  Kind kind;
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
};

class Uri {
 public:
  Uri() = default;
  [[nodiscard]] static std::expected<Uri, InvalidUri> parse(std::string_view text);
  // Parts that are each already valid; an authority without a scheme (or the reverse) is refused.
  [[nodiscard]] static std::expected<Uri, InvalidUri> from_parts(std::string_view scheme, std::string_view authority,
                                                                 std::string_view path_and_query);
  // The authority grammar alone: [userinfo@]host[:port].
  [[nodiscard]] static std::expected<std::string, InvalidUri> parse_authority(std::string_view text);
  // The path-and-query grammar alone: empty, or starting with '/' or '?'.
  [[nodiscard]] static std::expected<std::string, InvalidUri> parse_path_and_query(std::string_view text);

  [[nodiscard]] std::optional<std::string_view> scheme() const { return opt(text().substr(0, m_scheme_size)); }
  [[nodiscard]] std::optional<std::string_view> authority() const {
    return opt(text().substr(authority_start(), m_authority_size));
  }
  // Path and query as written; empty when the URI has none.
  [[nodiscard]] std::string_view path_and_query() const { return text().substr(authority_start() + m_authority_size); }
  // The path without the query ("/" for an absolute URI without path).
  [[nodiscard]] std::string_view path() const;
  // The query after '?', empty when the URI ends in '?', nothing when there is no '?'.
  [[nodiscard]] std::optional<std::string_view> query() const;
  [[nodiscard]] std::string to_string() const { return m_text; }
  // What to_string() answers, without a copy; lives as long as this URI, unchanged.
  [[nodiscard]] std::string_view text() const { return m_text; }
  bool operator==(const Uri&) const = default;

 private:
  static std::optional<std::string_view> opt(std::string_view s) {
    return s.empty() ? std::nullopt : std::optional<std::string_view>(s);
  }
  // A text already in the form the URI is kept in, with the sizes of its scheme and authority.
  Uri(std::string_view text, size_t scheme_size, size_t authority_size)
      : m_text(text), m_scheme_size(scheme_size), m_authority_size(authority_size) {}
  size_t authority_start() const { return m_scheme_size == 0 ? 0 : m_scheme_size + 3; }
  // The URI is kept as written back ("scheme://authority" then path and query), and the parts are
  // slices of it: a request's URI is read as text far more often than it is taken apart.
  std::string m_text;
  size_t m_scheme_size = 0;
  size_t m_authority_size = 0;
};

// A URI text for a log line: query values often carry tokens and signatures (a presigned URL holds
// both), so each value becomes "<redacted>" while the names stay. Every log line that shows a
// request URI goes through this.
[[nodiscard]] std::string uri_for_log(std::string_view uri);

}  // namespace ovx_fernix_http
