/*
 * Joins the endpoint and request as text and lets Uri check the results: parse_authority takes the
 * prefixed authority, from_parts the whole. A refusal from either is wrapped in an
 * InvalidEndpointError with the InvalidUri as its cause. The checks run in the order authority,
 * scheme, joined URI, which decides the error reported when several would apply.
 */
#include "sdk/ovx_fernix_http/endpoint.hpp"

#include "platform/base/log.hpp"

namespace ovx_fernix_http::endpoint {

namespace log = ovx::base::log;

void InvalidEndpointError::display(std::string& out) const {
  switch (kind) {
    case Kind::endpoint_must_have_scheme: out += "endpoint must contain a valid scheme"; return;
    case Kind::failed_to_construct_authority:
      out += "endpoint must contain a valid authority when combined with endpoint prefix: " + authority;
      return;
    case Kind::failed_to_construct_uri: out += "failed to construct URI"; return;
  }
}

WriteResult InvalidEndpointError::write_diagnostic(DiagnosticWriter& w) const {
  auto k = [&](DiagnosticWriter& kw) -> WriteResult {
    // Both construction kinds are raised with a cause, which is dereferenced below; a missing
    // scheme has none.
    switch (kind) {
      case Kind::endpoint_must_have_scheme: return kw.write("EndpointMustHaveScheme");
      case Kind::failed_to_construct_authority:
        return kw.record("FailedToConstructAuthority").field("authority", authority).field("source", *cause).finish();
      case Kind::failed_to_construct_uri: return kw.record("FailedToConstructUri").field("source", *cause).finish();
    }
    return {};
  };
  return w.record("InvalidEndpointError").field_with("kind", k).finish();
}

std::expected<void, InvalidEndpointError> endpoint_apply_to_uri(Uri& request, const Uri& endpoint,
                                                               const std::optional<EndpointPrefix>& prefix) {
  using K = InvalidEndpointError::Kind;
  std::string authority(endpoint.authority().value_or(""));
  // Plain concatenation: "data-" and "h.example:8080" give "data-h.example:8080". No dot is added,
  // so a prefix meant as a separate label has to end with one.
  if (prefix && !prefix->prefix.empty()) authority = prefix->prefix + authority;
  auto parsed_authority = Uri::parse_authority(authority);
  if (!parsed_authority) return std::unexpected(InvalidEndpointError(K::failed_to_construct_authority, authority, parsed_authority.error()));
  auto scheme = endpoint.scheme();
  if (!scheme) return std::unexpected(InvalidEndpointError(K::endpoint_must_have_scheme, {}, std::nullopt));

  constexpr std::string_view target = "ovx_fernix_http::endpoint";
  if (auto query = endpoint.query(); query && log::enabled(log::Level::warning, target)) {
    log::write(log::Level::warning, target, "query specified in endpoint will be ignored during endpoint resolution",
               {{"query", log::redacted_query(*query)}});
  }

  std::string_view base = endpoint.path();
  if (base.empty()) base = "/";
  // Just one slash goes, since the join puts one back: "/base/" becomes "/base" and "/" becomes
  // empty.
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string_view own = request.path_and_query();
  if (own.empty() && !(request.authority() && !request.scheme())) own = "/";
  if (own.starts_with('/')) own.remove_prefix(1);
  // "/base" and "x?y=1" give "/base/x?y=1"; a request for "/" leaves nothing after the slash and
  // gives "/base/".
  std::string path = std::string(base) + "/" + std::string(own);

  auto joined = Uri::from_parts(*scheme, *parsed_authority, path);
  if (!joined) return std::unexpected(InvalidEndpointError(K::failed_to_construct_uri, {}, joined.error()));
  request = std::move(*joined);
  return {};
}

}  // namespace ovx_fernix_http::endpoint
