// A strict security-token service on loopback, in process, for tests and benchmarks: HTTP/1.1
// keep-alive over plain TCP or over TLS (GnuTLS, a test oracle, never in the product), speaking
// the form-encoded query protocol with XML answers.
//
// Every request is checked before it is answered: POST "/" with Content-Type
// "application/x-www-form-urlencoded", a Content-Length equal to the body, a Host, a body whose
// first two parameters are a known Action and Version=2011-06-15, strict percent-encoding. Signed
// actions (GetCallerIdentity, AssumeRole) must carry an OVX4-HMAC-SHA256 authorization for the
// configured key (or the temporary credentials its own role answers hand out, with their session
// token), region and service "quarn" whose signature the fake recomputes with its own signer
// (nettle's HMAC-SHA256), and the session token when one is configured; the unsigned action
// (AssumeRoleWithWebIdentity) must carry no signature. A request that breaks a rule is answered
// 400 "FakeRejected" with the rule as message, and the rule is kept as its verdict.
//
// Thread-safe; answers come from one thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovx::testing {

struct FakeQuarnOptions {
  std::string access_key_id = "AKIDQUARNTEST";
  std::string secret_access_key = "quarn-test-secret";
  std::optional<std::string> session_token;
  std::string region = "us-east-1";  // the signing region a signed request must name
  // The server's clock as Unix seconds, sent as "Date" and used to refuse a signature whose time
  // is more than five minutes off (403 "SignatureDoesNotMatch"); none: the wall clock.
  std::optional<int64_t> server_time;
  // TLS with the chain of platform/tls's test data when set.
  std::string chain_dir;
  std::string leaf = "leaf-p256";
  std::string intermediate = "inter-p256";
};

// An answer that replaces the fake's own for one request of an action.
struct FakeQuarnAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeQuarn {
 public:
  static std::expected<std::unique_ptr<FakeQuarn>, std::string> start(FakeQuarnOptions options);
  ~FakeQuarn();
  uint16_t port() const { return m_port; }

  // Answers for the next requests of `action`, in order, before the fake's own answers resume.
  void script(const std::string& action, std::vector<FakeQuarnAnswer> answers);

  struct Seen {
    std::string request_line;
    std::map<std::string, std::string> headers;  // lower-case name -> value (repeated names joined by ",")
    std::string body;
    std::string action;
    std::string verdict;  // "ok", or the rule the request broke
  };
  std::vector<Seen> requests() const;
  int connections() const { return m_connections.load(); }

  struct Impl;

 private:
  FakeQuarn() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace ovx::testing
