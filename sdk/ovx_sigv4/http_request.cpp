/*
 * Computes request signatures in two placements, as headers or as query parameters. A request is
 * reduced to a canonical text, the hash of that text goes into a string to sign, and a derived key
 * signs it. The result is a set of instructions, which a separate step writes onto the URI and the
 * header list. The date-time text is made once with the canonical text and reused for the scope,
 * the key and the output, so they cannot disagree. Unusable identities, settings or header values
 * come back as errors. Most of the work is done on views, so the request and the parameters must
 * outlive the call.
 */
#include "sdk/ovx_sigv4/http_request.hpp"

#include <algorithm>
#include <array>
#include <forward_list>
#include <memory_resource>

#include "platform/base/ascii.hpp"
#include "platform/base/authority.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http/query_writer.hpp"
#include "sdk/ovx_sigv4/sign.hpp"

namespace ovx_sigv4::http_request {
namespace {

namespace log = ovx::base::log;
using ovx_credential_types::Credentials;
// The one target for this code's trace output. The redacted texts are built just when it is
// enabled, so an ordinary signature does not pay for them.
constexpr std::string_view sign_target = "ovx_sigv4::http_request::sign";

// The header name is lower case because canonical header names are; the parameter name below keeps
// its mixed case because parameter names are case-sensitive. A single override in the settings
// replaces both.
constexpr std::string_view default_token_header = "x-vqz-security-token";
constexpr std::string_view default_token_param = "X-Vqz-Security-Token";
// Values under these names are replaced by their length in traces. This affects log text alone,
// not what is signed.
constexpr std::string_view sensitive_header_names[] = {
    "cookie", "set-cookie", "authorization", "proxy-authorization", "x-vqz-security-token",
    "x-vqz-server-side-encryption-customer-key", "x-vqz-server-side-encryption-customer-key-md5",
    "x-vqz-copy-source-server-side-encryption-customer-key", "x-vqz-copy-source-server-side-encryption-customer-key-md5"};

// The list is matched without regard to case because http_request_sign passes names as the caller
// wrote them, while canonical_request passes lower-cased ones.
bool is_sensitive(std::string_view name, std::string_view token_name) {
  if (name == token_name) return true;
  return std::any_of(std::begin(sensitive_header_names), std::end(sensitive_header_names),
                     [&](std::string_view s) { return ovx::base::eq_ignore_ascii_case(s, name); });
}

std::string redaction(size_t len) { return "** redacted (length=" + std::to_string(len) + ") **"; }


// Keeps a view and not a copy, so the text must outlive the error, which may travel far up as a
// boxed source. Both uses pass string literals; a text built at run time would dangle.
class HttpLibraryError final : public ovx_fernix_types::StdError {
 public:
  explicit HttpLibraryError(std::string_view text) : m_text(text) {}
  void display(std::string& out) const override { out += m_text; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record(m_text).finish(); }

 private:
  std::string_view m_text;
};

// One place for the error that the checks on header values, the access key id, the token, the hash
// and the region set share.
CanonicalRequestError invalid_header_value() {
  return {CanonicalRequestError::Kind::InvalidHeaderValue, ovx_fernix_types::box_error(HttpLibraryError("InvalidHeaderValue"))};
}

// Bytes written as they are: the unreserved ones, and for paths "/".
constexpr std::array<bool, 256> path_kept = ovx::base::ascii_alnum_and("-._~/");
// Unlike the path set, this one does not keep '/', so a slash in a query name or value is written
// as %2F.
constexpr const std::array<bool, 256>& query_kept = ovx::base::unreserved;

// The token characters of a header name (RFC 9110, 5.6.2), looked up at once: every request header
// name is checked on every signature.
constexpr std::array<bool, 256> token_chars = ovx::base::ascii_alnum_and("!#$%&'*+-.^_`|~");
// An empty name is refused explicitly, since all_of is true for an empty range. The cast keeps
// bytes from 0x80 up from becoming negative indexes where char is signed.
bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return token_chars[static_cast<unsigned char>(c)]; });
}

// Two views and no ownership, so the sort moves entries cheaply. The text behind them has to stay
// in place until the canonical text is assembled.
struct HeaderEntry {
  std::string_view name;
  std::string_view value;
};

// The texts a canonical request makes for itself (lower-cased names, collapsed values, decoded and
// encoded query parts); its entries are views of the request, of these, or of its own fields. A
// list's nodes never move, so the views stay valid while it lives.
class OwnedTexts {
 public:
  // The resource supplies the list nodes. A long string still takes its characters from the
  // ordinary heap, because std::string does not use the resource.
  explicit OwnedTexts(std::pmr::memory_resource* memory) : m_texts(memory) {}
  // The view is taken after the move into the node. This matters for short strings, whose
  // characters lie inside the string object and would move with it in a growing vector.
  std::string_view keep(std::string text) {
    m_texts.push_front(std::move(text));
    return m_texts.front();
  }

