/*
 * Turns text and numbers into checked HTTP values, and copies and prints the messages made of
 * them. Errors in a URI, method or status go back to the caller as HttpError values, but a bad
 * status in a received response ends the program.
 */
#include "sdk/ovx_fernix_runtime_api/http/request.hpp"

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"

namespace ovx_fernix_runtime_api::http {

namespace {
HttpError invalid_uri(const ovx_fernix_http::InvalidUri& error) {
  return HttpError(HttpError::Kind::invalid_uri, ovx_fernix_types::box_error(error));
}
}  // namespace

std::expected<Uri, HttpError> Uri::parse(std::string_view text) {
  auto parsed = ovx_fernix_http::Uri::parse(text);
  if (!parsed) return std::unexpected(invalid_uri(parsed.error()));
  return Uri(std::move(*parsed));
}

WriteResult Uri::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Uri")
      .field("as_string", as_string())
      .field_with("parsed", [&](DiagnosticWriter& p) { return p.tuple("H1").value(ovx_fernix_types::Verbatim{m_parsed.text()}).finish(); })
      .finish();
}

std::expected<Method, HttpError> Method::from_text(std::string_view text) {
  if (!is_token(text))
    return std::unexpected(HttpError(HttpError::Kind::invalid_method, ovx_fernix_types::message_error("invalid HTTP method")));
  return Method(std::string(text));
}

std::expected<void, HttpError> HttpRequest::set_uri(std::string_view text) {
  // Parsed straight into the request's URI, not through a `Uri` of its own.
  auto parsed = ovx_fernix_http::Uri::parse(text);
  if (!parsed) return std::unexpected(invalid_uri(parsed.error()));
  // The old URI is replaced here, after the parse has succeeded, so a failed call leaves it in
  // place.
  m_uri = Uri(std::move(*parsed));
  return {};
}

std::optional<HttpRequest> HttpRequest::try_clone() const {
  // The body is the one part whose copy can be refused, so it is tried first and nothing else is
  // copied when it fails.
  std::optional<SdkBody> body = m_body.try_clone();
  if (!body) return std::nullopt;
  HttpRequest copy(std::move(*body));
  // A new field has to be added to these lines by hand, or the clone keeps its default value;
  // m_extensions is not among them, which leaves the clone's map empty.
  copy.m_uri = m_uri;
  copy.m_method = m_method;
  copy.m_headers = m_headers;
  return copy;
}

WriteResult HttpRequest::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Request")
      .field("body", m_body)
      .field("uri", m_uri)
      .field("method", m_method)
      .field("extensions", m_extensions)
      .field("headers", m_headers)
      .finish();
}

std::expected<StatusCode, HttpError> StatusCode::try_from(uint16_t code) {
  // Both limits belong to the range: 100 and 999 pass, 99 and 1000 are refused.
  if (code < 100 || code > 999) return std::unexpected(HttpError(HttpError::Kind::invalid_status_code));
  return StatusCode(code);
}

namespace {
StatusCode received_status(uint16_t status) {
  auto code = StatusCode::try_from(status);
  if (!code) ovx::base::fatal("the connector's HTTP types validated the status code");
  return *code;
}
}  // namespace

// m_status is declared before the other members and so is initialized first: a bad status stops
// the program before the headers, body or extensions are moved from.
HttpResponse::HttpResponse(uint16_t status, Headers&& headers, SdkBody&& body, Extensions&& extensions)
    : m_status(received_status(status)),
      m_headers(std::move(headers)),
      m_body(std::move(body)),
      m_extensions(std::move(extensions)) {}

HttpResponse HttpResponse::from_received(uint16_t status, Headers&& headers, SdkBody&& body) {
  return HttpResponse(status, std::move(headers), std::move(body), Extensions());
}

WriteResult HttpResponse::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Response")
      .field("status", m_status)
      .field("headers", m_headers)
      .field_with("body", [&](DiagnosticWriter& b) { return m_body.write_diagnostic(b, true); })
      .field("extensions", m_extensions)
      .finish();
}

}  // namespace ovx_fernix_runtime_api::http
