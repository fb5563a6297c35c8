/*
 * Runs a loopback HTTP server that plays a sign-in service: an authorize request gets a redirect
 * carrying a one-use code, and a token request trades that code for credentials after PKCE and
 * DPoP checks. start() begins accepting, each connection runs serve() on its own thread, and
 * handle() judges one request at a time under the mutex in Impl. An Attempt stored under its code
 * links the two requests, so authorize has to come first. A rejection names the broken rule both
 * in the 400 body and in the record that requests() returns. Queued redirects and answers replace
 * the default ones in order.
 */
#include "testing/fake_console_signin.hpp"

#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/sha2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "testing/loopback_listener.hpp"

namespace ovx::testing {

namespace {

// What an accepted authorize request leaves behind for the token request to be compared with: the
// PKCE challenge and the decoded redirect URI.
struct Attempt {
  std::string challenge, redirect_uri;
  bool used = false;
};

}  // namespace

// State shared by the connection threads and the public methods. The mutex guards the queues, maps
// and logs below.
struct FakeConsoleSignin::Impl {
  FakeConsoleSigninOptions options;
  uint16_t port = 0;
  mutable std::mutex mutex;
  std::deque<FakeSigninRedirect> redirects;
  std::deque<FakeSigninAnswer> tokens;
  // Entries stay after use with their flag set, so a spent code and one never issued both end in
  // "unknown code".
  std::map<std::string, Attempt> codes;
  // Proof ids seen on any connection. Nothing removes them, so an id counts as replayed for the
  // life of the server.
  std::set<std::string> jtis;
  std::vector<Seen> seen;
  std::vector<std::string> keys;
  int next_code = 0;
};

namespace {

// RFC 4648 section 5 without padding; none for any other text.
std::optional<std::string> b64url_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // One character left over after groups of four carries 6 bits, too few for a byte, so no encoder
  // produces such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    size_t v = alphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Old bits fall off the top of the 32-bit value without harm, since at most the low 14 are
    // still needed here.
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // Leftover bits have to be zero, so a byte string has just one accepted spelling. "QQ" gives
  // 16<<6|16 = 1040, which is byte 65 with 4 zero bits left; "QR" leaves a 1 there and is refused.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

std::string b64url(std::string_view bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = bits << 8 | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(alphabet[(bits >> count) & 63]);
    }
  }
  // Pads the last 2 or 4 bits with zeros on the right. Byte 65 first yields 65>>2 = 16, "Q", then
  // its low bits 01 become 010000 = 16, another "Q".
  if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 63]);
  return out;
}