 private:
  std::pmr::forward_list<std::string> m_texts;
};

// The working lists of one canonical request live in a buffer on the stack; a request with very
// many headers or parameters spills to the heap.
constexpr size_t scratch_size = 3072;

// Trims spaces at both ends; collapses inner runs of spaces only when there is a double space.
std::string_view normalize_header_value(std::string_view v, OwnedTexts& owned) {
  // A value of spaces alone becomes empty. Tabs are not touched here or below.
  size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  v = v.substr(b, v.find_last_not_of(' ') - b + 1);
  bool double_space = false;
  for (size_t p = v.find(' '); p != std::string_view::npos && !double_space; p = v.find(' ', p + 1))
    double_space = p + 1 < v.size() && v[p + 1] == ' ';
  if (!double_space) return v;
  std::string out;
  out.reserve(v.size());
  // The trimmed value starts with a non-space, so out is not empty when back() is first read. "a
  // b   c" becomes "a b c".
  for (char c : v)
    if (c != ' ' || out.back() != ' ') out += c;
  return owned.keep(std::move(out));
}

// A hashed body is written into storage and the returned view points there; the other cases return
// a literal or the caller's precomputed text and leave storage alone. The caller tells the cases
// apart by comparing data pointers.
std::string_view payload_hash(const SignableBody& body, std::string& storage) {
  struct V {
    std::string& storage;
    std::string_view operator()(const Bytes& b) const { return storage = sha256_hex(b.data); }
    std::string_view operator()(const UnsignedPayload&) const { return "UNSIGNED-PAYLOAD"; }
    std::string_view operator()(const Precomputed& p) const { return p.hash; }
    std::string_view operator()(const StreamingUnsignedPayloadTrailer&) const { return "STREAMING-UNSIGNED-PAYLOAD-TRAILER"; }
    std::string_view operator()(const StreamingSignedPayloadTrailer&) const {
      return "STREAMING-OVX4-HMAC-SHA256-PAYLOAD-TRAILER";
    }
  };
  return std::visit(V{storage}, body);
}

// The authority, without the port when it is the scheme's default; a view of the URI's text.
std::string_view host_value(const ovx_fernix_http::Uri& uri) {
  // For "host:80" under http, 7 - 2 - 1 = 4 characters remain, which is "host"; the extra one is
  // the colon. "host:8080" keeps its port, and a URI without an authority gives an empty value.
  std::string_view authority = uri.authority().value_or("");
  auto parts = ovx::base::split_authority(authority);
  if (parts && parts->port && uri.scheme()) {
    std::string_view port = *parts->port, scheme = *uri.scheme();
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
      return authority.substr(0, authority.size() - port.size() - 1);
  }
  return authority;
}

// Earlier entries of the name are all removed, so a value the caller sent under it is not signed
// next to the signer's. Just views are stored, so both texts must outlive the list.
void set_header(std::pmr::vector<HeaderEntry>& headers, std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const HeaderEntry& e) { return e.name == name; });
  headers.push_back({name, value});
}

// A query name or value: decoded when it holds an escape or a '+', else the text itself.
std::string_view query_part(std::string_view s, OwnedTexts& owned) {
  // Decoding first gives equal spellings one form: "a+b" and "a%20b" both become "a b" and are
  // later written as "a%20b". Without it the '%' of an existing escape would be escaped again.
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '%' || c == '+'; })) return s;
  return owned.keep(ovx::base::form_decode(s));
}

// The text percent-encoded with the query set; the text itself when nothing needs encoding.
std::string_view query_encoded(std::string_view s, OwnedTexts& owned) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return query_kept[static_cast<unsigned char>(c)]; })) return s;
  std::string out;
  out.reserve(s.size() + 16);
  ovx::base::append_percent_encoded(out, s, query_kept);
  return owned.keep(std::move(out));
}

// The caller may pass an empty string that uses its own memory resource. The 64 reserved bytes are
// for the hash in hex and the 3 for the line breaks. The hash may also be passed empty and
// appended afterwards, as http_request_sign does.
template <class String = std::string>
String sts_text(std::string_view algorithm, std::string_view date_time, std::string_view scope,
                std::string_view canonical_request_hash, String out = {}) {
  out.reserve(algorithm.size() + date_time.size() + scope.size() + 64 + 3);
  out += algorithm;
  out += '\n';
  out += date_time;
  out += '\n';
  out += scope;
  out += '\n';
  out += canonical_request_hash;
  return out;
}

std::string debug_text(auto&& write) {
  std::string out;
  ovx_fernix_types::StringSink sink(out);
  DiagnosticWriter w(sink, false);
  (void)write(w);
  return out;
}

}  // namespace

