// Placing a request on a resolved endpoint URL: the endpoint's scheme and authority, its path joined
// with the request's own path and query by exactly one slash. The endpoint's own query is never
// carried over (a warning under `ovx_fernix_http::endpoint` says so each time).
#pragma once

#include <expected>
#include <string_view>

#include "sdk/ovx_fernix_runtime_api/http/request.hpp"

namespace ovx_fernix_runtime_api::http {

// Errors, in this order, each leaving `request` unchanged: `InvalidUri` (the URL does not parse),
// `MissingAuthority`, `MissingScheme`, `InvalidUriParts` (the joined parts do not form a URI).
[[nodiscard]] std::expected<void, HttpError> endpoint_apply_to_uri(Uri& request, std::string_view endpoint_url);

}  // namespace ovx_fernix_runtime_api::http