// Returns the 32 raw digest bytes, not hex, ready for b64url() or the ECDSA check.
std::string sha256(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, digest.size(), reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

// Adds the surrounding quotes and escapes. dump() throws on text that is not valid UTF-8; strings
// taken from parsed JSON have already passed that test.
std::string json_quote(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 could give.
bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminating zero; a space becomes "%20".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Strict percent-decoding (upper-case escapes only, unreserved bytes raw); none otherwise.
std::optional<std::string> strict_decode(std::string_view v) {
  std::string out;
  auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1; };
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Both digits must lie inside the text: "%41" has i + 2 = 2 < 3 and decodes to "A", while "%4"
    // is refused. A raw "+" is refused too, not read as a space.
    if (c != '%' || i + 2 >= v.size() || hex(v[i + 1]) < 0 || hex(v[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
    i += 2;
  }
  return out;
}

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Callers pass an assignment to verdict as the argument, so the client and the request log get the
// same rule text.
Reply rejected(const std::string& rule) { return {400, "Bad Request", {{"Content-Type", "application/json"}}, nlohmann::json({{"message", rule}}).dump()}; }

// The authorize request: the seven parameters in order.
std::string check_authorize(std::string_view query, const FakeConsoleSigninOptions& options, Attempt& attempt,
                            std::string& state) {
  static const std::vector<std::string> keys = {"client_id", "response_type", "scope", "redirect_uri",
                                                "code_challenge", "code_challenge_method", "state"};
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t client_end = 0;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return "query pair without '='";
    std::string key(piece.substr(0, eq));
    std::string_view raw = piece.substr(eq + 1);
    if (pairs.empty()) {
      // The client id is written as it stands, colons and slash included.
      if (key != "client_id" || raw != options.client_id) return "client_id";
      pairs.emplace_back(key, std::string(raw));
      ++client_end;
      continue;
    }
    auto value = strict_decode(raw);
    if (!value) return "encoding of " + key;
    pairs.emplace_back(key, *value);
  }
  // Has to precede the comparisons below, which index pairs by position up to 6.
  if (pairs.size() != keys.size()) return "parameter count";
  for (size_t i = 0; i < keys.size(); ++i)
    if (pairs[i].first != keys[i]) return "parameter order";
  if (pairs[1].second != "code" || pairs[2].second != "openid" || pairs[5].second != "SHA-256") return "fixed parameters";
  if (!pairs[3].second.starts_with("http://127.0.0.1:") || !pairs[3].second.ends_with("/oauth/callback"))
    return "redirect_uri";
  // A 32-byte SHA-256 digest is 256 bits, which takes 43 base64url characters without padding.
  if (pairs[4].second.size() != 43) return "code_challenge";
  // The outputs are written only once all checks have passed, so a rejected request leaves them
  // untouched.
  attempt.redirect_uri = pairs[3].second;
  attempt.challenge = pairs[4].second;
  state = pairs[6].second;
  return "ok";
}

}  // namespace

// Checks the signature against the key in the token's own header, so success proves possession of
// that key, not who holds it. public_key may be null; it is set only on success, to the 32 bytes
// of x followed by the 32 of y.
bool es256_jws_verifies(const std::string& jws, std::string* public_key) {
  size_t dot1 = jws.find('.'), dot2 = jws.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2) return false;
  auto header_text = b64url_decode(std::string_view(jws).substr(0, dot1));
  auto sig = b64url_decode(std::string_view(jws).substr(dot2 + 1));
  if (!header_text || !sig || sig->size() != 64) return false;
  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.contains("jwk")) return false;
  auto x = b64url_decode(header["jwk"].value("x", "")), y = b64url_decode(header["jwk"].value("y", ""));
  if (!x || !y || x->size() != 32 || y->size() != 32) return false;
  // The signature covers the header and payload in their encoded form with the dot between them,
  // so the text is hashed as received, not decoded.
  std::string digest = sha256(std::string_view(jws).substr(0, dot2));
  mpz_t mx, my;
  mpz_inits(mx, my, nullptr);
  mpz_import(mx, 32, 1, 1, 1, 0, x->data());
  mpz_import(my, 32, 1, 1, 1, 0, y->data());
  ecc_point pub;
  ecc_point_init(&pub, nettle_get_secp_256r1());
  dsa_signature s;
  dsa_signature_init(&s);
  // The signature is r and s side by side, 32 big-endian bytes each, not a DER structure.
  mpz_import(s.r, 32, 1, 1, 1, 0, sig->data());
  mpz_import(s.s, 32, 1, 1, 1, 0, sig->data() + 32);
  // ecc_point_set fails for coordinates that are not on the curve, and the && then keeps
  // ecdsa_verify from running on that point.
  const bool ok = ecc_point_set(&pub, mx, my) &&
                  ecdsa_verify(&pub, digest.size(), reinterpret_cast<const uint8_t*>(digest.data()), &s);
  dsa_signature_clear(&s);
  ecc_point_clear(&pub);
  mpz_clears(mx, my, nullptr);
  if (ok && public_key) *public_key = *x + *y;
  return ok;
}

