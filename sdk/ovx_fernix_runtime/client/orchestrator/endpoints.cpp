/*
 * Resolves the endpoint for an attempt and writes it into the request. orchestrate_endpoint adds
 * the identity to the parameters in the bag's top layer, lets the resolver prepare them, awaits
 * the answer and passes it to apply_endpoint, which changes the request's URI and headers. The
 * endpoint goes into the bag only after it has been applied, so a failure at any step leaves no
 * new one there for signing.
 */
#include "sdk/ovx_fernix_runtime/client/orchestrator/endpoints.hpp"

#include <algorithm>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_runtime_api/http/endpoint.hpp"

namespace ovx_fernix_runtime::client::orchestrator::endpoints {

namespace log = ovx::base::log;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::endpoint::EndpointResolverParams;
using ovx_fernix_types::endpoint::ResolveEndpointError;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime::client::orchestrator::endpoints";

// Gives the failure a readable message while keeping the underlying error reachable as its source.
BoxError endpoint_error(std::string message, BoxError source) {
  return ovx_fernix_types::box_error(ResolveEndpointError::message(std::move(message)).with_source(std::move(source)));
}
}  // namespace

std::expected<void, BoxError> apply_endpoint(HttpRequest* request, const Endpoint& endpoint, const ConfigBag& bag) {
  const EndpointPrefix* prefix = bag.load<EndpointPrefix>();
  if (log::enabled(log::Level::debug, target))
    log::write(log::Level::debug, target, "will apply endpoint " + diagnostic_text(endpoint),
               {{"endpoint_prefix", prefix ? "Some(" + diagnostic_text(*prefix) + ")" : std::string("None")}});
  if (request == nullptr) ovx::base::fatal("set during serialization");

  std::string_view url = endpoint.url();
  // Declared outside the block because url may point into it and is still read after the block
  // ends.
  std::string prefixed;  // the URL with the prefix, made only when there is one
  if (prefix != nullptr) {
    auto parsed = ovx_fernix_http::Uri::parse(endpoint.url());
    if (!parsed) return std::unexpected(ovx_fernix_types::box_error(std::move(parsed.error())));
    std::string_view path = parsed->path_and_query();
    prefixed = std::string(parsed->scheme().value_or("")) + "://" + std::string(prefix->as_str()) +
               std::string(parsed->authority().value_or("")) + std::string(path.empty() ? "/" : path);
    url = prefixed;
  }
  if (auto applied = ovx_fernix_runtime_api::http::endpoint_apply_to_uri(request->uri_mut(), url); !applied)
    return std::unexpected(endpoint_error("failed to apply endpoint `" + std::string(url) + "` to request `" + diagnostic_text(*request) + "`",
                                          ovx_fernix_types::box_error(std::move(applied.error()))));

  auto& headers = request->headers_mut();
  // Removing the name first makes the endpoint's values replace those the request already had,
  // while several values for one name are all kept. A name with no values is simply removed.
  for (const auto& [name, values] : endpoint.headers()) {
    (void)headers.remove(name);
    for (const std::string& value : values) {
      if (!ovx_fernix_runtime_api::http::is_token(name))
        return std::unexpected(endpoint_error("invalid header name", ovx_fernix_types::message_error("invalid HTTP header name")));
      // Control bytes are refused except tab, and so is 127. The cast matters where char is
      // signed: byte 195 would otherwise read as -61 and be rejected as below 32.
      bool value_ok = std::ranges::none_of(value, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
      });
      if (!value_ok)
        return std::unexpected(endpoint_error("invalid header value", ovx_fernix_types::message_error("failed to parse header value")));
      if (auto appended = headers.append(name, value); !appended)
        return std::unexpected(endpoint_error("invalid header value", ovx_fernix_types::box_error(std::move(appended.error()))));
    }
  }
  return {};
}

ovx::runtime::Task<std::expected<void, BoxError>> orchestrate_endpoint(const Identity& identity, HttpRequest* request,
                                                                       const RuntimeComponents& components, ConfigBag& bag) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "orchestrating endpoint resolution");
  // The search covers only the top layer, where the parameters can be changed in place; if they
  // are absent there, the process stops.
  auto* entry = bag.top_layer_mut().find_mut<EndpointResolverParams>();
  EndpointResolverParams* params = entry ? entry->value() : nullptr;
  if (params == nullptr) ovx::base::fatal("endpoint resolver params must be set in the interceptor state");
  // Must come before prepare_params and resolve, so that both work on parameters that already
  // include the identity.
  params->set_property(identity);
  const auto& resolver = components.endpoint_resolver();
  if (auto prepared = resolver->prepare_params(*params); !prepared) co_return std::unexpected(std::move(prepared.error()));
  if (log::enabled(log::Level::debug, target))
    log::write(log::Level::debug, target, "resolving endpoint", {{"endpoint_params", diagnostic_text(*params)}});
  auto resolving = resolver->resolve(*params);
  auto endpoint = co_await resolving;
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  if (auto applied = apply_endpoint(request, *endpoint, bag); !applied) co_return std::unexpected(std::move(applied.error()));
  // The endpoint is moved from here, so this has to follow apply_endpoint, which still reads it.
  bag.top_layer_mut().put(std::move(*endpoint));
  co_return std::expected<void, BoxError>();
}

}  // namespace ovx_fernix_runtime::client::orchestrator::endpoints