WriteResult SigningSettings::write_diagnostic(DiagnosticWriter& w) const {
  // Chooses by the enumerator's number: zero gives the first name and anything else the second.
  // Reordering one of these enums, or adding a third value, would print a wrong name.
  auto name = [](auto e, std::string_view a, std::string_view b) { return static_cast<int>(e) == 0 ? a : b; };
  auto text = [](std::string_view s) { return [s](DiagnosticWriter& fw) { return fw.write(s); }; };
  std::optional<std::string> expires;
  if (expires_in) expires = std::to_string(expires_in->whole_seconds()) + "s";
  return w.record("SigningSettings")
      .field_with("percent_encoding_mode", text(name(percent_encoding_mode, "Double", "Single")))
      .field_with("payload_checksum_kind", text(name(payload_checksum_kind, "XVqzSha256", "NoHeader")))
      .field_with("signature_location", text(name(signature_location, "Headers", "QueryParams")))
      .field("expires_in", expires)
      .field("excluded_headers", excluded_headers)
      .field_with("uri_path_normalization_mode", text(name(uri_path_normalization_mode, "Enabled", "Disabled")))
      .field_with("session_token_mode", text(name(session_token_mode, "Include", "Exclude")))
      .field("session_token_name_override",
             session_token_name_override ? std::optional<std::string>(*session_token_name_override) : std::nullopt)
      .finish();
}

// The first missing field in this order is the one reported. The values are returned from m_p and
// the other members are tested just for having been set. The result is a copy, so the builder can
// be used again.
std::expected<SigningParams, BuildError> SigningParamsBuilder::build() const {
  if (!m_p.identity) return std::unexpected(BuildError{"identity is required"});
  if (!m_region)
    return std::unexpected(BuildError{m_p.version == SignatureVersion::V4 ? "region is required" : "region set is required"});
  if (!m_name) return std::unexpected(BuildError{"name is required"});
  if (!m_time) return std::unexpected(BuildError{"time is required"});
  if (!m_settings) return std::unexpected(BuildError{"settings are required"});
  return m_p;
}

// The bytes of a body may be private, so by default just their count is shown. The environment
// variable is looked up on each call, and "TRUE" counts as well as "true".
WriteResult write_diagnostic(DiagnosticWriter& w, const SignableBody& body) {
  if (auto* b = std::get_if<Bytes>(&body)) {
    auto flag = ovx::base::process_environment().get("LOG_SIGNABLE_BODY");
    if (flag && ovx::base::eq_ignore_ascii_case(*flag, "true")) {
      std::vector<uint64_t> values(b->data.begin(), b->data.end());
      return w.tuple("Bytes").value(values).finish();
    }
    return w.tuple("Bytes")
        .value("** REDACTED **. To print " + std::to_string(b->data.size()) +
               " bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`")
        .finish();
  }
  if (auto* p = std::get_if<Precomputed>(&body)) return w.tuple("Precomputed").value(p->hash).finish();
  if (std::holds_alternative<UnsignedPayload>(body)) return w.write("UnsignedPayload");
  if (std::holds_alternative<StreamingUnsignedPayloadTrailer>(body)) return w.write("StreamingUnsignedPayloadTrailer");
  // Reached by elimination, so a new alternative of the variant would be printed under this name
  // until it gets its own branch.
  return w.write("StreamingSignedPayloadTrailer");
}

// The text names the kind alone; details of the cause are reached through the source.
void CanonicalRequestError::display(std::string& out) const {
  switch (kind) {
    case Kind::InvalidHeaderName: out += "invalid header name"; break;
    case Kind::InvalidHeaderValue: out += "invalid header value"; break;
    case Kind::InvalidUri: out += "the uri was invalid"; break;
    case Kind::UnsupportedIdentityType: out += "only OVX credentials are supported for signing"; break;
    case Kind::MissingExpiry: out += "signing in the query requires `expires_in`"; break;
  }
}

WriteResult CanonicalRequestError::write_diagnostic(DiagnosticWriter& w) const {
  // Indexed by the enumerator's number, so the order must match the declaration of Kind.
  constexpr std::string_view names[] = {"InvalidHeaderName", "InvalidHeaderValue", "InvalidUri", "UnsupportedIdentityType",
                                        "MissingExpiry"};
  return w.record("CanonicalRequestError")
      .field_with("kind",
                  [&](DiagnosticWriter& fw) {
                    if (!m_source) return fw.write(names[static_cast<int>(kind)]);
                    return fw.record(names[static_cast<int>(kind)])
                        .field_with("source", [&](DiagnosticWriter& sw) { return m_source->write_diagnostic(sw); })
                        .finish();
                  })
      .finish();
}

void SigningError::display(std::string& out) const {
  out += kind == Kind::UnsupportedIdentityType ? "only 'OVX credentials' are supported for signing"
                                               : "failed to create canonical request";
}

