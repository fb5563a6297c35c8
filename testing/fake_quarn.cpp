/*
 * Runs an HTTP/1.1 server in process that plays a token service for tests. The accept loop starts
 * a thread per connection, which sets up TLS if credentials were loaded and then cuts requests out
 * of the byte stream one after another. A request is parsed, checked against strict form and
 * signature rules, answered from the action's script queue or with a built-in document, and
 * recorded before the reply is sent. Connection threads share the options, scripts and record
 * through one Impl, plus a stop flag and a reply counter. Scripts should be queued before the
 * request they are meant for arrives.
 */
#include "testing/fake_quarn.hpp"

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
#include <cctype>
#include <charconv>
#include <ctime>
#include <deque>

namespace ovx::testing {

// The mutex guards scripts and seen. The options and credentials are filled in before the accept
// thread starts and are read without the lock, so they must not change after that.
struct FakeQuarn::Impl {
  FakeQuarnOptions options;
  gnutls_certificate_credentials_t credentials = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<FakeQuarnAnswer>> scripts;
  std::vector<FakeQuarn::Seen> seen;
  // Worker threads hold a shared_ptr to this object, so the credentials are freed only after the
  // last session that refers to them has been torn down.
  ~Impl() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

namespace {

// One connection's bytes, plain or through a TLS session.
struct Conn {
  // Borrowed: serve_connection closes the descriptor and frees the session. Copies of a Conn refer
  // to the same connection.
  int fd;
  gnutls_session_t tls = nullptr;
  bool send_all(std::string_view bytes) const {
    // One call may take only part of the bytes, so what was sent is cut off the front and the rest
    // goes round again. MSG_NOSIGNAL turns a write to a closed peer into an error return instead
    // of a SIGPIPE that would end the test process.
    while (!bytes.empty()) {
      ssize_t n = tls ? gnutls_record_send(tls, bytes.data(), bytes.size()) : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (tls && (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Appends what arrives; false at the end of the connection or when stopping.
  bool receive(std::string& into, const std::atomic<bool>& stop) const {
    char buf[16384];
    while (!stop.load()) {
      // GnuTLS may already hold decrypted bytes from an earlier record. The socket can then be
      // idle, and polling it would wait for data that has in fact arrived.
      if (!(tls && gnutls_record_check_pending(tls) > 0)) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit lets an idle connection notice the stop flag; a timeout just goes back
        // to the loop test.
        if (poll(&p, 1, 50) <= 0) continue;
      }
      ssize_t n = tls ? gnutls_record_recv(tls, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      // A TLS record may be incomplete although the socket was readable, so this is not the end of
      // the connection.
      if (tls && (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)) continue;
      if (n <= 0) return false;
      into.append(buf, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7F
  // can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decodes a strictly encoded form value: unreserved bytes raw, every other byte as %XX (upper case).
std::optional<std::string> form_decode(std::string_view v) {
  // A '+' is refused like any other raw reserved byte, so a space has to arrive as %20. Nullopt
  // means the encoding is wrong, while an empty input decodes to an empty string.
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == '%') {
      auto is_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
      // Both digits must lie inside the value: in "%2F" i is 0 and i + 2 is 2, below the size 3,
      // so it decodes to '/'. In "%2" the size is 2 and the value is refused.
      if (i + 2 >= v.size() || !is_hex(v[i + 1]) || !is_hex(v[i + 2])) return std::nullopt;
      int value = 0;
      std::from_chars(v.data() + i + 1, v.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Takes the fixed form "20300102T030405Z": the date digits are at 0, 4 and 6, the time digits at
// 9, 11 and 13. tm counts years from 1900 and months from 0, so this gives tm_year 130 and tm_mon
// 0. timegm reads the fields as UTC, where mktime would apply the local time zone.
std::optional<int64_t> parse_amz_time(std::string_view t) {
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  std::tm tm{};
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    std::from_chars(t.data() + at, t.data() + at + n, v);
    return v;
  };
  tm.tm_year = num(0, 4) - 1900, tm.tm_mon = num(4, 2) - 1, tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2), tm.tm_min = num(11, 2), tm.tm_sec = num(13, 2);
  return static_cast<int64_t>(timegm(&tm));
}

// Zero gives "Thu, 01 Jan 1970 00:00:00 GMT". The day and month names come from strftime and so
// follow the process's locale.
std::string http_date(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Quotes stay as they are, because the results are placed in element text and not in attributes.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string error_document(std::string_view code, std::string_view message) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + xml_escape(code) + "</Code><Message>" + xml_escape(message) +
         "</Message></Error><RequestId>in-body-id</RequestId></ErrorResponse>";
}

// The form is a vector and not a map because check tests the position of the first two parameters.
// The body is kept undecoded, since the signature covers its exact bytes.
struct Request {
  std::string line;
  std::map<std::string, std::string> headers;
  std::vector<std::pair<std::string, std::string>> form;
  std::string body;
};

// check refers to these two entries by index, so a further signed action needs a change there too.
constexpr std::string_view signed_actions[] = {"GetCallerIdentity", "AssumeRole"};
// The temporary credentials of every role answer of the fake's own.
constexpr std::string_view issued_key_id = "ASIAQUARNTEST";
// own_answer repeats the three issued values as literal XML. They must change together, or a
// client signing with the credentials it was handed fails the check.
constexpr std::string_view issued_secret = "assumed-secret";
constexpr std::string_view issued_token = "assumed-token";

// The rule the request breaks, or "ok".
std::string check(const Request& r, const FakeQuarnOptions& o, int64_t now) {
  // The tests run in order and the first broken rule is returned, so later ones may rely on
  // earlier ones. The time test comes last on purpose: "skewed" implies that the signature
  // matched.
  if (r.line != "POST / HTTP/1.1") return "request line is \"" + r.line + "\"";
  auto header = [&](std::string_view name) -> const std::string* {
    auto it = r.headers.find(std::string(name));
    return it == r.headers.end() ? nullptr : &it->second;
  };
  if (const auto* ct = header("content-type"); !ct || *ct != "application/x-www-form-urlencoded") return "content-type";
  if (header("transfer-encoding")) return "transfer-encoding";
  const auto* length = header("content-length");
  // The body was cut to the number parsed from this header, so comparing the text catches a
  // missing header and spellings such as "007" for 7.
  if (!length || *length != std::to_string(r.body.size())) return "content-length";
  if (!header("host")) return "host";
  // The size test comes first because the entries at 0 and 1 are read right after it.
  if (r.form.size() < 2 || r.form[0].first != "Action" || r.form[1] != std::pair<std::string, std::string>{"Version", "2011-06-15"})
    return "action and version first";
  const std::string& action = r.form[0].second;
  const bool is_signed = action == signed_actions[0] || action == signed_actions[1];
  if (!is_signed && action != "AssumeRoleWithWebIdentity") return "unknown action " + action;
  if (!is_signed) {
    if (header("authorization") || header("x-vqz-security-token")) return "unsigned action carries a signature";
    return "ok";
  }
  const auto* auth = header("authorization");
  const auto* date = header("x-vqz-date");
  if (!auth || !date) return "no signature";
  const std::string prefix = "OVX4-HMAC-SHA256 Credential=";
  if (!auth->starts_with(prefix)) return "authorization algorithm";
  const size_t comma1 = auth->find(", SignedHeaders="), comma2 = auth->find(", Signature=");
  if (comma1 == std::string::npos || comma2 == std::string::npos) return "authorization form";
  const std::string credential = auth->substr(prefix.size(), comma1 - prefix.size());
  // 16 is the length of ", SignedHeaders=" and 12 that of ", Signature=", so the pieces hold just
  // the values.
  const std::string signed_list = auth->substr(comma1 + 16, comma2 - comma1 - 16);
  const std::string signature = auth->substr(comma2 + 12);
  const std::string scope_date = date->substr(0, 8);
  // For the date 20300102T030405Z and the default region this is
  // "20300102/us-east-1/quarn/ovx4_request". The day comes from the request's own date header, so
  // a credential naming another day is refused as a scope error.
  const std::string scope = scope_date + "/" + o.region + "/quarn/ovx4_request";
  // The configured key, or the temporary credentials the fake's own role answers hand out (a
  // role hop signs with the credentials of the hop before).
  std::string secret = o.secret_access_key;
  // From here on the token that is demanded belongs to the key that signed: issued credentials
  // require the issued token even when none is configured.
  std::optional<std::string> session_token = o.session_token;
  if (credential == std::string(issued_key_id) + "/" + scope) {
    secret = std::string(issued_secret);
    session_token = std::string(issued_token);
  } else if (credential != o.access_key_id + "/" + scope) {
    return "credential scope " + credential;
  }
  if (session_token) {
    const auto* token = header("x-vqz-security-token");
    if (!token || *token != *session_token) return "security token";
  }
  std::vector<std::string> names;
  // Splits at ';', so "host;x-vqz-date" gives two names. With <= a trailing ';' still yields an
  // empty last name instead of being dropped unnoticed.
  for (size_t at = 0; at <= signed_list.size();) {
    size_t semi = signed_list.find(';', at);
    names.push_back(signed_list.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  auto listed = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  if (!listed("host") || !listed("x-vqz-date") || (session_token && !listed("x-vqz-security-token"))) return "signed headers " + signed_list;
  if (!std::is_sorted(names.begin(), names.end())) return "signed headers unsorted";
  // The method, the path and an empty query line. The listed headers follow in list order, then a
  // blank line, the list itself and the hash of the body; one differing byte changes the
  // signature.
  std::string canonical = "POST\n/\n\n";
  for (const std::string& n : names) {
    // Header keys were lower-cased while parsing, so a listed name with capitals counts as
    // missing.
    const auto* v = header(n);
    if (!v) return "signed header missing: " + n;
    canonical += n + ":" + *v + "\n";
  }
  canonical += "\n" + signed_list + "\n" + oracle_sha256_hex(r.body);
  const std::string to_sign = "OVX4-HMAC-SHA256\n" + *date + "\n" + scope + "\n" + oracle_sha256_hex(canonical);
  if (oracle_signature(secret, scope_date, o.region, "quarn", to_sign) != signature) return "signature";
  auto when = parse_amz_time(*date);
  // The difference is taken in either direction: 300 seconds off still passes, 301 does not.
  if (!when || (*when > now ? *when - now : now - *when) > 300) return "skewed";
  return "ok";
}

// The first match wins, and a missing parameter gives an empty string.
std::string form_value(const Request& r, std::string_view name) {
  for (const auto& [k, v] : r.form)
    if (k == name) return v;
  return {};
}

// The fake's own answer to a request that passed every check.
FakeQuarnAnswer own_answer(const Request& r, const std::string& action) {
  if (action == "GetCallerIdentity") {
    return {200,
            "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>AIDAQUARNTESTUSER</UserId><Account>123456789012</Account>"
            "<Qrn>qrn:ovx:iam::123456789012:user/render</Qrn></GetCallerIdentityResult><ResponseMetadata><RequestId>in-body-id"
            "</RequestId></ResponseMetadata></GetCallerIdentityResponse>",
            {}};
  }
  // Both values come from the client, so they are escaped before they go into the XML.
  const std::string session = form_value(r, "RoleSessionName");
  const std::string role = form_value(r, "RoleQrn");
  const std::string result =
      "<Credentials><AccessKeyId>ASIAQUARNTEST</AccessKeyId><SecretAccessKey>assumed-secret</SecretAccessKey>"
      "<SessionToken>assumed-token</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration></Credentials>"
      "<AssumedRoleUser><AssumedRoleId>AROAQUARNTEST:" + xml_escape(session) + "</AssumedRoleId><Qrn>" + xml_escape(role) + "/" +
      xml_escape(session) + "</Qrn></AssumedRoleUser><PackedPolicySize>6</PackedPolicySize>";
  if (action == "AssumeRole")
    return {200, "<AssumeRoleResponse><AssumeRoleResult>" + result + "</AssumeRoleResult></AssumeRoleResponse>", {}};
  return {200,
          "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><SubjectFromWebIdentityToken>subject"
          "</SubjectFromWebIdentityToken><Audience>client.test</Audience><Provider>idp.test</Provider>" + result +
              "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
          {}};
}

// Handles one connection until the peer closes it, a send fails or stop is set. A request cut
// short by any of these gets no answer and is not recorded.
void serve(Conn conn, FakeQuarn::Impl* impl, const std::atomic<bool>* stop, std::atomic<int>* counter) {
  // Outlives a single request: bytes read past the end of one are the start of the next.
  std::string pending;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!conn.receive(pending, *stop)) return;
    Request r;
    // A view into pending, so everything needed from it is copied out before the erase below.
    std::string_view head(pending.data(), end);
    size_t eol = head.find("\r\n");
    r.line = std::string(head.substr(0, eol));
    for (size_t at = eol == std::string_view::npos ? head.size() : eol + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      std::string_view line = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        auto [it, fresh] = r.headers.try_emplace(name, value);
        // Repeated headers are joined with a bare comma, and this joined text is what the
        // signature check hashes.
        if (!fresh) it->second += "," + value;
      }
      if (next == std::string_view::npos) break;
      at = next + 2;
    }
    // Stays 0 when the header is absent or not a number; check then rejects the request.
    size_t length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end())
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
    pending.erase(0, end + 4);
    while (pending.size() < length)
      if (!conn.receive(pending, *stop)) return;
    r.body = pending.substr(0, length);
    pending.erase(0, length);

    // A malformed pair is left out but parsing goes on, so the action can still be recorded for a
    // request that is rejected.
    bool strict = true;
    for (size_t at = 0; at < r.body.size();) {
      size_t amp = r.body.find('&', at);
      std::string_view piece = std::string_view(r.body).substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = piece.find('=');
      auto name = form_decode(piece.substr(0, eq));
      auto value = form_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      if (!name || !value || eq == std::string_view::npos) strict = false;
      else r.form.emplace_back(std::move(*name), std::move(*value));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }

    const FakeQuarnOptions& o = impl->options;
    // The same instant serves the skew test and the Date header, so a client that corrects its
    // clock from the reply will agree with the check.
    const int64_t now = o.server_time ? *o.server_time : static_cast<int64_t>(std::time(nullptr));
    std::string verdict = strict ? check(r, o, now) : "form encoding";
    const std::string action = r.form.empty() ? std::string() : r.form[0].second;
    FakeQuarnAnswer answer;
    if (verdict == "skewed") {
      answer = {403, error_document("SignatureDoesNotMatch", "Signature expired: the request time is too far from the server time"), {}};
      verdict = "ok";  // the signature itself was right; the refusal is the service's answer
    } else if (verdict != "ok") {
      answer = {400, error_document("FakeRejected", verdict), {}};
    } else {
      // Taking from the queue under the lock gives each scripted answer to one request, even with
      // several connections. Rejected and skewed requests do not get here and so use up no
      // scripted answer.
      std::lock_guard lock(impl->mutex);
      auto& script = impl->scripts[action];
      if (!script.empty()) {
        answer = std::move(script.front());
        script.pop_front();
      } else {
        answer = own_answer(r, action);
      }
    }
    // Starts at 1 and runs across all connections of this fake, so generated request ids do not
    // repeat.
    const int number = ++*counter;
    {
      // Recorded before sending, so a client that has its reply will find the request in
      // requests().
      std::lock_guard lock(impl->mutex);
      impl->seen.push_back({r.line, r.headers, r.body, action, verdict});
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status < 300 ? " OK" : " Error") + "\r\n";
    out += "Date: " + http_date(now) + "\r\n";
    bool has_id = false;
    for (const auto& [k, v] : answer.headers) {
      out += k + ": " + v + "\r\n";
      // A scripted id under either name, in any letter case, suppresses the generated one.
      has_id |= lower(k) == "x-vlqe-requestid" || lower(k) == "x-vqz-request-id";
    }
    if (!has_id) out += "x-vlqe-requestid: fake-req-" + std::to_string(number) + "\r\n";
    out += "Content-Type: text/xml\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
    if (!conn.send_all(out)) return;
  }
}

// Owns the descriptor. The order at the end matters: the closing alert needs a live session, and
// the session writes to the socket, so the descriptor is closed last. After a failed handshake no
// request is read.
void serve_connection(int fd, FakeQuarn::Impl* impl, const std::atomic<bool>* stop, std::atomic<int>* counter) {
  Conn conn{fd};
  if (impl->credentials != nullptr) {
    gnutls_init(&conn.tls, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
    gnutls_set_default_priority(conn.tls);
    gnutls_credentials_set(conn.tls, GNUTLS_CRD_CERTIFICATE, impl->credentials);
    if (handshake_server(conn.tls, fd)) {
      serve(conn, impl, stop, counter);
      // SHUT_WR sends the closing alert without waiting for the peer's, so a silent client cannot
      // hold up the thread here.
      gnutls_bye(conn.tls, GNUTLS_SHUT_WR);
    }
    gnutls_deinit(conn.tls);
  } else {
    serve(conn, impl, stop, counter);
  }
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<FakeQuarn>, std::string> FakeQuarn::start(FakeQuarnOptions options) {
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<FakeQuarn> s(new FakeQuarn);
  s->m_impl = std::make_shared<Impl>();
  s->m_impl->options = std::move(options);
  // The parameter has been moved from, so the options are read from their new place.
  const FakeQuarnOptions& o = s->m_impl->options;
  if (!o.chain_dir.empty()) {
    if (!load_test_chain(s->m_impl->credentials, o.chain_dir, o.leaf, o.intermediate))
      return std::unexpected("cannot load the test chain " + o.leaf);
  }
  // The thread gets a raw pointer, which stays valid when the unique_ptr is returned because the
  // object itself does not move. Options and credentials must be complete by now.
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get()] { p->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  return s;
}

void FakeQuarn::accept_loop() {
  // Shared with the workers because they may still be serving after this function has returned.
  auto counter = std::make_shared<std::atomic<int>>(0);
  accept_until_stopped(m_listener, m_stop, [&](int fd) {
    // Counted before any handshake, so connections that fail TLS are included.
    ++m_connections;
    // The worker keeps Impl alive through its own shared_ptr, but it reads m_stop through this, so
    // the FakeQuarn must outlive it.
    m_workers.emplace_back([fd, impl = m_impl, this, counter] { serve_connection(fd, impl.get(), &m_stop, counter.get()); });
  });
}

// Appends, so answers from an earlier call that are still unused go out first.
void FakeQuarn::script(const std::string& action, std::vector<FakeQuarnAnswer> answers) {
  std::lock_guard lock(m_impl->mutex);
  auto& q = m_impl->scripts[action];
  for (auto& a : answers) q.push_back(std::move(a));
}

// Returns a copy, so the caller can look through it while connections go on adding entries.
std::vector<FakeQuarn::Seen> FakeQuarn::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

FakeQuarn::~FakeQuarn() {
  // Has to run before the members are destroyed: the threads use m_stop, and destroying a joinable
  // std::thread ends the process.
  stop_and_join(m_stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
