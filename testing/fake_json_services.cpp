/*
 * Runs a small HTTP/1.1 server that judges each request against a route table and answers it from
 * a script or with a fixed success body. start() opens the listener and launches accept_loop(),
 * which gives each connection a thread running serve(). serve() cuts requests out of the byte
 * stream, has check() and then the route's extra_check judge them, picks the answer, records the
 * request and replies. The connection threads share one Impl, whose mutex guards the scripted
 * answers and the recorded requests. The destructor stops and joins the threads.
 */
#include "testing/fake_json_services.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "testing/loopback_listener.hpp"

namespace ovx::testing {

// `routes` and `host` are filled in before the accept loop starts and only read afterwards, so
// they need no lock; `mutex` guards `scripts` and `seen`.
struct FakeJsonService::Impl {
  std::vector<FakeJsonRoute> routes;
  uint16_t port = 0;
  std::string host;  // the Host every request names; empty: "127.0.0.1:<port>"
  mutable std::mutex mutex;
  std::map<std::string, std::deque<FakeJsonAnswer>> scripts;
  std::vector<FakeJsonService::Seen> seen;
};

FakeJsonRoute oidc_create_token_route() {
  FakeJsonRoute r;
  r.method = "POST", r.path = "/token";
  r.members = {{"clientId", "string"},    {"clientSecret", "string"}, {"code", "string"},
               {"codeVerifier", "string"}, {"deviceCode", "string"},   {"grantType", "string"},
               {"redirectUri", "string"},  {"refreshToken", "string"}, {"scope", "array"}};
  r.forbidden_headers = {"authorization"};
  r.success.body = R"({"accessToken":"fake-access-token","expiresIn":3600,"tokenType":"Bearer","refreshToken":"fake-refresh-token-2"})";
  return r;
}

// `has_body` must be switched off here because it defaults to true, and check() would then demand
// a JSON body. role_name has to precede account_id in the query.
FakeJsonRoute portal_get_role_credentials_route() {
  FakeJsonRoute r;
  r.method = "GET", r.path = "/federation/credentials";
  r.query = {"role_name", "account_id"};
  r.has_body = false;
  r.required_headers = {"x-vqz-pellan_bearer_token"};
  r.forbidden_headers = {"authorization"};
  r.success.body = R"({"roleCredentials":{"accessKeyId":"ASIAPORTALTEST","secretAccessKey":"portal-secret","sessionToken":"portal-token",)"
                   R"("expiration":1893456000000}})";
  return r;
}

// Forbids no headers. The DPoP variant of this route starts from this one and adds its required
// header and extra check.
FakeJsonRoute console_create_oauth2_token_route() {
  FakeJsonRoute r;
  r.method = "POST", r.path = "/v1/token";
  r.members = {{"clientId", "string"},     {"grantType", "string"},    {"code", "string"},
               {"redirectUri", "string"},  {"codeVerifier", "string"}, {"refreshToken", "string"}};
  r.success.body = R"({"accessToken":{"accessKeyId":"ASIALOGINTEST","secretAccessKey":"login-secret","sessionToken":"login-token"},)"
                   R"("tokenType":"urn:ovx:params:oauth:token-type:access_token_sigv4","expiresIn":900,"refreshToken":"login-refresh-2",)"
                   R"("idToken":"login-id-token"})";
  return r;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Unreserved bytes raw, every other byte as %XX with upper-case digits.
bool strictly_encoded(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') continue;
    auto is_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
    // An escape needs two digits after it: "%2F" passes, while "%2" is cut short and "%2f" has a
    // lower-case digit.
    if (c != '%' || i + 2 >= v.size() || !is_hex(v[i + 1]) || !is_hex(v[i + 2])) return false;
    i += 2;
  }
  return true;
}

// `path` and `query` are `target` split at its first '?', still percent-encoded, and header names
// are in lower case.
struct Request {
  std::string method, target, path, query, body;
  std::map<std::string, std::string> headers;
};

// Returns the first broken rule, so a request with several faults reports only the earliest one
// tested here. The text becomes both the recorded verdict and the message of the 400 answer.
std::string check(const Request& r, const FakeJsonRoute& route, uint16_t port, const std::string& host) {
  if (r.method != route.method) return "method";
  const std::string expected_host = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  if (auto h = r.headers.find("host"); h == r.headers.end() || h->second != expected_host) return "host";
  std::vector<std::string> keys;
  if (!r.query.empty()) {
    // The bound is <= so that a trailing '&' still yields one empty piece, which fails for lack of
    // '='. For "a=1&" the second round starts at 4, the size of the query.
    for (size_t at = 0; at <= r.query.size();) {
      size_t amp = r.query.find('&', at);
      std::string_view piece = std::string_view(r.query).substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos || !strictly_encoded(piece.substr(0, eq)) || !strictly_encoded(piece.substr(eq + 1))) return "query encoding";
      keys.emplace_back(piece.substr(0, eq));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
  }
  // Comparing whole lists catches missing, extra, repeated and reordered parameters at once.
  if (keys != route.query) return "query parameters";
  for (const auto& h : route.required_headers)
    if (!r.headers.contains(h)) return "missing header " + h;
  for (const auto& h : route.forbidden_headers)
    if (r.headers.contains(h)) return "forbidden header " + h;
  auto length = r.headers.find("content-length");
  if (!route.has_body) {
    if (!r.body.empty() || r.headers.contains("content-type") || (length != r.headers.end() && length->second != "0")) return "body on a bodiless call";
    return "ok";
  }
  if (auto t = r.headers.find("content-type"); t == r.headers.end() || t->second != "application/json") return "content-type";
  // Compared as text, so a length with leading zeros is refused even if its value is right.
  if (length == r.headers.end() || length->second != std::to_string(r.body.size())) return "content-length";
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "body is no JSON object";
  if (j.dump() != r.body) return "body is not compact JSON";
  // `next` is the first member still allowed. Members may be left out but not moved back: on the
  // console route, clientId sets it to 1 and code, at index 2, to 3, so a later grantType (index
  // 1) is no longer found.
  size_t next = 0;
  for (const auto& [key, value] : j.items()) {
    size_t at = next;
    while (at < route.members.size() && route.members[at].first != key) ++at;
    if (at == route.members.size()) return "member " + key + " unknown or out of order";
    const std::string& type = route.members[at].second;
    if ((type == "string" && !value.is_string()) || (type == "array" && !value.is_array())) return "member " + key + " of the wrong type";
    next = at + 1;
  }
  return "ok";
}

// Returns when receiving or sending fails; the caller closes `fd`. `pending` outlives each round
// because one read may bring the start of the next request too.
void serve(int fd, FakeJsonService::Impl* impl, const std::atomic<bool>* stop, std::atomic<int>* counter) {
  std::string pending;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!receive_some(fd, pending, *stop)) return;
    Request r;
    std::string_view head(pending.data(), end);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // For "POST /token HTTP/1.1" the spaces are at 4 and 11, which leaves 11 - 4 - 1 = 6
    // characters for the target.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (size_t at = eol == std::string_view::npos ? head.size() : eol + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      std::string_view h = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        // try_emplace leaves an existing entry alone, so a repeated header is appended to the
        // first value after a comma.
        auto [it, fresh] = r.headers.try_emplace(lower(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
        if (!fresh) it->second += "," + std::string(trim(h.substr(colon + 1)));
      }
      if (next == std::string_view::npos) break;
      at = next + 2;
    }
    // Stays 0 if the header is missing or does not start with a number; the body is then taken as
    // empty and check() decides what that means for the route.
    size_t length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end())
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
    // `head` and `line` point into `pending` and are invalid from here on; `r` holds its own
    // copies.
    pending.erase(0, end + 4);
    while (pending.size() < length)
      if (!receive_some(fd, pending, *stop)) return;
    r.body = pending.substr(0, length);
    pending.erase(0, length);

    const FakeJsonRoute* route = nullptr;
    for (const auto& candidate : impl->routes)
      if (candidate.path == r.path) route = &candidate;
    std::string verdict = route ? check(r, *route, impl->port, impl->host) : "path";
    // An "ok" verdict implies that a route was found, so `route` is not null here. The extra check
    // can therefore rely on the required headers being present.
    if (verdict == "ok" && route->extra_check) verdict = route->extra_check(FakeJsonSeen{r.method, r.target, r.headers, r.body, {}}, impl->port);
    FakeJsonAnswer answer;
    if (verdict != "ok") {
      nlohmann::json message = {{"message", verdict}};
      answer = {400, message.dump(), {{"x-vlqe-errortype", "FakeRejected"}}};
    } else {
      // Only accepted requests reach the script, so a refused one does not use up a scripted
      // answer.
      std::lock_guard lock(impl->mutex);
      auto& script = impl->scripts[r.path];
      if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      } else {
        answer = route->success;
      }
    }
    const int number = ++*counter;
    {
      // Recorded before the answer is sent, so a client that has its answer will find the request
      // in requests().
      std::lock_guard lock(impl->mutex);
      impl->seen.push_back({r.method, r.target, r.headers, r.body, verdict});
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status < 300 ? " OK" : " Error") + "\r\n";
    bool has_id = false;
    for (const auto& [k, v] : answer.headers) {
      out += k + ": " + v + "\r\n";
      has_id |= lower(k) == "x-vlqe-requestid" || lower(k) == "x-vqz-request-id";
    }
    // A scripted answer may carry its own request id under either name; the numbered one is added
    // only when it does not. The number counts across all connections.
    if (!has_id) out += "x-vlqe-requestid: fake-req-" + std::to_string(number) + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
    if (!send_all(fd, out)) return;
  }
}

}  // namespace

