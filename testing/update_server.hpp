// The version endpoint and download site of the updates, on loopback over HTTPS (GnuTLS, a test
// oracle never linked into the product), HTTP/1.1 with one request per connection.
//
// Every request is checked against the request-signing rules with the fake's own signer
// (SHA-256 and HMAC-SHA256 from nettle, another oracle): the authorization header's credential,
// scope and signed headers are read, the canonical request of what arrived is built again, and the
// signature computed with the configured secret must match. The answer to a path is scripted: a
// list of answers played in order, the last one repeating.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovx::testing {

struct UpdateServerAnswer {
  UpdateServerAnswer() = default;
  UpdateServerAnswer(uint16_t status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), headers(std::move(headers)), body(std::move(body)) {}
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool content_length = true;          // false: the body runs to the close
  std::optional<size_t> cut_after;     // close after this many body bytes
  // The body is `body` sent again and again until the client goes away: without a length, or in
  // chunks of `body` with `chunked`.
  bool endless = false;
  bool chunked = false;  // Transfer-Encoding: chunked, one chunk per `body`
  // Run once the head is sent and before the body goes, on the server's thread: a test acts there
  // while the client holds the head and waits for the body.
  std::function<void()> before_body;
};

struct UpdateServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  // Whether the signature verified; `signature_problem` says why not.
  bool signature_valid = false;
  std::string signature_problem;
  std::optional<std::string> header(std::string_view name) const;
};

struct UpdateServerOptions {
  std::string chain_dir;  // platform/tls's test chains
  std::string leaf = "leaf-p256";
  std::string intermediate = "inter-p256";
  // What signatures are checked against.
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service = "keldrane";
};

class UpdateServer {
 public:
  static std::expected<std::unique_ptr<UpdateServer>, std::string> start(UpdateServerOptions options);
  ~UpdateServer();
  uint16_t port() const { return m_port; }
  // Scripts the answers of one path (the target without its query).
  void route(std::string path, std::vector<UpdateServerAnswer> answers);
  std::vector<UpdateServerRequest> requests() const;

  struct Impl;

 private:
  UpdateServer() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  std::shared_ptr<Impl> m_impl;
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
};

// The signature check alone, for requests given as method, target and headers (the fake's own
// signer): empty when the authorization header verifies, else the reason.
std::string check_request_signature(const UpdateServerRequest& request, const UpdateServerOptions& options);

}  // namespace ovx::testing