WriteResult SigningError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("SigningError")
      .field_with("kind",
                  [&](DiagnosticWriter& fw) {
                    // The presence of a source decides here, not the kind, so an error for a
                    // failed canonical request has to carry one.
                    if (!m_source) return fw.write("UnsupportedIdentityType");
                    return fw.record("FailedToCreateCanonicalRequest")
                        .field_with("source", [&](DiagnosticWriter& sw) { return m_source->write_diagnostic(sw); })
                        .finish();
                  })
      .finish();
}

// The URI is parsed once here, so later steps can take its parts without a failure path. A parse
// error is wrapped twice, as an InvalidUri canonical error inside a SigningError. Method and
// headers stay views of the caller's text.
std::expected<SignableRequest, SigningError> SignableRequest::create(
    std::string_view method, std::string_view uri, std::vector<std::pair<std::string_view, std::string_view>> headers,
    SignableBody body) {
  auto parsed = ovx_fernix_http::Uri::parse(uri);
  if (!parsed)
    return std::unexpected(SigningError(
        CanonicalRequestError(CanonicalRequestError::Kind::InvalidUri, ovx_fernix_types::box_error(parsed.error()))));
  return SignableRequest{method, std::move(*parsed), std::move(headers), std::move(body)};
}

// Resolves dot segments and drops empty ones: "/a/./b//../c/" keeps a and b, removes b at "..",
// then adds c and gives "/a/c/". An empty path becomes "/".
std::string normalize_uri_path(std::string_view path) {
  if (path.empty()) return "/";
  std::string with_slash = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  // Without a dot or a double slash there is nothing to resolve. A name such as "file.txt" takes
  // the long way and comes out unchanged.
  if (with_slash.find('.') == std::string::npos && with_slash.find("//") == std::string::npos) return with_slash;
  std::vector<std::string_view> kept;
  std::string_view rest = with_slash;
  // The bound includes the size, so the empty segment after a final slash is visited too. A
  // missing slash gives npos, which min() turns into the end of the text; the next start is then
  // past the bound and the loop ends.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = std::min(rest.find('/', start), rest.size());
    std::string_view seg = rest.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." above the root is dropped, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out = "/";
  std::string_view orig = with_slash;
  // The segments alone do not record a final slash, so it is put back when the path ended in a
  // slash or a dot segment: "/a/b/.." becomes "/a/". The test of the last character keeps the root
  // from turning into "//".
  if ((orig.ends_with("/") || orig.ends_with("/.") || orig.ends_with("/..")) && out.back() != '/') out += '/';
  return out;
}

namespace {
// The scope for a date text already made (the date part of the signing date-time).
template <class String = std::string>
String scope_for_date(const SigningParams& params, std::string_view date, String out = {}) {
  // The 15 spare bytes are two slashes and the 13 characters of "/ovx4_request".
  out.reserve(date.size() + params.region.size() + params.name.size() + 15);
  out += date;
  out += '/';
  // A V4a scope has no region, as its regions are signed separately through the region set.
  if (params.version == SignatureVersion::V4) {
    out += params.region;
    out += '/';
  }
  out += params.name;
  out += "/ovx4_request";
  return out;
}
// "YYYYMMDD" of a date-time text "YYYYMMDDTHHMMSSZ".
std::string_view date_of(std::string_view date_time) { return date_time.substr(0, date_time.size() - 8); }
}  // namespace

// Must give the same text as scope_for_date, which starts from a date already formatted; a change
// to the layout belongs in both.
std::string credential_scope(const SigningParams& params) {
  std::string out = format_date(params.time);
  out += '/';
  if (params.version == SignatureVersion::V4) {
    out += params.region;
    out += '/';
  }
  out += params.name;
  out += "/ovx4_request";
  return out;
}

// Formats the time afresh from the parameters. http_request_sign builds the same layout from the
// texts it already has.
std::string string_to_sign(const SigningParams& params, std::string_view canonical_request_hash) {
  return sts_text(params.algorithm(), format_date_time(params.time), credential_scope(params), canonical_request_hash);
}

// The text can contain the session token, as a header line or a query value, so its bytes are
// overwritten before the memory is released.
CanonicalRequest::~CanonicalRequest() { ovx::base::secure_wipe(text.data(), text.size()); }

SigningHeader::~SigningHeader() {
  // The signer sets this flag on the session token header, so the other headers skip the wipe.
  if (sensitive) ovx::base::secure_wipe(value.data(), value.size());
}

