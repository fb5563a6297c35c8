#include "sdk/ovx_fernix_runtime_api/http/endpoint.hpp"

#include "sdk/ovx_fernix_http/endpoint.hpp"

namespace ovx_fernix_runtime_api::http {

std::expected<void, HttpError> endpoint_apply_to_uri(Uri& request, std::string_view endpoint_url) {
  auto endpoint = ovx_fernix_http::Uri::parse(endpoint_url);
  if (!endpoint) return std::unexpected(HttpError(HttpError::Kind::invalid_uri, ovx_fernix_types::box_error(endpoint.error())));
  if (!endpoint->authority()) return std::unexpected(HttpError(HttpError::Kind::missing_authority));
  if (!endpoint->scheme()) return std::unexpected(HttpError(HttpError::Kind::missing_scheme));
  // The join (base path, one slash, the request's path and query; the endpoint's query dropped
  // with its warning) is the one the credential clients use.
  ovx_fernix_http::Uri joined = request.parsed();
  auto applied = ovx_fernix_http::endpoint::endpoint_apply_to_uri(joined, *endpoint, std::nullopt);
  if (!applied) {
    return std::unexpected(
        HttpError(HttpError::Kind::invalid_uri_parts, ovx_fernix_types::box_error(std::move(applied.error()))));
  }
  request = Uri(std::move(joined));
  return {};
}

}  // namespace ovx_fernix_runtime_api::http