std::expected<std::unique_ptr<FakeJsonService>, std::string> FakeJsonService::start(std::vector<FakeJsonRoute> routes,
                                                                                   std::string host) {
  // The constructor is private, so std::make_unique cannot be used. The accept thread keeps the
  // raw pointer, which stays valid when the unique_ptr is moved to the caller.
  std::unique_ptr<FakeJsonService> s(new FakeJsonService);
  s->m_impl = std::make_shared<Impl>();
  s->m_impl->routes = std::move(routes);
  s->m_impl->host = std::move(host);
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get()] { p->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  s->m_impl->port = s->m_port;
  return s;
}

void FakeJsonService::accept_loop() {
  auto counter = std::make_shared<std::atomic<int>>(0);
  accept_until_stopped(m_listener, m_stop, [&](int fd) {
    // `fd` is captured by value because it is a parameter of the accept callback, while the thread
    // lives on. Each worker also shares ownership of the Impl and the counter.
    m_workers.emplace_back([fd, impl = m_impl, this, counter] {
      serve(fd, impl.get(), &m_stop, counter.get());
      close(fd);
    });
  });
}

// Adds to answers still queued for the path instead of replacing them.
void FakeJsonService::script(const std::string& path, std::vector<FakeJsonAnswer> answers) {
  std::lock_guard lock(m_impl->mutex);
  auto& q = m_impl->scripts[path];
  for (auto& a : answers) q.push_back(std::move(a));
}

// Returns a copy made under the lock, so the caller can read it while connections go on recording.
std::vector<FakeJsonService::Seen> FakeJsonService::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

FakeJsonService::~FakeJsonService() {
  // The workers read m_stop through `this`, so they have to end before the members are destroyed.
  stop_and_join(m_stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