namespace {

// Returns "ok" or the first broken rule, and sets key only on "ok". The caller must hold
// impl.mutex, since the replay set is changed here.
std::string check_proof(const std::string& proof, const std::string& htu, int64_t now, FakeConsoleSignin::Impl& impl,
                        std::string& key) {
  size_t dot1 = proof.find('.'), dot2 = proof.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2 || proof.find('.', dot1 + 1) != dot2) return "dpop form";
  auto header = b64url_decode(std::string_view(proof).substr(0, dot1));
  auto claims = b64url_decode(std::string_view(proof).substr(dot1 + 1, dot2 - dot1 - 1));
  if (!header || !claims) return "dpop encoding";
  auto h = nlohmann::ordered_json::parse(*header, nullptr, false);
  if (h.is_discarded() || !h.is_object() || !h.contains("jwk") || !h["jwk"].is_object()) return "dpop header";
  std::string x = h["jwk"].value("x", ""), y = h["jwk"].value("y", "");
  // The header is rebuilt from the parsed x and y and compared byte for byte, which pins member
  // order and spacing and rules out extra members. ordered_json alone would let those through.
  const std::string want_header = R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":)" + json_quote(x) +
                                  ",\"y\":" + json_quote(y) + R"(},"typ":"dpop+jwt"})";
  if (*header != want_header) return "dpop header form";
  auto c = nlohmann::ordered_json::parse(*claims, nullptr, false);
  if (c.is_discarded() || !c.is_object() || !c.contains("iat") || !c["iat"].is_number_integer() ||
      !c.contains("jti") || !c["jti"].is_string())
    return "dpop claims";
  const int64_t iat = c["iat"].get<int64_t>();
  const std::string jti = c["jti"].get<std::string>();
  const std::string want_claims = R"({"htm":"POST","htu":)" + json_quote(htu) + ",\"iat\":" + std::to_string(iat) +
                                  ",\"jti\":" + json_quote(jti) + "}";
  if (*claims != want_claims) return "dpop claims form";
  // Both ends are allowed: with now = 1000, iat may run from 700 to 1300.
  if (iat < now - 300 || iat > now + 300) return "dpop iat";
  // Index 14 is the version digit of a UUID, after 8 + 1 + 4 + 1 characters, so this wants a
  // lower-case version 4 id.
  if (jti.size() != 36 || jti[14] != '4' || jti.find_first_not_of("0123456789abcdef-") != std::string::npos)
    return "dpop jti";
  // The id is spent from here on, even when one of the signature checks below fails, so a retry
  // needs a fresh one.
  if (!impl.jtis.insert(jti).second) return "dpop jti replayed";
  // 64 signature bytes are 512 bits, hence 86 base64url characters.
  if (proof.size() - dot2 - 1 != 86) return "dpop signature length";
  if (!es256_jws_verifies(proof, &key)) return "dpop signature";
  return "ok";
}

