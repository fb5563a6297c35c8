// The one error of the SDK's HTTP message types: invalid header names and values, methods, status
// codes, and the failures of placing a request on an endpoint URL.
#pragma once

#include <optional>
#include <string>

#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_fernix_runtime_api::http {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class HttpError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    invalid_header_name,   // not a token, or a static name that is not lower case
    invalid_header_value,  // a control character other than tab
    invalid_method,        // not a token
    invalid_status_code,   // outside 100..999
    invalid_uri,           // the endpoint URL does not parse; `source` says why
    invalid_uri_parts,     // the joined parts do not form a URI; `source` says why
    missing_authority,     // the endpoint URL has no authority
    missing_scheme,        // the endpoint URL has no scheme
    non_utf8_header,       // a header value given as bytes is not UTF-8
  };
  explicit HttpError(Kind kind, BoxError source = nullptr) : m_kind(kind), m_source(std::move(source)) {}
  static HttpError non_utf8_header(std::string value, ovx_fernix_types::Utf8Fault fault) {
    HttpError e(Kind::non_utf8_header);
    e.m_value = std::move(value);
    e.m_fault = fault;
    return e;
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  BoxError m_source;
  std::string m_value;
  ovx_fernix_types::Utf8Fault m_fault{};
};

}  // namespace ovx_fernix_runtime_api::http
