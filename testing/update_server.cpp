/*
 * Runs a scripted HTTPS server in which each connection has its own thread, carries one request
 * and is then closed. A worker reads the request head, checks its signature, stores it, picks the
 * next answer scripted for the path and sends it, whole or cut short. Tests may call route() and
 * requests() while workers run, because the routes, play counts and stored requests share one
 * mutex in Impl. The threads reach the server and Impl through plain pointers, so the destructor
 * has to end them before either goes away.
 */
#include "testing/update_server.hpp"

#include "testing/loopback_listener.hpp"
#include "testing/tls_credentials.hpp"
#include "testing/oracle_signer.hpp"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace ovx::testing {

// The mutex guards routes, played and requests. Options and credentials are set in start() before
// the accept thread exists and are only read afterwards, so workers use them without the lock.
struct UpdateServer::Impl {
  UpdateServerOptions options;
  gnutls_certificate_credentials_t credentials = nullptr;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::map<std::string, std::vector<UpdateServerAnswer>> routes;
  std::map<std::string, size_t> played;
  std::vector<UpdateServerRequest> requests;
  ~Impl() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

// Names are compared exactly, so the name must be given in lower case, as read_request() stores
// them. A header that arrived twice yields its first value.
std::optional<std::string> UpdateServerRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

namespace {

// The value of "Name=" inside the authorization header, up to the next comma.
std::string auth_field(const std::string& auth, std::string_view name) {
  size_t at = auth.find(std::string(name) + "=");
  if (at == std::string::npos) return {};
  // Steps over the name and the equals sign. In "A=1,B=22" the name B is found at 4, so its value
  // starts at 6; with no comma after it, the value runs to the end.
  at += name.size() + 1;
  return auth.substr(at, auth.find(',', at) - at);
}

// Empty items between separators are kept, but a trailing separator adds none: "a//b" gives three
// items, "a/" gives one and an empty string gives none.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);) out.push_back(item);
  return out;
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encode(std::string_view s, bool keep_slash) {
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; a negative char would index
  // outside the digit table. A space, 0x20, becomes %20.
  for (unsigned char c : s) {
    if (unreserved(char(c)) || (keep_slash && c == '/')) {
      out += char(c);
    } else {
      static const char d[] = "0123456789ABCDEF";
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

bool send_all(gnutls_session_t tls, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(tls, bytes.data(), bytes.size());
    // Nothing has been taken off bytes here, so the retry passes the same data again, as GnuTLS
    // requires after these two results.
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Reads up to the blank line that ends the head and parses only that. Bytes received after it are
// dropped with the buffer, so a request body never reaches the caller.
std::optional<UpdateServerRequest> read_request(gnutls_session_t tls) {
  std::string pending;
  char buf[4096];
  while (pending.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = gnutls_record_recv(tls, buf, sizeof buf);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    // The size is tested before the append, so the buffer can pass 65536 by at most one read of
    // 4096 bytes.
    if (n <= 0 || pending.size() > 65536) return std::nullopt;
    pending.append(buf, size_t(n));
  }
  UpdateServerRequest r;
  auto lines = split(pending.substr(0, pending.find("\r\n\r\n")), '\n');
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  auto first = split(lines[0], ' ');
  if (first.size() != 3) return std::nullopt;
  r.method = first[0];
  r.target = first[1];
  for (size_t i = 1; i < lines.size(); i++) {
    // Only the first colon separates, so a host value keeps its port: "Host: a:80" gives "host"
    // and "a:80".
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string name = lines[i].substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string value = lines[i].substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a value of blanks only, find_last_not_of() returns npos, npos + 1 wraps to 0 and the
    // value ends up empty.
    value.erase(value.find_last_not_of(" \t") + 1);
    r.headers.emplace_back(std::move(name), std::move(value));
  }
  return r;
}

}  // namespace

std::string check_request_signature(const UpdateServerRequest& request, const UpdateServerOptions& options) {
  auto auth = request.header("authorization");
  if (!auth) return "no authorization header";
  if (!auth->starts_with("OVX4-HMAC-SHA256 ")) return "not an OVX4-HMAC-SHA256 authorization";
  auto credential = split(auth_field(*auth, "Credential"), '/');
  // The five parts are key id, date, region, service and the fixed ending. A missing Credential
  // field splits into no parts and is refused here as well.
  if (credential.size() != 5) return "malformed credential";
  if (credential[0] != options.access_key_id) return "unknown access key id";
  const std::string& date = credential[1];
  if (credential[2] != options.region || credential[3] != options.service || credential[4] != "ovx4_request") {
    return "wrong credential scope";
  }
  auto date_time = request.header("x-vqz-date");
  if (!date_time || !date_time->starts_with(date)) return "x-vqz-date does not match the scope's date";
  const std::string signed_headers = auth_field(*auth, "SignedHeaders");
  const std::vector<std::string> names = split(signed_headers, ';');
  std::string header_lines;
  // The lines follow the order of SignedHeaders, not the order of arrival, because the client
  // signed them in the order it lists.
  for (const std::string& name : names) {
    auto value = request.header(name);
    if (!value) return "signed header " + name + " is missing";
    header_lines += name + ":" + *value + "\n";
  }
  auto is_signed = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (!is_signed("host") || !is_signed("x-vqz-date")) return "host or x-vqz-date is not signed";
  if (request.header("x-vqz-security-token") && !is_signed("x-vqz-security-token")) {
    return "the session token is not signed";
  }
  std::string path = request.target.substr(0, request.target.find('?'));
  std::string query;
  if (size_t q = request.target.find('?'); q != std::string::npos) {
    auto pairs = split(request.target.substr(q + 1), '&');
    // The canonical query has its pairs sorted, so "b=2&a=1" is checked as "a=1&b=2". The pairs
    // themselves stay as they were sent.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& p : pairs) query += (query.empty() ? "" : "&") + p;
  }
  // The path is encoded as it arrived, so an escape in it is escaped again: /a%20b enters as
  // /a%2520b. The header lines already end in a newline; the extra one makes the blank line before
  // the list of signed names.
  const std::string canonical = request.method + "\n" + encode(path, true) + "\n" + query + "\n" + header_lines +
                                "\n" + signed_headers + "\n" + oracle_sha256_hex("");
  const std::string scope = date + "/" + options.region + "/" + options.service + "/ovx4_request";
  const std::string to_sign = "OVX4-HMAC-SHA256\n" + *date_time + "\n" + scope + "\n" + oracle_sha256_hex(canonical);
  const std::string want = oracle_signature(options.secret_access_key, date, options.region, options.service, to_sign);
  if (auth_field(*auth, "Signature") != want) return "signature mismatch";
  return {};
}

namespace {

void serve(int fd, UpdateServer::Impl* impl) {
  gnutls_session_t tls;
  gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
  gnutls_set_default_priority(tls);
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, impl->credentials);
  if (handshake_server(tls, fd)) {
    if (auto request = read_request(tls)) {
      request->signature_problem = check_request_signature(*request, impl->options);
      request->signature_valid = request->signature_problem.empty();
      std::string path = request->target.substr(0, request->target.find('?'));
      UpdateServerAnswer answer(404, "not found");
      {
        // The request is stored before any answer byte goes out, so a client that has its answer
        // finds the request in requests(). The lock ends before sending: before_body may then call
        // route() or requests() without a deadlock, and a slow client holds up no other worker.
        std::lock_guard lock(impl->mutex);
        impl->requests.push_back(*request);
        if (auto it = impl->routes.find(path); it != impl->routes.end() && !it->second.empty()) {
          size_t& n = impl->played[path];
          // The count goes on past the end of the list and the index stops at the last answer.
          // With two answers, the third request has n = 2 and plays index 1.
          answer = it->second[std::min(n, it->second.size() - 1)];
          ++n;
        }
      }
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nConnection: close\r\n";
      for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
      if (answer.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (answer.content_length && !answer.endless) {
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
      }
      head += "\r\n";
      std::string body = answer.body;
      // Cutting comes after the head is built, so Content-Length still gives the full size: a body
      // of 10 bytes cut after 4 promises 10 and delivers 4.
      if (answer.cut_after) body = body.substr(0, *answer.cut_after);
      if (answer.chunked) {
        std::ostringstream framed;
        // The chunk size is written in hexadecimal, "1a" for 26 bytes. The frame is built once, so
        // an endless answer repeats it as it is.
        framed << std::hex << body.size() << "\r\n" << body << "\r\n";
        body = framed.str();
      }
      bool sent = send_all(tls, head);
      if (sent && answer.before_body) answer.before_body();
      sent = sent && send_all(tls, body);
      while (sent && answer.endless && !impl->stop) sent = send_all(tls, body);
      if (sent && answer.chunked) sent = send_all(tls, "0\r\n\r\n");
      // Sends the TLS close notice without waiting for the client's. For a body without a length
      // this marks the proper end; a cut answer leaves it out, so the client can tell that the
      // stream broke off.
      if (sent && !answer.cut_after) gnutls_bye(tls, GNUTLS_SHUT_WR);
    }
  }
  gnutls_deinit(tls);
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<UpdateServer>, std::string> UpdateServer::start(UpdateServerOptions options) {
  std::unique_ptr<UpdateServer> s(new UpdateServer);
  s->m_impl = std::make_shared<Impl>();
  s->m_impl->options = std::move(options);
  const UpdateServerOptions& o = s->m_impl->options;
  // The credentials must be loaded before accepting starts, since a connection may be served at
  // once.
  if (!load_test_chain(s->m_impl->credentials, o.chain_dir, o.leaf, o.intermediate)) {
    return std::unexpected("cannot load the test chain " + o.leaf);
  }
  // The captured pointer stays valid when the unique_ptr is returned, as the object itself does
  // not move.
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get()] { p->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  return s;
}

void UpdateServer::route(std::string path, std::vector<UpdateServerAnswer> answers) {
  std::lock_guard lock(m_impl->mutex);
  // Forgetting the count makes the new list start at its first answer. This must come first,
  // because the next line moves path away.
  m_impl->played.erase(path);
  m_impl->routes[std::move(path)] = std::move(answers);
}

std::vector<UpdateServerRequest> UpdateServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

void UpdateServer::accept_loop() {
  accept_until_stopped(m_listener, m_impl->stop, [this](int fd) { m_workers.emplace_back(serve, fd, m_impl.get()); });
}

UpdateServer::~UpdateServer() {
  // Must leave no thread joinable: destroying a joinable std::thread ends the process.
  stop_and_join(m_impl->stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
