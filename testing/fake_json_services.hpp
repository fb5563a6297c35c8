// Strict fakes of the three JSON services (the single-sign-on OIDC and portal services and the
// console sign-in service) on loopback, in process, for tests and benchmarks: HTTP/1.1 keep-alive
// over plain TCP, one thread per connection.
//
// Every request is checked before it is answered: the route's method and path, its query
// parameters in their order with strict percent-encoding, a Host naming the fake's port, the
// headers the route requires and none it forbids (an authorization header on an unsigned call),
// and for a route with a body: Content-Type "application/json", a Content-Length equal to the
// body, and a compact JSON object whose members are known to the route, of the right JSON type and
// in the route's order. A request that breaks a rule is answered 400 "FakeRejected" (through
// "x-vlqe-errortype") with the rule as message, and the rule is kept as its verdict.
//
// Answers come from the route's script, in order, then from the route's own success answer.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovx::testing {

struct FakeJsonAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request as the fake received it.
struct FakeJsonSeen {
  std::string method, target;                  // "GET", "/federation/credentials?role_name=..."
  std::map<std::string, std::string> headers;  // lower-case name -> value; repeated headers joined by ","
  std::string body;
  std::string verdict;  // "ok", or the rule the request broke
};

struct FakeJsonRoute {
  std::string method;  // "POST"
  std::string path;    // "/token"
  // The query parameters the request must carry, in this order; none for a route without query.
  std::vector<std::string> query;
  // A JSON body's known members in their order, each with its JSON type ("string" or "array").
  // Empty with `has_body` false: the request must carry no body.
  bool has_body = true;
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<std::string> required_headers;   // lower-case names
  std::vector<std::string> forbidden_headers;  // lower-case names
  // A further check after the route's own rules: "ok", or the rule broken. Called with the request
  // (verdict not yet set) and the fake's port, on the connection's thread.
  std::function<std::string(const FakeJsonSeen& request, uint16_t port)> extra_check;
  FakeJsonAnswer success;
};

// The three services' routes and their success answers.
FakeJsonRoute oidc_create_token_route();
FakeJsonRoute portal_get_role_credentials_route();
FakeJsonRoute console_create_oauth2_token_route();

// What a DPoP proof (RFC 9449) of the console sign-in token request must hold beyond its form.
struct DpopExpectations {
  std::optional<int64_t> iat;              // exact; none: within 300 s of the machine's clock
  std::optional<std::string> jwk_x, jwk_y;  // the session key's coordinates (base64url), when known
};

// The verdict on one proof for a request to `htu`, checked with nettle's own ES256 verifier and
// nlohmann's JSON reader: "ok", or the rule broken. Three base64url parts without padding; the
// header exactly {"typ":"dpop+jwt","alg":"ES256","jwk":{"kty":"EC","x":..,"y":..,"crv":"P-256"}}
// and the claims {"jti":..,"htm":"POST","htu":..,"iat":..}, members in that order, compact; jti a
// lower-case version-4 UUID; the signature valid under the header's key. Built only where nettle
// is installed (OVX_TESTING_DPOP_ORACLE).
std::string dpop_proof_verdict(std::string_view proof, std::string_view htu, const DpopExpectations& expect);

// The console sign-in route whose requests must carry exactly one `dpop` header with a proof for
// the request's own URL and a jti no earlier request of this route used. `expect` is read at each
// request, so a test may change it between calls.
FakeJsonRoute console_create_oauth2_token_route_with_dpop(std::shared_ptr<const std::function<DpopExpectations()>> expect);

class FakeJsonService {
 public:
  // `host`: the Host every request must name, for a fake behind a TLS front under a public name;
  // empty: "127.0.0.1:<port>".
  static std::expected<std::unique_ptr<FakeJsonService>, std::string> start(std::vector<FakeJsonRoute> routes,
                                                                            std::string host = {});
  ~FakeJsonService();
  uint16_t port() const { return m_port; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Answers for the next requests of the route with `path`, in order.
  void script(const std::string& path, std::vector<FakeJsonAnswer> answers);

  using Seen = FakeJsonSeen;
  std::vector<Seen> requests() const;

  struct Impl;

 private:
  FakeJsonService() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace ovx::testing
