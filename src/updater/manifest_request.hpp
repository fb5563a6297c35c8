// The signed request for the update manifest: the three signed header values for a GET of the
// update URL (signature version 4, signing name "keldrane", the profile's temporary credentials),
// and the GET itself with its answer decoded to text.
//
// Each call makes its own signer input and HTTP client; nothing is shared between calls, so the
// check and the updater's task may sign at the same time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/base/system_time.hpp"
#include "platform/http/client.hpp"
#include "platform/http/error.hpp"
#include "platform/http/stream.hpp"
#include "platform/runtime/task.hpp"
#include "src/updater/error.hpp"

namespace zarn::updater {

inline constexpr std::string_view target = "zarn::updater";
inline constexpr std::string_view signing_name = "keldrane";

struct SignedUpdateHeaders {
  std::string authorization;   // "authorization"
  std::string security_token;  // "x-vqz-security-token"
  std::string date;            // "x-vqz-date"
};

// Fails with unparsable_update_url (the URI parser's text) or update_url_without_authority for a
// URL that is no HTTP request URI (also recorded as a telemetry error event "Error parsing update
// URL {url}" of type "updater", and logged with the context "Error parsing update URL");
// signing_failed when the signer refuses (a key or token that a header cannot carry among them);
// signed_request_malformed when a signed header is missing.
[[nodiscard]] std::expected<SignedUpdateHeaders, Error> sign_update_request(
    const std::string& url, const std::string& region, const std::string& access_key_id,
    std::string_view secret_access_key, std::string_view session_token,
    ovx::base::SystemTime now = ovx::base::SystemTime::now());

struct ManifestAnswer {
  uint16_t status = 0;
  std::string body;  // decoded text
};

struct FetchOptions {
  // The TLS client's layer; null: the system's roots (SSL_CERT_FILE and SSL_CERT_DIR honoured).
  std::shared_ptr<ovx::http::StreamLayer> tls;
  // Bounds the whole exchange, connection and body included.
  ovx::base::Duration limit = ovx::base::Duration::seconds(120);
};

// The proxy of the process environment (HTTP(S)_PROXY, ALL_PROXY, NO_PROXY) for the update's
// requests.
ovx::http::ProxySelector proxy_from_environment();

// GET of `url` with "accept: application/json" and the signed headers, in that order. A status
// that is not a success is an answer, not an error; errors are the HTTP client's (a timeout keeps
// the kind timeout).
ovx::runtime::Task<std::expected<ManifestAnswer, ovx::http::Error>> fetch_update_manifest(
    std::string url, SignedUpdateHeaders headers, FetchOptions options = {});

}  // namespace zarn::updater
