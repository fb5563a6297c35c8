/*
 * Signs a GET of the update URL and, as a separate step, sends it. `sign_update_request` parses
 * the URL, signs it and picks three header values out of the signer's result;
 * `fetch_update_manifest` adds them to a request on a client built for that call, and `exchange`
 * reads and decodes the answer. Both steps must be given the same URL, because a version 4
 * signature covers host, path and query.
 */
#include "src/updater/manifest_request.hpp"

#include "platform/base/log.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"
#include "src/logging/logging.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/updater/body_text.hpp"

namespace zarn::updater {

namespace hr = ovx_sigv4::http_request;

std::expected<SignedUpdateHeaders, Error> sign_update_request(const std::string& url, const std::string& region,
                                                              const std::string& access_key_id,
                                                              std::string_view secret_access_key,
                                                              std::string_view session_token, ovx::base::SystemTime now) {
  auto fail = [](Error::Kind kind) { return std::unexpected(Error{.kind = kind}); };
  auto uri = ovx_fernix_http::Uri::parse(url);
  // A URI can parse and still lack a scheme or authority. `uri` is tested first because the other
  // two tests dereference it.
  if (!uri || !uri->scheme() || !uri->authority()) {
    telemetry::lock_telemetry()->record_error_event("Error parsing update URL " + url, "updater");
    // `uri.error()` may be read only when parsing failed, so the branch on `uri` picks both the
    // kind and whether there is a detail.
    Error error = uri ? Error{.kind = Error::Kind::update_url_without_authority}
                      : Error{.kind = Error::Kind::unparsable_update_url, .detail = uri.error().to_string()};
    logging::log_error_text("Error parsing update URL", display_text(error));
    return std::unexpected(std::move(error));
  }
  const std::string uri_text = uri->to_string();
  ovx_credential_types::Credentials credentials(access_key_id, secret_access_key, session_token, std::nullopt,
                                                "Static");
  auto identity = ovx_credential_types::identity_from_credentials(std::move(credentials));
  auto params = hr::SigningParamsBuilder()
                    .identity(identity)
                    .region(region)
                    .name(std::string(signing_name))
                    .time(now)
                    .settings(hr::default_signing_settings())
                    .build();
  // A failure in any of the signing steps from here on gives the same kind without a detail, so
  // the caller cannot tell which step refused.
  if (!params) return fail(Error::Kind::signing_failed);
  // Method, URI and empty body must match what `exchange` sends. The "accept" header is not handed
  // to the signer; it is added later, outside the signature.
  auto request = hr::SignableRequest::create("GET", uri_text, {}, hr::Bytes{});
  if (!request) return fail(Error::Kind::signing_failed);
  auto output = hr::http_request_sign(*request, *params);
  if (!output) return fail(Error::Kind::signing_failed);
  std::string applied_uri = uri_text;
  hr::HeaderPairs applied;
  if (!hr::apply_to_request(output->instructions, applied_uri, applied)) {
    return fail(Error::Kind::signing_failed);
  }
  // Names are compared byte for byte, so they must be lower case here. A value no header can carry
  // counts as absent, which makes both cases end as signed_request_malformed below.
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : applied) {
      if (n == name) {
        if (!hr::is_valid_header_value(v)) return std::nullopt;
        return v;
      }
    }
    return std::nullopt;
  };
  auto authorization = find("authorization");
  auto token = find("x-vqz-security-token");
  auto date = find("x-vqz-date");
  if (!authorization || !token || !date) return fail(Error::Kind::signed_request_malformed);
  return SignedUpdateHeaders{std::move(*authorization), std::move(*token), std::move(*date)};
}

ovx::http::ProxySelector proxy_from_environment() {
  // The proxy the network settings exported at start, with its no-proxy list, as every other
  // client of the application takes it.
  namespace proxy = ovx_fernix_http_client::client::proxy;
  return proxy::proxy_selector(proxy::ProxyMatcher::build(proxy::ProxySource::environment()));
}

namespace {

// `client` is held by reference across the awaits, so it must outlive this task;
// `fetch_update_manifest` keeps it in its own frame while it waits. The URI and headers are owned
// here.
ovx::runtime::Task<std::expected<ManifestAnswer, ovx::http::Error>> exchange(ovx::http::Client& client,
                                                                            ovx::http::Uri uri,
                                                                            ovx::http::Headers headers) {
  auto response = co_await client.send(ovx::http::Request("GET", std::move(uri), std::move(headers)));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // A manifest lists a few releases; an answer past a megabyte is not one.
  auto body = co_await response->body.read_all(1 << 20);
  // The limit is 1 << 20 = 1,048,576 bytes. When the body cannot be read, the status already
  // received is dropped with it.
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return ManifestAnswer{response->status, decode_body_text(*body, response->headers.get("content-type"))};
}

}  // namespace

// The arguments are taken by value because a coroutine can still need them after the caller's own
// strings are gone.
ovx::runtime::Task<std::expected<ManifestAnswer, ovx::http::Error>> fetch_update_manifest(std::string url,
                                                                                         SignedUpdateHeaders signed_headers,
                                                                                         FetchOptions options) {
  auto uri = ovx::http::parse_uri(url);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  ovx::http::ClientOptions client_options;
  client_options.tls = options.tls ? options.tls : telemetry::telemetry_tls_layer();
  // These two bound single phases; the `timeout` below bounds their sum. With a limit of 120 s,
  // 100 s of connecting leaves 20 s for the rest.
  client_options.connect_timeout = options.limit;
  client_options.read_timeout = options.limit;
  client_options.proxy = proxy_from_environment();
  ovx::http::Client client(std::move(client_options));
  ovx::http::Headers headers;
  headers.add("accept", "application/json");
  headers.add("authorization", std::move(signed_headers.authorization));
  headers.add("x-vqz-security-token", std::move(signed_headers.security_token));
  headers.add("x-vqz-date", std::move(signed_headers.date));
  auto result = co_await ovx::runtime::timeout(ovx::runtime::Nanos(options.limit.total_nanos()),
                                               exchange(client, std::move(*uri), std::move(headers)));
  // An empty outer result means that time ran out, and it is reported as a read timeout whichever
  // phase was under way. The exchange's own error sits in the inner result, passed on unchanged
  // below.
  if (!result) co_return std::unexpected(ovx::http::timeout_error(ovx::http::TimeoutPhase::read, options.limit));
  co_return std::move(*result);
}

}  // namespace zarn::updater
