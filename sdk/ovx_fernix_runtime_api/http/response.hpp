// The SDK's HTTP response: status, headers as received, body and extensions. The diagnostic text
// never shows response body bytes.
#pragma once

#include <cstdint>
#include <expected>

#include "sdk/ovx_fernix_runtime_api/http/request.hpp"

namespace ovx_fernix_runtime_api::http {

// A number from 100 to 999.
class StatusCode {
 public:
  // Errors: `InvalidStatusCode` outside 100..999.
  [[nodiscard]] static std::expected<StatusCode, HttpError> try_from(uint16_t code);
  [[nodiscard]] uint16_t as_u16() const { return m_code; }
  [[nodiscard]] bool is_success() const { return m_code >= 200 && m_code <= 299; }
  [[nodiscard]] bool is_server_error() const { return m_code >= 500 && m_code <= 599; }
  bool operator==(const StatusCode&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("StatusCode").value(m_code).finish(); }

 private:
  explicit StatusCode(uint16_t c) : m_code(c) {}
  uint16_t m_code;
};

class HttpResponse {
 public:
  HttpResponse(StatusCode status, SdkBody body) : m_status(status), m_body(std::move(body)) {}
  // What a connector builds from a received answer: headers, body and the extensions it carries
  // back taken over unchanged. A status outside 100..999 is the connector's bug (its HTTP parser
  // validated it) and stops the program. A constructor, so that the response can be built where
  // it is kept (`std::in_place`).
  HttpResponse(uint16_t status, Headers&& headers, SdkBody&& body, Extensions&& extensions);
  // The same without extensions.
  [[nodiscard]] static HttpResponse from_received(uint16_t status, Headers&& headers, SdkBody&& body);
  HttpResponse(HttpResponse&&) noexcept = default;
  HttpResponse& operator=(HttpResponse&&) noexcept = default;

  [[nodiscard]] StatusCode status() const { return m_status; }
  void set_status(StatusCode s) { m_status = s; }
  [[nodiscard]] const Headers& headers() const { return m_headers; }
  [[nodiscard]] Headers& headers_mut() { return m_headers; }
  [[nodiscard]] const SdkBody& body() const { return m_body; }
  [[nodiscard]] SdkBody& body_mut() { return m_body; }
  [[nodiscard]] SdkBody take_body() { return m_body.take(); }
  [[nodiscard]] const Extensions& extensions() const { return m_extensions; }
  [[nodiscard]] Extensions& extensions_mut() { return m_extensions; }

  // Response { status, headers, body, extensions }; the body's bytes always redacted.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  StatusCode m_status;
  Headers m_headers;
  SdkBody m_body;
  Extensions m_extensions;
};

}  // namespace ovx_fernix_runtime_api::http
