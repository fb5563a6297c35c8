// The console sign-in service's two browser-facing endpoints on loopback, in process, for tests
// and benchmarks: the authorization page and the token endpoint, HTTP/1.1 keep-alive over plain
// TCP, one thread per connection.
//
// GET /v1/authorize checks the seven query parameters in their order (client id, response type
// "code", scope "openid", a loopback redirect URI, a 43-character challenge, method "SHA-256", a
// state), remembers challenge and redirect URI under a new code, and answers 302 to the redirect
// URI with code and state (or the scripted error redirect).
//
// POST /v1/token checks Content-Type and Content-Length, the body byte for byte against the one
// the code's attempt must send (client id, code, verifier, grant type, redirect URI, in that
// order, compact), that the verifier's S256 matches the remembered challenge, and the DPoP proof:
// the header exactly {"alg":"ES256","jwk":{...},"typ":"dpop+jwt"}, the claims exactly
// {"htm":"POST","htu":<this endpoint's URL>,"iat":...,"jti":...} with iat within five minutes of
// the fake's clock and a fresh version-4 jti, and the ES256 signature verified by the fake's own
// verifier over nettle. A code is good once. A broken rule is answered 400 with the rule, kept as
// the request's verdict. nettle and nlohmann's JSON reader are test oracles only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovx::testing {

struct FakeSigninRedirect {
  // An error redirect instead of a code, with these parameters.
  std::optional<std::string> error, error_description;
  // The state sent back: the request's own unless replaced or left out.
  std::optional<std::string> state_override;
  bool omit_state = false;
};

struct FakeSigninAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
};

struct FakeConsoleSigninOptions {
  std::string client_id;
  // The fake's clock for the proof's iat (Unix seconds); none: the wall clock.
  std::optional<int64_t> server_time;
  // The token endpoint's URL as clients reach it (through a TLS front on a service host name),
  // which the proof's htu must name; none: this listener's own URL.
  std::optional<std::string> public_token_url;
  // The codes handed out are this followed by a counter.
  std::string code_prefix = "code-";
  // The token answer's texts.
  std::string access_key_id = "AKIDQUARNTEST";
  std::string secret_access_key = "quarn-test-secret";
  std::string session_token = "session-token-1";
};

class FakeConsoleSignin {
 public:
  static std::expected<std::unique_ptr<FakeConsoleSignin>, std::string> start(FakeConsoleSigninOptions options);
  ~FakeConsoleSignin();
  uint16_t port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string token_url() const { return origin() + "/v1/token"; }

  // The next authorize requests' redirects, in order, before plain code redirects resume.
  void script_redirects(std::vector<FakeSigninRedirect> redirects);
  // The next valid token requests' answers, in order, before the success answer resumes.
  void script_tokens(std::vector<FakeSigninAnswer> answers);

  struct Seen {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case name -> value
    std::string body;
    std::string verdict;  // "ok", or the rule the request broke
  };
  std::vector<Seen> requests() const;
  // The public key (x || y, 64 bytes) of every proof that verified, in order.
  std::vector<std::string> proof_keys() const;

  struct Impl;

 private:
  FakeConsoleSignin() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
  std::shared_ptr<Impl> m_impl;
};

// nettle's verdict on a compact ES256 JWS under the key of its header's JWK.
bool es256_jws_verifies(const std::string& jws, std::string* public_key = nullptr);

}  // namespace ovx::testing