// Judges one request and sets verdict to "ok" or the broken rule. The lock is held throughout, so
// two token requests with the same code cannot both find it unused.
Reply handle(const std::string& method, const std::string& target, const std::map<std::string, std::string>& headers,
             const std::string& body, FakeConsoleSignin::Impl& impl, std::string& verdict) {
  std::lock_guard lock(impl.mutex);
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  if (path == "/v1/authorize") {
    if (method != "GET") return rejected(verdict = "method");
    Attempt attempt;
    std::string state;
    verdict = check_authorize(q == std::string::npos ? "" : std::string_view(target).substr(q + 1), impl.options, attempt,
                              state);
    if (verdict != "ok") return rejected(verdict);
    FakeSigninRedirect redirect;
    // A queued redirect is taken only by a request that passed check_authorize; with none queued,
    // a default-constructed one applies.
    if (!impl.redirects.empty()) {
      redirect = std::move(impl.redirects.front());
      impl.redirects.pop_front();
    }
    std::string location = attempt.redirect_uri + "?";
    if (redirect.error) {
      location += "error=" + percent_encode(*redirect.error);
      if (redirect.error_description) location += "&error_description=" + percent_encode(*redirect.error_description);
    } else {
      // Codes count up from 1 after the prefix, and an error redirect uses up no number. The code
      // enters the URL without escaping.
      std::string code = impl.options.code_prefix + std::to_string(++impl.next_code);
      impl.codes[code] = attempt;
      location += "code=" + code;
    }
    if (!redirect.omit_state) location += "&state=" + percent_encode(redirect.state_override.value_or(state));
    return {302, "Found", {{"Location", location}}, ""};
  }
  if (path != "/v1/token") return rejected(verdict = "path");
  if (method != "POST") return rejected(verdict = "method");
  auto type = headers.find("content-type");
  if (type == headers.end() || type->second != "application/json") return rejected(verdict = "content-type");
  auto length = headers.find("content-length");
  // Compared as text, so "007" for a body of 7 bytes is refused.
  if (length == headers.end() || length->second != std::to_string(body.size())) return rejected(verdict = "content-length");
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("code") || !parsed["code"].is_string() ||
      !parsed.contains("codeVerifier") || !parsed["codeVerifier"].is_string())
    return rejected(verdict = "body");
  const std::string code = parsed["code"], verifier = parsed["codeVerifier"];
  auto attempt = impl.codes.find(code);
  if (attempt == impl.codes.end() || attempt->second.used) return rejected(verdict = "unknown code");
  // The expected body is rebuilt with its members in this order and no spaces, so equivalent JSON
  // in another layout fails. It also ties the request to the redirect URI given at authorize.
  const std::string want = "{\"clientId\":" + json_quote(impl.options.client_id) + ",\"code\":" + json_quote(code) +
                           ",\"codeVerifier\":" + json_quote(verifier) +
                           ",\"grantType\":\"authorization_code\",\"redirectUri\":" +
                           json_quote(attempt->second.redirect_uri) + "}";
  if (body != want) return rejected(verdict = "body bytes");
  // PKCE: the base64url SHA-256 of the verifier has to equal the stored challenge, which only the
  // party that began the attempt should be able to meet.
  if (verifier.size() != 64 || b64url(sha256(verifier)) != attempt->second.challenge) return rejected(verdict = "pkce");
  auto proof = headers.find("dpop");
  if (proof == headers.end()) return rejected(verdict = "dpop missing");
  std::string key;
  // A configured server_time replaces the clock, which gives the iat window a fixed centre.
  const int64_t now = impl.options.server_time.value_or(static_cast<int64_t>(std::time(nullptr)));
  verdict = check_proof(proof->second,
                        impl.options.public_token_url.value_or("http://127.0.0.1:" + std::to_string(impl.port) + "/v1/token"),
                        now, impl, key);
  if (verdict != "ok") return rejected(verdict);
  // Reached only after all checks, so a rejected request leaves the code usable. A queued answer
  // spends the code whatever its status.
  attempt->second.used = true;
  impl.keys.push_back(key);
  if (!impl.tokens.empty()) {
    FakeSigninAnswer a = std::move(impl.tokens.front());
    impl.tokens.pop_front();
    return {a.status, a.reason, {{"Content-Type", "application/json"}}, a.body};
  }
  // ordered_json keeps the members in the order written here, where plain json would sort them by
  // name.
  nlohmann::ordered_json answer = {
      {"accessToken",
       {{"accessKeyId", impl.options.access_key_id},
        {"secretAccessKey", impl.options.secret_access_key},
        {"sessionToken", impl.options.session_token},
        {"accountId", "000000000000"},
        {"expiresAt", "2030-01-01T00:00:00Z"}}},
      {"tokenType", "urn:ovx:params:oauth:token-type:access_token_sigv4"},
      {"expiresIn", 900},
      {"refreshToken", "fake-refresh-" + code},
      {"idToken", "fake-id-token"}};
  return {200, "OK", {{"Content-Type", "application/json"}}, answer.dump()};
}

