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

  [[nodiscard]] std::optional<std::string_view> scheme() const { return opt(m_scheme); }
  [[nodiscard]] std::optional<std::string_view> authority() const { return opt(m_authority); }
  // Path and query as written; empty when the URI has none.
  [[nodiscard]] std::string_view path_and_query() const { return m_path_and_query; }
  // The path without the query ("/" for an absolute URI without path).
  [[nodiscard]] std::string_view path() const;
  // The query after '?', empty when the URI ends in '?', nothing when there is no '?'.
  [[nodiscard]] std::optional<std::string_view> query() const;
  [[nodiscard]] std::string to_string() const;
  bool operator==(const Uri&) const = default;

 private:
  static std::optional<std::string_view> opt(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string_view>(s);
  }
  std::string m_scheme;
  std::string m_authority;
  std::string m_path_and_query;
};

}  // namespace ovx_fernix_http
