// Places a request on a resolved endpoint URL: the endpoint's scheme and authority (with an
// optional host prefix) and its base path joined with the request's own path and query.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_http/uri.hpp"

namespace ovx_fernix_http::endpoint {

// A host label put in front of the endpoint's authority ("data-" before "host.example").
struct EndpointPrefix {
  std::string prefix;
};

class InvalidEndpointError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    endpoint_must_have_scheme,     // the endpoint URI has no scheme
    failed_to_construct_authority, // `authority` did not parse; `cause` says why
    failed_to_construct_uri,       // the joined parts do not form a URI; `cause` says why
  };
  InvalidEndpointError(Kind kind, std::string authority, std::optional<InvalidUri> cause)
      : kind(kind), authority(std::move(authority)), cause(cause) {}
  Kind kind;
  std::string authority;
  std::optional<InvalidUri> cause;
  void display(std::string& out) const override;
  const StdError* source() const override { return cause ? &*cause : nullptr; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
};

// Replaces `request` by the endpoint-based URI on success; leaves it unchanged on failure. An
// endpoint's own query is dropped with a warning.
[[nodiscard]] std::expected<void, InvalidEndpointError> endpoint_apply_to_uri(Uri& request, const Uri& endpoint,
                                                                             const std::optional<EndpointPrefix>& prefix);

}  // namespace ovx_fernix_http::endpoint