// Handles requests on one connection until receiving or sending fails. pending may hold the start
// of the next request, so bytes are removed only as they are consumed.
void serve(int fd, FakeConsoleSignin::Impl* impl, const std::atomic<bool>* stop) {
  std::string pending;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!receive_some(fd, pending, *stop)) return;
    std::string_view head(pending.data(), end);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string method(line.substr(0, sp1)), target(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::map<std::string, std::string> headers;
    for (size_t at = eol == std::string_view::npos ? head.size() : eol + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      std::string_view h = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        std::string name(h.substr(0, colon));
        // Header names are case-insensitive in HTTP, and handle() looks them up in lower case. A
        // repeated header keeps its last value.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string_view value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        headers[name] = std::string(value);
      }
      if (next == std::string_view::npos) break;
      at = next + 2;
    }
    size_t length = 0;
    // Without a parsable number length stays 0 and the body is taken as empty; handle() then
    // refuses a token request, as its header text differs from the real size.
    if (auto it = headers.find("content-length"); it != headers.end())
      std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
    // head and line point into pending and are invalid after this; method, target and headers are
    // copies by now. The 4 covers the blank line that ends the head.
    pending.erase(0, end + 4);
    while (pending.size() < length)
      if (!receive_some(fd, pending, *stop)) return;
    std::string body = pending.substr(0, length);
    pending.erase(0, length);
    std::string verdict;
    Reply reply = handle(method, target, headers, body, *impl, verdict);
    {
      // handle() has released the mutex by now; holding it across that call would deadlock.
      // Logging before the reply is sent means a client that has its answer will find the request
      // in requests().
      std::lock_guard lock(impl->mutex);
      impl->seen.push_back({method, target, headers, body, verdict});
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    if (!send_all(fd, out)) return;
  }
}

}  // namespace

std::expected<std::unique_ptr<FakeConsoleSignin>, std::string> FakeConsoleSignin::start(FakeConsoleSigninOptions options) {
  std::unique_ptr<FakeConsoleSignin> s(new FakeConsoleSignin);
  s->m_impl = std::make_shared<Impl>();
  s->m_impl->options = std::move(options);
  // The thread gets a raw pointer, which stays valid when the unique_ptr is moved to the caller.
  // The options are set beforehand because requests may arrive as soon as accepting starts.
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get()] { p->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  s->m_impl->port = s->m_port;
  return s;
}

void FakeConsoleSignin::accept_loop() {
  accept_until_stopped(m_listener, m_stop, [this](int fd) {
    // The worker owns fd and closes it when serve() returns. It shares ownership of the state but
    // reads m_stop through this, so it must end before the object does.
    m_workers.emplace_back([fd, impl = m_impl, this] {
      serve(fd, impl.get(), &m_stop);
      close(fd);
    });
  });
}

// Adds to the end of the queue, behind redirects not yet used.
void FakeConsoleSignin::script_redirects(std::vector<FakeSigninRedirect> redirects) {
  std::lock_guard lock(m_impl->mutex);
  for (auto& r : redirects) m_impl->redirects.push_back(std::move(r));
}

// Answers wait for token requests that pass all checks; a rejected one takes none from the queue.
void FakeConsoleSignin::script_tokens(std::vector<FakeSigninAnswer> answers) {
  std::lock_guard lock(m_impl->mutex);
  for (auto& a : answers) m_impl->tokens.push_back(std::move(a));
}

// Returns a copy, so the caller can read it while connections go on adding. Rejected requests are
// included, with their verdict.
std::vector<FakeConsoleSignin::Seen> FakeConsoleSignin::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

// One entry for each accepted token request, in order and with repeats, as 64 raw bytes of x and
// y. Equal entries mean the same key signed both proofs.
std::vector<std::string> FakeConsoleSignin::proof_keys() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->keys;
}

// The threads use the members passed here, so they have to be finished before those are destroyed.
// It also runs when start() fails, as the unique_ptr is dropped there.
FakeConsoleSignin::~FakeConsoleSignin() {
  stop_and_join(m_stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
