// Between the SDK's HTTP messages and the platform HTTP client's: requests go down with their
// headers (repeated values kept) and body, responses come up with their status, headers, a
// streaming body and the connection's path; and the connection record a request's capture yields
// for metrics and poisoning.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "platform/http/client.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"

namespace ovx_fernix_http_client {

namespace sdk_http = ovx_fernix_runtime_api::http;

// How the connection that carried a response was made; travels in the response's extensions.
struct ConnectPathInner {
  enum class Kind { direct, http_proxy, tunnel };
  Kind kind = Kind::direct;
  std::optional<std::string> auth;  // http_proxy: the proxy's Basic credentials, if any
  bool operator==(const ConnectPathInner&) const = default;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// The platform request with the SDK request's extensions, which the platform client does not carry.
struct LibraryRequest {
  // Provided, not defaulted: the conversion value-initialises one inside its expected, and with an
  // implicit constructor that would first zero all of it, the extensions' inline entries included.
  LibraryRequest() {}
  ovx::http::Request request;
  sdk_http::Extensions extensions;
  // For a streamed body: where the body leaves the SDK error it failed with, which the platform
  // client reports only as text (null without a streamed body).
  std::shared_ptr<ovx_fernix_types::BoxError> body_failure;
};

// Errors: a URI the platform client cannot address (its error as text).
[[nodiscard]] std::expected<LibraryRequest, sdk_http::HttpError> try_into_library_request(sdk_http::HttpRequest&& request);
// The body streams from the connection as the reader polls it.
[[nodiscard]] std::expected<sdk_http::HttpResponse, sdk_http::HttpError> try_from_library_response(ovx::http::Response&& response,
                                                                                                    sdk_http::Extensions&& extensions);

// The record of the connection `capture` holds, with a poison function bound to it; none while the
// client has not taken or opened a connection for the request.
[[nodiscard]] std::optional<ovx_fernix_runtime_api::client::connection::ConnectionMetadata> extract_connection_metadata(
    const std::shared_ptr<ovx::http::ConnectionCapture>& capture);

}  // namespace ovx_fernix_http_client