// Builds the text to be hashed, together with the pieces the signer sends later: the date, the
// signed names, the content hash, the credential and the expiry. In header mode the signer's own
// values join the header list; otherwise they join the query. Both happen before sorting, so they
// are signed like the caller's. An identity that is missing or of another type ends the work at
// once.
std::expected<CanonicalRequest, CanonicalRequestError> canonical_request(const SignableRequest& request,
                                                                         const SigningParams& params) {
  const Credentials* creds = params.identity ? params.identity->data<Credentials>() : nullptr;
  if (!creds) return std::unexpected(CanonicalRequestError(CanonicalRequestError::Kind::UnsupportedIdentityType));
  const SigningSettings& settings = params.settings;
  const bool header_mode = settings.signature_location == SignatureLocation::Headers;
  const std::string_view token_header = settings.session_token_name_override.value_or(default_token_header);
  // The order of declaration matters: locals are destroyed in reverse, so the lists go before the
  // resource and the resource before its buffer. The resource frees nothing until then, which
  // suits lists that are filled once.
  std::array<std::byte, scratch_size> scratch;
  std::pmr::monotonic_buffer_resource memory(scratch.data(), scratch.size());
  OwnedTexts owned(&memory);

  // Header and query entries will view this object's fields, so a field must not be changed once
  // an entry refers to it.
  CanonicalRequest cr;
  // Path.
  std::string path(request.uri.path());
  // Normalizing comes before encoding, while the dots and slashes are still those of the request.
  if (settings.uri_path_normalization_mode == UriPathNormalizationMode::Enabled) path = normalize_uri_path(path);
  // The path may hold escapes already, and '%' is not a kept byte, so "%20" becomes "%2520".
  // Slashes are kept, so the segments survive.
  if (settings.percent_encoding_mode == PercentEncodingMode::Double) {
    std::string encoded;
    encoded.reserve(path.size() + 8);
    ovx::base::append_percent_encoded(encoded, path, path_kept);
    path = std::move(encoded);
  }

  std::string hash_storage;
  std::string_view payload = payload_hash(request.body, hash_storage);
  // Equal pointers mean the hash was computed into hash_storage and can be moved; otherwise the
  // view belongs to someone else and is copied.
  cr.content_sha256 = payload.data() == hash_storage.data() ? std::move(hash_storage) : std::string(payload);
  cr.date_time = format_date_time(params.time);

  // Headers.
  std::pmr::vector<HeaderEntry> headers(&memory);
  // Up to five entries may be added: host, date, token, content hash and region set.
  headers.reserve(request.headers.size() + 5);
  bool has_host = false;
  for (auto [name, value] : request.headers) {
    std::string_view lower = name;
    // A name is copied just when it has an upper-case letter; otherwise the request's own text is
    // used.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      std::string l(name);
      for (char& c : l) c = ovx::base::to_ascii_lower(c);
      lower = owned.keep(std::move(l));
    }
    if (!is_header_name(lower))
      return std::unexpected(CanonicalRequestError(CanonicalRequestError::Kind::InvalidHeaderName,
                                                   ovx_fernix_types::box_error(HttpLibraryError("InvalidHeaderName"))));
    std::string_view v = normalize_header_value(value, owned);
    if (!is_valid_header_value(v)) return std::unexpected(invalid_header_value());
    has_host |= lower == "host";
    headers.push_back({lower, v});
  }
  // A host header given by the caller is signed as it stands, port included. The derived value is
  // a substitute for a missing one.
  if (!has_host) headers.push_back({"host", host_value(request.uri)});
  std::optional<std::string_view> token = creds->session_token();
  if (header_mode) {
    // The access key id goes into the authorization header as it is.
    if (!is_valid_header_value(creds->access_key_id())) return std::unexpected(invalid_header_value());
    set_header(headers, "x-vqz-date", cr.date_time);
    if (token) {
      if (!is_valid_header_value(*token)) return std::unexpected(invalid_header_value());
      // Added in Exclude mode too; signed_name then keeps it out of the signature, and
      // http_request_sign still sends it.
      set_header(headers, token_header, *token);
    }
    if (settings.payload_checksum_kind == PayloadChecksumKind::XVqzSha256) {
      if (!is_valid_header_value(cr.content_sha256)) return std::unexpected(invalid_header_value());
      set_header(headers, "x-vqz-content-sha256", cr.content_sha256);
    }
    if (params.version == SignatureVersion::V4a) {
      if (!is_valid_header_value(params.region_set)) return std::unexpected(invalid_header_value());
      set_header(headers, "x-vqz-region-set", params.region_set);
    }
  }
  // Stable by name, values of one name in request order. An insertion sort: a request has a
  // handful of headers, and std::stable_sort would first allocate its buffer.
  auto before = [](std::string_view a, std::string_view b) {
    // Most names differ in their first byte; the library compare only for the rest.
    if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  };
  // Equal names end up next to each other, which the search for runs below relies on. The
  // comparison is strict, so an entry stops behind an equal name and the values keep their request
  // order.
  for (size_t i = 1; i < headers.size(); ++i) {
    HeaderEntry e = headers[i];
    size_t j = i;
    for (; j > 0 && before(e.name, headers[j - 1].name); --j) headers[j] = headers[j - 1];
    headers[j] = e;
  }

  // Decides by lower-cased name whether a header counts. A name left out here is missing from both
  // the header lines and the list of signed names, so the two cannot differ.
  auto signed_name = [&](std::string_view name) {
    if (settings.excluded_headers &&
        std::find(settings.excluded_headers->begin(), settings.excluded_headers->end(), name) !=
            settings.excluded_headers->end())
      return false;
    if (settings.session_token_mode == SessionTokenMode::Exclude && name == token_header) return false;
    // In query mode these two headers stay out of the signature, so they may be absent or differ
    // when the presigned URI is used.
    if (!header_mode && (name == "x-vqz-user-agent" || name == "x-vqz-checksum-mode")) return false;
    return true;
  };

  // The signed names, each with its run of entries; the list comes first since the query of a
  // presigned request names it.
  struct Run {
    // A half-open range of the sorted list, covering the values of one name.
    size_t begin, end;
  };
  std::pmr::vector<Run> signed_runs(&memory);
  signed_runs.reserve(headers.size());
  // The exact size of the header lines. Each value counts one more for the comma or line break
  // after it: name "a" with values "1" and "22" gives 1 + 1 + 2 + 3 = 7, the length of "a:1,22"
  // with its line break.
  size_t lines_size = 0;
  for (size_t i = 0; i < headers.size();) {
    size_t j = i;
    size_t values = 0;
    while (j < headers.size() && headers[j].name == headers[i].name) values += headers[j++].value.size() + 1;
    if (signed_name(headers[i].name)) {
      signed_runs.push_back({i, j});
      lines_size += headers[i].name.size() + 1 + values;
    }
    i = j;
  }
  cr.signed_headers.reserve(lines_size);
  for (const Run& r : signed_runs) {
    if (!cr.signed_headers.empty()) cr.signed_headers += ';';
    cr.signed_headers += headers[r.begin].name;
  }

  // Set in Include mode alone. Query mode takes the token from here, so in Exclude mode it stays
  // out of the canonical query.
  if (settings.session_token_mode == SessionTokenMode::Include && token) cr.security_token = *token;

  // Query.
  struct Pair {
    std::string_view name, value;
    // Repeated names are ordered by value, so the order in which the caller wrote them does not
    // affect the signature.
    bool operator<(const Pair& o) const { return name < o.name || (name == o.name && value < o.value); }
  };
  std::pmr::vector<Pair> pairs(&memory);
  pairs.reserve(8);
  if (auto q = request.uri.query()) {
    // Empty pieces are skipped and the first '=' separates name from value: "a=1&&b" gives (a, 1)
    // and (b, empty), and "a=b=c" gives the value "b=c".
    for (size_t start = 0; start <= q->size();) {
      size_t end = std::min(q->find('&', start), q->size());
      std::string_view piece = q->substr(start, end - start);
      start = end + 1;
      if (piece.empty()) continue;
      size_t eq = piece.find('=');
      std::string_view n = piece.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.push_back({query_part(n, owned), query_part(v, owned)});
    }
  }
  const std::string_view token_param = settings.session_token_name_override.value_or(default_token_param);
  if (!header_mode) {
    // A caller's settings, not an invariant of the signer: an error, never a stop.
    if (!settings.expires_in) return std::unexpected(CanonicalRequestError(CanonicalRequestError::Kind::MissingExpiry));
    // Stored in the result and not in a local, because the pair below views it and
    // http_request_sign later sends it. Its slashes are escaped with the other pairs.
    cr.credential = std::string(creds->access_key_id()) + "/" + scope_for_date(params, date_of(cr.date_time));
    cr.expires = std::to_string(settings.expires_in->whole_seconds());
    pairs.push_back({"X-Vqz-Date", cr.date_time});
    pairs.push_back({"X-Vqz-Expires", cr.expires});
    if (params.version == SignatureVersion::V4a) pairs.push_back({"X-Vqz-Region-Set", params.region_set});
    pairs.push_back({"X-Vqz-Algorithm", params.algorithm()});
    pairs.push_back({"X-Vqz-Credential", cr.credential});
    // The list of names is complete by now; it has to be, since it is itself part of the signed
    // query.
    pairs.push_back({"X-Vqz-SignedHeaders", cr.signed_headers});
    if (cr.security_token) pairs.push_back({token_param, *cr.security_token});
  }
  size_t query_size = 0;
  for (Pair& pair : pairs) {
    // Encoding precedes sorting because the order is that of the encoded text. A raw ":" would
    // sort after "1", but as "%3A" it comes before it. The 2 counts the '=' and the '&'.
    pair = {query_encoded(pair.name, owned), query_encoded(pair.value, owned)};
    query_size += pair.name.size() + pair.value.size() + 2;
  }
  std::sort(pairs.begin(), pairs.end());
  std::pmr::string query(&memory);
  query.reserve(query_size);
  for (const Pair& pair : pairs) {
    if (!query.empty()) query += '&';
    query += pair.name;
    query += '=';
    query += pair.value;
  }

  // Header lines as they are hashed, or with sensitive values hidden for the traces.
  auto append_lines = [&](std::string& out, bool redact) {
    for (const Run& r : signed_runs) {
      std::string_view name = headers[r.begin].name;
      out += name;
      out += ':';
      // A hidden line shows one total length for all values of the name, so the commas between
      // them are not counted.
      if (redact && is_sensitive(name, token_header)) {
        size_t values_len = 0;
        for (size_t k = r.begin; k < r.end; ++k) values_len += headers[k].value.size();
        out += redaction(values_len);
      } else {
        for (size_t k = r.begin; k < r.end; ++k) {
          if (k > r.begin) out += ',';
          out += headers[k].value;
        }
      }
      out += '\n';
    }
  };
  // The parts in order are method, path, query, header lines, an empty line, signed names and
  // content hash. The traced variant runs through the same code, so it differs from the hashed
  // text just in the hidden values.
  auto assemble = [&](std::string_view q, bool redact) {
    std::string out;
    out.reserve(request.method.size() + path.size() + q.size() + lines_size + cr.signed_headers.size() +
                cr.content_sha256.size() + 8);
    out += request.method;
    out += '\n';
    out += path;
    out += '\n';
    out += q;
    out += '\n';
    append_lines(out, redact);
    out += '\n';
    out += cr.signed_headers;
    out += '\n';
    out += cr.content_sha256;
    return out;
  };
  cr.text = assemble(query, false);
  if (log::enabled(log::Level::trace, sign_target)) {
    // In either placement: a request signed in header mode may carry a token parameter of its own.
    std::string encoded_token_param;
    // The names in the pairs are encoded already, so the token name has to be encoded as well
    // before the two are compared.
    ovx::base::append_percent_encoded(encoded_token_param, token_param, query_kept);
    std::string redacted_query;
    for (const Pair& pair : pairs) {
      if (!redacted_query.empty()) redacted_query += '&';
      redacted_query += pair.name;
      redacted_query += '=';
      redacted_query += pair.name == encoded_token_param ? redaction(pair.value.size()) : std::string(pair.value);
    }
    cr.redacted_text = assemble(redacted_query, true);
  }
  return cr;
}

// Signs without changing the request: it returns the signature and the headers or parameters to
// add, and apply_to_request puts them in place. Each failure returns before any instructions are
// handed out.
std::expected<SigningOutput, SigningError> http_request_sign(const SignableRequest& request, const SigningParams& params) {
  if (log::enabled(log::Level::trace, sign_target)) {
    std::string req = std::string(request.method) + " " + ovx_fernix_http::uri_for_log(request.uri.text()) + " [";
    const std::string_view token_header = params.settings.session_token_name_override.value_or(default_token_header);
    for (auto [n, v] : request.headers)
      req += "(" + std::string(n) + ", " + (is_sensitive(n, token_header) ? redaction(v.size()) : std::string(v)) + ") ";
    req += "] " + debug_text([&](DiagnosticWriter& w) { return write_diagnostic(w, request.body); });
    log::write(log::Level::trace, sign_target, "signing request",
               {{"request", req},
                {"params", std::string(params.version == SignatureVersion::V4 ? "V4" : "V4a") + "(" + params.name + ", " +
                               (params.version == SignatureVersion::V4 ? params.region : params.region_set) + ", " +
                               debug_text([&](DiagnosticWriter& w) { return params.settings.write_diagnostic(w); }) + ")"}});
  }
  const Credentials* creds = params.identity ? params.identity->data<Credentials>() : nullptr;
  // Checked before canonical_request makes the same test, so the caller gets the plain identity
  // error and not one wrapped as a failed canonical request.
  if (!creds) return std::unexpected(SigningError::unsupported_identity_type());

  auto cr = canonical_request(request, params);
  if (!cr) return std::unexpected(SigningError(std::move(cr.error())));
  const bool header_mode = params.settings.signature_location == SignatureLocation::Headers;
  std::array<std::byte, 512> scratch;
  std::pmr::monotonic_buffer_resource memory(scratch.data(), scratch.size());
  // The date part is the date-time text without its last eight characters, so "20150830T123600Z"
  // gives "20150830". Reading the finished text keeps the scope in step with the date that is
  // sent.
  const auto scope = scope_for_date(params, date_of(cr->date_time), std::pmr::string(&memory));
  // The hash is passed empty, so the text ends in a line break and the next line appends the hash
  // directly, without a string of its own.
  auto sts = sts_text(params.algorithm(), cr->date_time, scope, {}, std::pmr::string(&memory));
  append_sha256_hex(sts, cr->text);
  if (header_mode && log::enabled(log::Level::trace, sign_target))
    log::write(log::Level::trace, sign_target, "", {{"canonical_request", cr->redacted_text}});

  const bool v4a = params.version == SignatureVersion::V4a;
  // A V4 key is bound to the date, region and name; a V4a key is derived from the access key id
  // and the secret alone.
  SigningKey key = v4a ? sigv4a_signing_key(creds->access_key_id(), creds->secret_access_key())
                       : detail::sigv4_signing_key_for_date(creds->secret_access_key(), date_of(cr->date_time),
                                                            params.region, params.name);
  std::string signature = v4a ? sigv4a_sign(key, sts) : sigv4_sign(key, sts);
  // The key is wiped as soon as the signature exists, ahead of the early return further down.
  wipe_signing_key(key);

  SigningOutput out;
  std::optional<std::string_view> token = creds->session_token();
  if (header_mode) {
    std::string auth;
    auth.reserve(params.algorithm().size() + creds->access_key_id().size() + scope.size() + cr->signed_headers.size() +
                 signature.size() + 40);
    // The finished value reads "<algorithm> Credential=<key id>/<scope>,
    // SignedHeaders=host;x-vqz-date, Signature=<signature>", with the names in the order in which
    // they were hashed.
    auth += params.algorithm();
    auth += " Credential=";
    auth += creds->access_key_id();
    auth += '/';
    auth += scope;
    auth += ", SignedHeaders=";
    auth += cr->signed_headers;
    auth += ", Signature=";
    auth += signature;
    // The region and name come from configuration: a control byte there must not reach the wire.
    if (!is_valid_header_value(auth)) return std::unexpected(SigningError(invalid_header_value()));
    auto& h = out.instructions.headers;
    h.reserve(5);
    // The date text is given away here. The scope was copied out of it earlier, so nothing later
    // needs it.
    h.push_back({"x-vqz-date", std::move(cr->date_time), false});
    if (v4a) h.push_back({"x-vqz-region-set", params.region_set, false});
    h.push_back({"authorization", std::move(auth), false});
    if (params.settings.payload_checksum_kind == PayloadChecksumKind::XVqzSha256)
      h.push_back({"x-vqz-content-sha256", cr->content_sha256, false});
    // Depends on the token alone and not on the session token mode: an excluded token is unsigned
    // but still sent. The last member marks it as sensitive, so its value is wiped on destruction.
    if (token)
      h.push_back({params.settings.session_token_name_override.value_or(default_token_header), std::string(*token), true});
  } else {
    if (log::enabled(log::Level::trace, sign_target))
      log::write(log::Level::trace, sign_target, "calculated signing parameters",
                 {{"canonical_request", cr->redacted_text}, {"string_to_sign", std::string(sts)}});
    // These are the plain values; the canonical query used encoded copies of them. Eight places
    // cover the six fixed parameters, the region set and the token.
    auto& p = out.instructions.params;
    p.reserve(8);
    p.emplace_back("X-Vqz-Algorithm", std::string(params.algorithm()));
    p.emplace_back("X-Vqz-Credential", std::move(cr->credential));
    p.emplace_back("X-Vqz-Date", std::move(cr->date_time));
    p.emplace_back("X-Vqz-Expires", std::move(cr->expires));
    p.emplace_back("X-Vqz-SignedHeaders", std::move(cr->signed_headers));
    // The signature could not be part of the query it signs, so it first appears here. It is
    // copied because the original is moved into the result below.
    p.emplace_back("X-Vqz-Signature", signature);
    if (v4a) p.emplace_back("X-Vqz-Region-Set", params.region_set);
    if (token) p.emplace_back(params.settings.session_token_name_override.value_or(default_token_param), std::string(*token));
  }
  out.signature = std::move(signature);
  return out;
}

// Headers are replaced first and the URI is rewritten after that. The signer fills one of the two
// lists and leaves the other empty, so with its instructions a URI that fails to parse leaves the
// headers untouched.
std::expected<void, ovx_fernix_http::InvalidUri> apply_to_request(const SigningInstructions& instructions,
                                                                  std::string& uri, HeaderPairs& headers) {
  for (const SigningHeader& h : instructions.headers) {
    // http_request_sign has checked the values it hands out, so a bad one at this point is a
    // broken invariant and not bad input, and the process stops.
    if (!is_valid_header_value(h.value)) ovx::base::fatal("signing produced an invalid header value");
    // Existing headers of the name are removed whatever their case, which mirrors set_header: the
    // value sent is the one that was signed.
    std::erase_if(headers, [&](const auto& e) { return ovx::base::eq_ignore_ascii_case(e.first, h.key); });
    headers.emplace_back(std::string(h.key), h.value);
  }
  // Without parameters the URI is not even parsed, so its text stays exactly as the caller wrote
  // it.
  if (instructions.params.empty()) return {};
  auto writer = ovx_fernix_http::UriQueryWriter::from_text(uri);
  if (!writer) return std::unexpected(writer.error());
  for (const auto& [name, value] : instructions.params) writer->insert(name, value);
  uri = std::move(*writer).build_uri().to_string();
  return {};
}

}  // namespace ovx_sigv4::http_request
