/*
 * Checks the request signer against outside references and fixed texts. Two table tests sign
 * requests here and compare the canonical request, string to sign and signature or key with those
 * of a Python oracle run as a child process; the v4a tests also use a nettle tool and GMP where
 * the build provides them. The other tests pin exact texts, the placement of the results, errors,
 * dates and the redaction of traces. The helpers build identities, requests and parameters around
 * one fixed time, and the views inside a request stay good just as long as the object that owns
 * its strings.
 */
#include "sdk/ovx_sigv4/http_request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_runtime/content_encoding.hpp"
#include "sdk/ovx_sigv4/sign.hpp"

#ifdef OVX_HAVE_GMP
#include <gmp.h>
#endif

namespace hr = ovx_sigv4::http_request;
using ovx::base::SystemTime;
using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_runtime_api::client::identity::IdentityBuilder;

namespace {

// 2026-03-14T09:26:53Z
constexpr int64_t fixed_time = 1773480413;

// The defaults are the key pair that the tests also spell out for the oracle and for the v4a
// derivation, so a change here has to be made there too.
Identity creds_identity(std::string_view akid = "AKIDEXAMPLE", std::string_view secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                        std::optional<std::string_view> token = std::nullopt) {
  return ovx_credential_types::identity_from_credentials(
      ovx_credential_types::Credentials(akid, secret, token, std::nullopt, "test"));
}

// The tests fill this by position, as in {"GET", uri, {}, ""}, so the order of the fields matters.
struct Request {
  std::string method = "GET";
  std::string uri = "https://svc.example.com/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // hex, or "unsigned", "streaming-signed", "streaming-unsigned"
};

std::vector<uint8_t> unhex(std::string_view h) { return ovx::base::hex_decode(h).value(); }

// The view borrows from `source`, kept beside it.
struct Signed {
  Request source;
  hr::SignableRequest request;
  std::vector<uint8_t> body_bytes;
};

// Goes through .value(), so it suits requests that SignableRequest::create accepts. The test of a
// malformed URI calls create itself to see the error.
std::unique_ptr<Signed> signable(const Request& in) {
  // The copy is placed on the heap before a view is taken. Short strings may keep their characters
  // inside the string object, so moving a finished Signed would leave the views pointing at the
  // old place.
  auto out = std::make_unique<Signed>(Signed{in, hr::SignableRequest{}, {}});
  const Request& r = out->source;
  hr::SignableBody body = hr::UnsignedPayload{};
  if (r.body == "streaming-signed") body = hr::StreamingSignedPayloadTrailer{};
  else if (r.body == "streaming-unsigned") body = hr::StreamingUnsignedPayloadTrailer{};
  else if (r.body != "unsigned") {
    // Decoded into the owned member first, so the bytes live as long as the request. An empty text
    // arrives here as well and means a signed body of zero bytes, not an unsigned one.
    out->body_bytes = unhex(r.body);
    body = hr::Bytes{out->body_bytes};
  }
  // Pairs of views are built from the owned pairs of strings, hence r and not `in`, which may be a
  // temporary of the caller.
  std::vector<std::pair<std::string_view, std::string_view>> headers(r.headers.begin(), r.headers.end());
  out->request = hr::SignableRequest::create(r.method, r.uri, std::move(headers), body).value();
  return out;
}

// Builds v4 parameters with the fixed time, region and name that the expected texts in these tests
// contain. The identity is the caller's, so that a test can vary the token or the key.
hr::SigningParams params_for(const Identity& id, hr::SigningSettings settings = {}) {
  return hr::SigningParamsBuilder()
      .identity(id)
      .region("us-east-1")
      .name("quarn")
      .time(SystemTime::from_unix(fixed_time))
      .settings(std::move(settings))
      .build()
      .value();
}

// The v4a counterpart takes a set of regions, such as "us-east-1,us-west-2" or "*", in place of
// one region, and leaves the settings at their defaults.
hr::SigningParams v4a_params(const Identity& id, std::string region_set) {
  return hr::SigningParamsBuilder(hr::SignatureVersion::V4a)
      .identity(id)
      .region_set(std::move(region_set))
      .name("quarn")
      .time(SystemTime::from_unix(fixed_time))
      .settings({})
      .build()
      .value();
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating zero fit, since c is below 0x20 here and needs no more
      // than four hex digits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += c;
  }
  return out + "\"";
}

// Runs a shell command with `input` as its standard input and returns what it printed. popen opens
// a pipe in one direction, so the input travels through a temporary file. A nonzero exit status
// fails the test but still returns the output.
std::string run(const std::string& command, const std::string& input) {
  // The process id keeps test processes that run side by side apart. Within one process the name
  // is the same for each call, so calls must not overlap.
  std::string in_path = testing::TempDir() + "/sigv4_in_" + std::to_string(::getpid());
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the command opens it.
  std::ofstream(in_path) << input;
  FILE* p = ::popen((command + " < " + in_path).c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  std::remove(in_path.c_str());
  return out;
}

std::string hex_of(std::string_view s) {
  return ovx::base::hex_encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

// Signs a hand-written table of cases, sends the same cases as one JSON array to the oracle, and
// compares the answers by case name. A new setting has to be added in three places: the Case, the
// settings built from it, and the JSON.
TEST(SigV4, MatchesTheIndependentSigner) {
  // The defaults describe an ordinary header-signed request, so a table entry names just what
  // differs. Designated initialisers must follow the order in which these fields are declared.
  struct Case {
    std::string name;
    Request request;
    bool double_encode = true, normalize = true, query = false, checksum_header = false, omit_token = false;
    std::optional<std::string> token = std::nullopt;
    std::vector<std::string> chunks = {};
    std::optional<std::vector<std::pair<std::string, std::string>>> trailers = std::nullopt;
  };
  std::string big_body;
  // 65 KiB is 66560 bytes, deliberately no multiple of the chunk size: 8 * 8192 = 65536 leaves a
  // last chunk of 1024 bytes.
  for (size_t i = 0; i < 65 * 1024; ++i) big_body += static_cast<char>('a' + i % 26);
  std::vector<std::string> chunks;
  // Chunks are kept in hex, the form in which the oracle gets them. substr cuts the last one short
  // at the end of the body.
  for (size_t off = 0; off < big_body.size(); off += 8192) chunks.push_back(hex_of(big_body.substr(off, 8192)));
  chunks.push_back("");  // the final empty chunk before the trailer

  std::vector<Case> cases = {
      {.name = "plain_get", .request = {"GET", "https://svc.example.com/", {}, ""}},
      {.name = "query_encoding",
       .request = {"GET", "https://svc.example.com/p?b=2&a=1&a=0&k&a+b=c&x=%2f&sp=%20%7e&u=%C3%A9&bad=%ff", {}, ""}},
      {.name = "repeated_unsorted_headers",
       .request = {"POST", "https://svc.example.com/x",
                   {{"X-Foo", "1"}, {"Zeta", "  a   b  "}, {"x-foo", "2"}, {"Content-Type", "text/plain"},
                    {"Tabbed", "a\tb"}, {"user-agent", "not signed"}, {"Authorization", "old"}},
                   hex_of("hello")}},
      {.name = "empty_path", .request = {"GET", "https://svc.example.com", {}, ""}},
      {.name = "default_port_and_other_port", .request = {"GET", "https://svc.example.com:443/a", {}, ""}},
      {.name = "explicit_port", .request = {"GET", "http://127.0.0.1:8443/a", {}, ""}},
      {.name = "double_encoded_path", .request = {"GET", "https://svc.example.com/a%2Fb/./c/../d//e%20f/", {}, ""}},
      {.name = "single_encoded_path_no_normalize",
       .request = {"GET", "https://svc.example.com/a%2Fb/./c/../d", {}, ""},
       .double_encode = false,
       .normalize = false},
      {.name = "unsigned_payload_with_checksum_header",
       .request = {"PUT", "https://svc.example.com/o", {}, "unsigned"},
       .checksum_header = true},
      {.name = "streaming_chunks_with_trailers",
       .request = {"PUT", "https://svc.example.com/big", {{"x-vqz-trailer", "x-vqz-checksum-sha256"}}, "streaming-signed"},
       .checksum_header = true,
       .chunks = chunks,
       .trailers = std::vector<std::pair<std::string, std::string>>{{"X-Vqz-Checksum-Sha256", "  abc=  "}, {"a-first", "y"}}},
      {.name = "streaming_unsigned", .request = {"PUT", "https://svc.example.com/s", {}, "streaming-unsigned"}},
      {.name = "session_token", .request = {"GET", "https://svc.example.com/", {}, ""}, .token = "TOKEN/with+chars="},
      {.name = "session_token_omitted",
       .request = {"GET", "https://svc.example.com/", {}, ""},
       .omit_token = true,
       .token = "TOKEN"},
      {.name = "presigned_query",
       .request = {"GET", "https://svc.example.com/obj?z=1", {{"x-vqz-user-agent", "ua"}, {"x-vqz-checksum-mode", "on"}}, ""},
       .query = true,
       .token = "TOKEN"},
  };

  Identity id = creds_identity();
  std::string json = "[";
  // Our results by case name, so the oracle's lines are matched by name and not by position.
  std::map<std::string, std::vector<std::string>> ours;
  for (const Case& c : cases) {
    // A case with a token needs an identity of its own, because the token is part of the
    // credentials; the others share `id`.
    Identity cid = c.token ? creds_identity("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", *c.token) : id;
    hr::SigningSettings s;
    s.percent_encoding_mode = c.double_encode ? hr::PercentEncodingMode::Double : hr::PercentEncodingMode::Single;
    s.uri_path_normalization_mode = c.normalize ? hr::UriPathNormalizationMode::Enabled : hr::UriPathNormalizationMode::Disabled;
    s.payload_checksum_kind = c.checksum_header ? hr::PayloadChecksumKind::XVqzSha256 : hr::PayloadChecksumKind::NoHeader;
    s.session_token_mode = c.omit_token ? hr::SessionTokenMode::Exclude : hr::SessionTokenMode::Include;
    // Placement in the query needs an expiry. The 900 seconds must equal the "expires" value
    // written into the JSON below.
    if (c.query) {
      s.signature_location = hr::SignatureLocation::QueryParams;
      s.expires_in = ovx::base::Duration::seconds(900);
    }
    auto req = signable(c.request);
    hr::SigningParams p = params_for(cid, s);
    // Computed separately from the signing call, so that a mismatch shows whether the canonical
    // request, the string to sign or just the signature went wrong.
    auto cr = hr::canonical_request(req->request, p);
    ASSERT_TRUE(cr.has_value()) << c.name;
    auto out = hr::http_request_sign(req->request, p);
    ASSERT_TRUE(out.has_value()) << c.name;
    // The string to sign carries the hash of the canonical request in hex, not its text.
    std::string sts = hr::string_to_sign(p, ovx_sigv4::sha256_hex(cr->text));
    // The order is a contract with the oracle's answer line: canonical request, string to sign,
    // signature, then one signature per chunk and last the one of the trailer.
    std::vector<std::string> mine = {hex_of(cr->text), hex_of(sts), out->signature};
    if (!c.chunks.empty() || c.trailers) {
      // The message signer starts from the signature of the request itself. The chunks are then
      // signed in the order of the list, before the trailer.
      ovx_runtime::content_encoding::SigV4MessageSigner signer(out->signature, cid, "us-east-1", "quarn",
                                                              SystemTime::from_unix(fixed_time), s);
      for (const std::string& chunk : c.chunks) mine.push_back(signer.sign_chunk(unhex(chunk)));
      if (c.trailers) mine.push_back(signer.sign_trailer(*c.trailers));
    }
    ours[c.name] = mine;

    // The text is just "[" before the first case, so its size tells whether a comma is due.
    json += json.size() > 1 ? ",{" : "{";
    json += "\"name\":" + json_string(c.name) + ",\"method\":" + json_string(c.request.method) +
            ",\"uri\":" + json_string(c.request.uri) + ",\"headers\":[";
    for (size_t i = 0; i < c.request.headers.size(); ++i)
      json += (i ? "," : "") + std::string("[") + json_string(c.request.headers[i].first) + "," +
              json_string(c.request.headers[i].second) + "]";
    // The body goes out as written in the table, so the oracle has to understand the same words,
    // "unsigned" and the streaming ones, beside plain hex.
    json += "],\"body\":" + json_string(c.request.body) + ",\"time\":" + std::to_string(fixed_time) +
            ",\"region\":\"us-east-1\",\"service\":\"quarn\",\"akid\":\"AKIDEXAMPLE\","
            "\"secret\":\"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY\"";
    json += std::string(",\"double\":") + (c.double_encode ? "true" : "false") +
            ",\"normalize\":" + (c.normalize ? "true" : "false") + ",\"query\":" + (c.query ? "true" : "false") +
            ",\"expires\":900,\"checksum_header\":" + (c.checksum_header ? "true" : "false") +
            ",\"omit_token\":" + (c.omit_token ? "true" : "false");
    // The keys for token, chunks and trailers are left out when the case has none, which keeps an
    // absent token distinct from an empty one.
    if (c.token) json += ",\"token\":" + json_string(*c.token);
    if (!c.chunks.empty()) {
      json += ",\"chunks\":[";
      for (size_t i = 0; i < c.chunks.size(); ++i) json += (i ? "," : "") + json_string(c.chunks[i]);
      json += "]";
    }
    if (c.trailers) {
      json += ",\"trailers\":[";
      for (size_t i = 0; i < c.trailers->size(); ++i)
        json += (i ? "," : "") + std::string("[") + json_string((*c.trailers)[i].first) + "," +
                json_string((*c.trailers)[i].second) + "]";
      json += "]";
    }
    json += "}";
  }
  json += "]";

  // OVX_SIGV4_ORACLE comes from the build and is joined to the command as a string literal.
  std::string answer = run(std::string("python3 ") + OVX_SIGV4_ORACLE, json);
  std::istringstream lines(answer);
  std::string line;
  size_t seen = 0;
  // An answer line holds the case name and then our fields in the same order, separated by tabs.
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string part; std::getline(f, part, '\t');) fields.push_back(part);
    std::string name = fields.front();
    // With the name removed, fields[i] and mine[i] stand for the same result.
    fields.erase(fields.begin());
    SCOPED_TRACE(name);
    // Asked before the lookup below, because operator[] would add an empty entry for an unknown
    // name.
    ASSERT_TRUE(ours.count(name));
    const auto& mine = ours[name];
    // A fatal check, since the comparisons after it index both lists.
    ASSERT_EQ(fields.size(), mine.size());
    // The two texts travel as hex because they contain newlines. Decoding them makes a failure
    // print readable text.
    auto text = [](const std::string& h) {
      auto b = unhex(h);
      return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(text(mine[0]), text(fields[0])) << "canonical request";
    EXPECT_EQ(text(mine[1]), text(fields[1])) << "string to sign";
    // From index 2 on the entries are signatures, compared as the hex they already are.
    for (size_t i = 2; i < mine.size(); ++i) EXPECT_EQ(mine[i], fields[i]) << "signature " << i;
    ++seen;
  }
  // Without this count an oracle that printed nothing would let the loop above pass.
  EXPECT_EQ(seen, cases.size());
  EXPECT_EQ(ours["streaming_chunks_with_trailers"].size(), 3u + 10u + 1u);  // 8 full chunks, 1 KiB, empty, trailer
}

namespace {

// "-" marks an empty field in the table; anything else is hex, so tabs, newlines and zero bytes in
// a value can't break up the line.
std::string text_of(std::string_view field) {
  if (field == "-") return {};
  auto b = unhex(field);
  return std::string(b.begin(), b.end());
}

// Keeps empty parts, also the one after a last separator: "a\t" gives "a" and "". Column positions
// therefore hold when a field is empty. An empty line gives one empty part.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = line.find(sep, start)) != std::string::npos; start = end + 1)
    out.push_back(line.substr(start, end - start));
  out.push_back(line.substr(start));
  return out;
}

// The names must match what the table writes after "error:". There is no default label, so a
// compiler that checks switches over enums can point at a kind added later.
std::string_view kind_name(hr::CanonicalRequestError::Kind k) {
  using K = hr::CanonicalRequestError::Kind;
  switch (k) {
    case K::InvalidHeaderName: return "InvalidHeaderName";
    case K::InvalidHeaderValue: return "InvalidHeaderValue";
    case K::InvalidUri: return "InvalidUri";
    case K::UnsupportedIdentityType: return "UnsupportedIdentityType";
    case K::MissingExpiry: return "MissingExpiry";
  }
  return "?";
}

}  // namespace

// A generated table of requests (paths, queries, headers, bodies, tokens, both placements, both
// versions, a few malformed ones), signed by the reference signer and by ours. v4: canonical request,
// string to sign, signature and its placement agree. v4a: canonical request, string to sign and
// derived key agree, and the reference verifies our signature (ECDSA nonces are not its business).
TEST(SigV4, GeneratedTableMatchesTheReferenceSigner) {
  // Both numbers go to the generator on its command line. The seed is fixed and also put into the
  // trace, so a failing run can be repeated.
  constexpr int seed = 48, count = 1000;
  std::string table = run("python3 " + std::string(OVX_SIGV4_ORACLE) + " generate " + std::to_string(seed) + " " +
                              std::to_string(count),
                          "");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::istringstream lines(table);
  std::string line, verify_input;
  std::string first_v4a_sts, first_v4a_line;
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    const std::vector<std::string> f = split(line, '\t');
    // Columns: 0 row name, 1 version, 2 method, 3 URI, 4 headers, 5 body, 6 key id, 7 secret, 8
    // token, 9 time, 10 region or region set, 11 name, 12 flags, 13 expiry, 14 outcome, 15
    // canonical request, 16 string to sign, 17 signature or v4a key, 18 authorization value or
    // presigned URI. The size is checked first because the code below indexes them freely.
    ASSERT_EQ(f.size(), 19u) << line;
    SCOPED_TRACE(f[0]);
    const bool v4a = f[1] == "v4a";
    const std::string flags = f[12];
    // One letter per switch: S single encoding, N no path normalisation, Q query placement, C
    // checksum header, X token left out of signing, O another token name, E no excluded headers.
    auto has = [&](char c) { return flags.find(c) != std::string::npos; };

    std::string header_text = text_of(f[4]);
    // Names and values alternate, separated by zero bytes: "a\0 1\0b\0 2" without the spaces is
    // a:1 and b:2. The parts stay in this vector because the header pairs below are views of them.
    std::vector<std::string> header_parts = header_text.empty() ? std::vector<std::string>{} : split(header_text, '\0');
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    for (size_t i = 0; i + 1 < header_parts.size(); i += 2) headers.emplace_back(header_parts[i], header_parts[i + 1]);

    // Outlives the branch that fills it, since `body` is used for signing further down.
    std::vector<uint8_t> body_bytes;
    std::string precomputed;
    // Stays in force when the body column holds none of the tags tested below, so an unsigned body
    // needs no branch of its own.
    hr::SignableBody body = hr::UnsignedPayload{};
    if (f[5] == "ss") body = hr::StreamingSignedPayloadTrailer{};
    else if (f[5] == "su") body = hr::StreamingUnsignedPayloadTrailer{};
    else if (f[5].starts_with("p:")) body = hr::Precomputed{text_of(f[5].substr(2))};
    else if (f[5].starts_with("b:")) {
      // "b:-" is a signed body of zero bytes. It has to skip unhex, because "-" is a mark and not
      // hex.
      if (f[5] != "b:-") body_bytes = unhex(f[5].substr(2));
      body = hr::Bytes{body_bytes};
    }

    const std::string uri = text_of(f[3]), akid = text_of(f[6]), secret = text_of(f[7]);
    std::optional<std::string> token;
    // "none" means no token at all, while "-" would decode to a token that is present and empty.
    if (f[8] != "none") token = text_of(f[8]);
    Identity id = creds_identity(akid, secret, token ? std::optional<std::string_view>(*token) : std::nullopt);

    hr::SigningSettings s;
    s.percent_encoding_mode = has('S') ? hr::PercentEncodingMode::Single : hr::PercentEncodingMode::Double;
    s.uri_path_normalization_mode = has('N') ? hr::UriPathNormalizationMode::Disabled : hr::UriPathNormalizationMode::Enabled;
    s.signature_location = has('Q') ? hr::SignatureLocation::QueryParams : hr::SignatureLocation::Headers;
    s.payload_checksum_kind = has('C') ? hr::PayloadChecksumKind::XVqzSha256 : hr::PayloadChecksumKind::NoHeader;
    s.session_token_mode = has('X') ? hr::SessionTokenMode::Exclude : hr::SessionTokenMode::Include;
    if (has('O')) s.session_token_name_override = "x-custom-token";
    if (has('E')) s.excluded_headers = std::nullopt;
    // The expiry is plain decimal, not hex. "none" leaves it unset, the state in which query
    // placement reports MissingExpiry.
    if (f[13] != "none") s.expires_in = ovx::base::Duration::seconds(std::stoll(f[13]));

    auto builder = hr::SigningParamsBuilder(v4a ? hr::SignatureVersion::V4a : hr::SignatureVersion::V4);
    builder.identity(id).name(text_of(f[11])).time(SystemTime::from_unix(std::stoll(f[9]))).settings(s);
    // The versions name their regions through different setters, although the table keeps both in
    // one column.
    if (v4a) builder.region_set(text_of(f[10]));
    else builder.region(text_of(f[10]));
    hr::SigningParams p = builder.build().value();

    auto request = hr::SignableRequest::create(f[2], uri, std::move(headers), body);
    // Creation must succeed for rows with an expected error too: the errors in this table are
    // those that signing reports.
    ASSERT_TRUE(request.has_value());
    auto out = hr::http_request_sign(*request, p);
    // The outcome column holds "ok" or "error:" and a kind, such as "error:InvalidHeaderValue".
    // For an error row there is nothing more to compare.
    if (f[14] != "ok") {
      ASSERT_FALSE(out.has_value());
      ASSERT_NE(out.error().canonical_request_error(), nullptr);
      EXPECT_EQ("error:" + std::string(kind_name(out.error().canonical_request_error()->kind)), f[14]);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    auto cr = hr::canonical_request(*request, p);
    ASSERT_TRUE(cr.has_value());
    EXPECT_EQ(cr->text, text_of(f[15])) << "canonical request";
    const std::string sts = hr::string_to_sign(p, ovx_sigv4::sha256_hex(cr->text));
    EXPECT_EQ(sts, text_of(f[16])) << "string to sign";
    if (v4a) {
      // For v4a the reference column holds the derived key, since two correct ECDSA signers may
      // give different signatures. The signature itself is collected and verified after the loop.
      ovx_sigv4::SigningKey key = ovx_sigv4::sigv4a_signing_key(akid, secret);
      EXPECT_EQ(ovx::base::hex_encode(key), f[17]) << "v4a key";
      // Fields 6 and 7 are passed on in the hex they came in; the string to sign is turned into
      // hex so that its newlines don't split the line.
      std::string verify_line = f[0] + "\t" + f[6] + "\t" + f[7] + "\t" + hex_of(sts) + "\t" + out->signature + "\n";
      verify_input += verify_line;
      // The first v4a row is remembered as the base of the planted forgery below.
      if (first_v4a_line.empty()) {
        first_v4a_line = verify_line;
        first_v4a_sts = sts;
      }
      continue;
    }
    EXPECT_EQ(out->signature, f[17]) << "signature";
    // The last column depends on the placement: the authorization value in header mode, or the
    // whole URI after the parameters were added in query mode.
    if (!has('Q')) {
      auto auth = std::find_if(out->instructions.headers.begin(), out->instructions.headers.end(),
                               [](const hr::SigningHeader& h) { return h.key == "authorization"; });
      ASSERT_NE(auth, out->instructions.headers.end());
      EXPECT_EQ(auth->value, text_of(f[18])) << "authorization";
    } else {
      std::string placed = uri;
      // apply_to_request takes a header list as well; in query mode this check looks just at the
      // URI it changed.
      hr::HeaderPairs no_headers;
      ASSERT_TRUE(hr::apply_to_request(out->instructions, placed, no_headers).has_value());
      EXPECT_EQ(placed, text_of(f[18])) << "presigned URI";
    }
  }
  // Catches a table that ended early, which the loop alone would accept.
  EXPECT_EQ(rows, count);

  // The reference verifier refuses a signature over another string to sign: it can fail.
  ASSERT_FALSE(first_v4a_line.empty());
  // The final newline is cut off first; otherwise it would stay attached to the signature in
  // planted[4].
  std::vector<std::string> planted = split(first_v4a_line.substr(0, first_v4a_line.size() - 1), '\t');
  // Key and signature are those of a good row, and the one change is an "x" added to the string to
  // sign.
  verify_input += "planted\t" + planted[1] + "\t" + planted[2] + "\t" + hex_of(first_v4a_sts + "x") + "\t" + planted[4] + "\n";
  // All collected signatures go to the verifier in one run, which answers with a line of row name,
  // tab and verdict for each.
  std::string verdicts = run("python3 " + std::string(OVX_SIGV4_ORACLE) + " verify", verify_input);
  std::istringstream v(verdicts);
  for (std::string verdict; std::getline(v, verdict);) {
    auto parts = split(verdict, '\t');
    ASSERT_EQ(parts.size(), 2u) << verdict;
    EXPECT_EQ(parts[1], parts[0] == "planted" ? "bad" : "ok") << parts[0];
  }
  // The loop checks the verdicts that arrived; this makes sure the planted one was among them.
  EXPECT_NE(verdicts.find("planted\tbad"), std::string::npos);
}

// Pins the whole text: method, path, an empty query line, the two headers, a blank line, the
// signed names, and the SHA-256 of a body of zero bytes.
TEST(SigV4, CanonicalRequestOfAPlainGet) {
  Identity id = creds_identity();
  auto req = signable({"GET", "https://svc.example.com/", {}, ""});
  auto cr = hr::canonical_request(req->request, params_for(id));
  ASSERT_TRUE(cr.has_value());
  EXPECT_EQ(cr->text,
            "GET\n/\n\nhost:svc.example.com\nx-vqz-date:20260314T092653Z\n\nhost;x-vqz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Query values are form-decoded before they are encoded again; a broken UTF-8 sequence becomes
// one U+FFFD per maximal subpart, as every other decoder of the code base does.
TEST(SigV4, CanonicalQueryReplacesEachMaximalSubpartOnce) {
  Identity id = creds_identity();
  // E2 82 is the start of a three-byte sequence that 'A' cuts off, and F0 9F 98 lacks its fourth
  // byte. Each run becomes one U+FFFD, written %EF%BF%BD, and the 'A' survives.
  auto req = signable({"GET", "https://svc.example.com/?a=%E2%82A&b=%F0%9F%98", {}, ""});
  auto cr = hr::canonical_request(req->request, params_for(id));
  ASSERT_TRUE(cr.has_value());
  EXPECT_NE(cr->text.find("\na=%EF%BF%BDA&b=%EF%BF%BD\n"), std::string::npos) << cr->text;
}

TEST(SigV4, PathNormalisation) {
  // The rules shown here: a leading slash is added, doubled slashes collapse, ".." can't climb
  // above the root, a last "." leaves a slash behind, and an encoded "%2E%2E" is an ordinary name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/./b/../c//d/", "/a/c/d/"}, {"a/b", "/a/b"}, {"/../x", "/x"},          {"/a/..", "/"},
      {"/a/b/.", "/a/b/"},            {"/a//b", "/a/b"}, {"/file.txt", "/file.txt"}, {"", "/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(hr::normalize_uri_path(in), want) << in;
}

TEST(SigV4, InstructionsAndTheirPlacement) {
  Identity plain = creds_identity();
  Identity with_token = creds_identity("AKIDEXAMPLE", "secret", "TOK");
  // The request already carries an old authorization, which must neither be signed nor survive
  // when the instructions are applied.
  auto req = signable({"GET", "https://svc.example.com/p?a=1", {{"Authorization", "old"}}, ""});

  auto out = hr::http_request_sign(req->request, params_for(plain)).value();
  // Without a token there are two headers to add, the date first and the authorization second.
  ASSERT_EQ(out.instructions.headers.size(), 2u);
  EXPECT_EQ(out.instructions.headers[0].key, "x-vqz-date");
  EXPECT_EQ(out.instructions.headers[1].key, "authorization");
  EXPECT_TRUE(out.instructions.headers[1].value.starts_with(
      "OVX4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/us-east-1/quarn/ovx4_request, SignedHeaders=host;x-vqz-date, "
      "Signature=")) << out.instructions.headers[1].value;
  EXPECT_TRUE(out.instructions.headers[1].value.starts_with(
      "OVX4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/us-east-1/quarn/ovx4_request, SignedHeaders=host;x-vqz-date, "
      "Signature="));
  // 64 hex characters are the 32 bytes of an HMAC-SHA256 tag.
  EXPECT_EQ(out.signature.size(), 64u);

  std::string uri = "https://svc.example.com/p?a=1";
  // The old name is spelled with a capital, so the counts below show that replacement ignores
  // case: one lower-case entry is left and the old one is gone.
  hr::HeaderPairs headers = {{"Authorization", "old"}, {"x-other", "1"}};
  ASSERT_TRUE(hr::apply_to_request(out.instructions, uri, headers).has_value());
  EXPECT_EQ(std::count_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "authorization"; }), 1);
  EXPECT_EQ(std::count_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "Authorization"; }), 0);

  // The token header is sent in both modes. What the mode decides is whether its name stands among
  // the signed headers.
  for (auto mode : {hr::SessionTokenMode::Include, hr::SessionTokenMode::Exclude}) {
    hr::SigningSettings s;
    s.session_token_mode = mode;
    s.session_token_name_override = "x-custom-token";
    auto t = hr::http_request_sign(req->request, params_for(with_token, s)).value();
    ASSERT_EQ(t.instructions.headers.size(), 3u);
    EXPECT_EQ(t.instructions.headers[2].key, "x-custom-token");
    // The token is marked sensitive so that code which prints headers can tell it apart.
    EXPECT_TRUE(t.instructions.headers[2].sensitive);
    // Signed names are sorted, so the overriding name falls between host and x-vqz-date.
    bool signed_token = t.instructions.headers[1].value.find("SignedHeaders=host;x-custom-token;x-vqz-date") != std::string::npos;
    EXPECT_EQ(signed_token, mode == hr::SessionTokenMode::Include);
  }

  hr::SigningSettings q;
  q.signature_location = hr::SignatureLocation::QueryParams;
  // 900.999 seconds must appear as "900": the fraction is cut off, not rounded up.
  q.expires_in = ovx::base::Duration::millis(900'999);
  auto p = hr::http_request_sign(req->request, params_for(with_token, q)).value();
  std::vector<std::string_view> names;
  for (auto& [n, v] : p.instructions.params) names.push_back(n);
  // The order is checked as well: in this default mode the token follows the signature, and
  // X-Vqz-Expires is the entry at index 3 read below.
  EXPECT_EQ(names, (std::vector<std::string_view>{"X-Vqz-Algorithm", "X-Vqz-Credential", "X-Vqz-Date", "X-Vqz-Expires",
                                                  "X-Vqz-SignedHeaders", "X-Vqz-Signature", "X-Vqz-Security-Token"}));
  EXPECT_EQ(p.instructions.params[3].second, "900");
  EXPECT_TRUE(p.instructions.headers.empty());
  // Set back to the plain URI; the question mark and a=1 are there already, so the new parameters
  // must follow after '&'.
  uri = "https://svc.example.com/p?a=1";
  ASSERT_TRUE(hr::apply_to_request(p.instructions, uri, headers).has_value());
  // The slashes of the credential appear as %2F, because it is a query value here.
  EXPECT_TRUE(uri.starts_with("https://svc.example.com/p?a=1&X-Vqz-Algorithm=OVX4-HMAC-SHA256&X-Vqz-Credential=AKIDEXAMPLE%2F20260314%2F"))
      << uri;
  // With the date in the query, host is the one header left to sign.
  EXPECT_NE(uri.find("X-Vqz-SignedHeaders=host&"), std::string::npos);
}

TEST(SigV4, SigningErrors) {
  Identity id = creds_identity();
  // Each case pairs one malformed header with the kind of error it must give.
  struct Case {
    const char* name;
    Request request;
    hr::CanonicalRequestError::Kind kind;
  };
  const Case cases[] = {
      {"bad_header_name", {"GET", "https://h/", {{"bad name", "v"}}, ""}, hr::CanonicalRequestError::Kind::InvalidHeaderName},
      {"newline_in_value", {"GET", "https://h/", {{"x-a", "v\r\nx-b: injected"}}, ""}, hr::CanonicalRequestError::Kind::InvalidHeaderValue},
      {"del_in_value", {"GET", "https://h/", {{"x-a", "v\x7f"}}, ""}, hr::CanonicalRequestError::Kind::InvalidHeaderValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the request accepts these headers; the refusal comes from the signing call.
    auto req = signable(c.request);
    auto r = hr::http_request_sign(req->request, params_for(id));
    ASSERT_FALSE(r.has_value());
    // The outer error has one general text, so the kind and the source beneath it are what tell
    // the cases apart.
    EXPECT_EQ(r.error().to_string(), "failed to create canonical request");
    ASSERT_NE(r.error().canonical_request_error(), nullptr);
    EXPECT_EQ(r.error().canonical_request_error()->kind, c.kind);
    EXPECT_NE(r.error().canonical_request_error()->source(), nullptr);
  }
  // An access key id with CR/LF would inject a header through "authorization": refused.
  Identity evil = creds_identity("AKID\r\nx-injected: 1", "secret");
  // Reused by several checks below, so whatever fails there comes from the parameters and not from
  // the request.
  auto req = signable({"GET", "https://h/", {}, ""});
  auto r = hr::http_request_sign(req->request, params_for(evil));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().canonical_request_error()->to_string(), "invalid header value");

  hr::SigningParams bad_region = params_for(id);
  // Written straight into the built parameters, so the value reaches signing without passing the
  // builder again. The region is part of the credential in the authorization header.
  bad_region.region = "us-east-1\r\nx-injected: 1";
  auto br = hr::http_request_sign(req->request, bad_region);
  ASSERT_FALSE(br.has_value());
  EXPECT_EQ(br.error().canonical_request_error()->kind, hr::CanonicalRequestError::Kind::InvalidHeaderValue);

  // Query placement without an expiry is the caller's mistake: an error, and the process goes on.
  hr::SigningSettings no_expiry;
  no_expiry.signature_location = hr::SignatureLocation::QueryParams;
  auto ne = hr::http_request_sign(req->request, params_for(id, no_expiry));
  ASSERT_FALSE(ne.has_value());
  EXPECT_EQ(ne.error().canonical_request_error()->kind, hr::CanonicalRequestError::Kind::MissingExpiry);
  EXPECT_EQ(ne.error().canonical_request_error()->to_string(), "signing in the query requires `expires_in`");

  IdentityBuilder builder;
  // An identity may hold data of another type. A plain string is no set of credentials, so signing
  // has to refuse it.
  builder.data(std::string("bearer-token"));
  Identity token_only = std::move(builder).build().value();
  auto u = hr::http_request_sign(req->request, params_for(token_only));
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().to_string(), "only 'OVX credentials' are supported for signing");
  // The two error types word this differently: the outer one puts the name in quotes, the inner
  // one does not.
  EXPECT_EQ(hr::CanonicalRequestError(hr::CanonicalRequestError::Kind::UnsupportedIdentityType).to_string(),
            "only OVX credentials are supported for signing");

  // Unlike a bad header, a control character in the URI is refused as soon as the request is
  // created.
  auto bad_uri = hr::SignableRequest::create("GET", "https://h/\x01", {}, hr::UnsignedPayload{});
  ASSERT_FALSE(bad_uri.has_value());
  EXPECT_EQ(bad_uri.error().canonical_request_error()->to_string(), "the uri was invalid");

  // No name is set here either, yet the region is what the builder reports.
  EXPECT_EQ(hr::SigningParamsBuilder().identity(id).time(SystemTime()).build().error().reason, "region is required");
  EXPECT_EQ(hr::SigningParamsBuilder().region("r").build().error().reason, "identity is required");
}

// Covers the edges of the date texts, how the date enters the v4 key, and the text of trailing
// headers.
TEST(SigV4, DatesAndKeys) {
  // The largest fraction below a second must be dropped; rounding would show 54 seconds.
  EXPECT_EQ(ovx_sigv4::format_date_time(SystemTime::from_unix(fixed_time, 999'999'999)), "20260314T092653Z");
  // One second before the epoch has to borrow from the previous day in both the date and the time.
  EXPECT_EQ(ovx_sigv4::format_date_time(SystemTime::from_unix(-1)), "19691231T235959Z");
  // 1970 has 365 days, so this is its last second.
  EXPECT_EQ(ovx_sigv4::format_date(SystemTime::from_unix(86400 * 365 - 1)), "19701231");
  // One second across midnight changes the v4 key, never the v4a key.
  auto before = SystemTime::from_unix(1773446399), after = SystemTime::from_unix(1773446400);
  // The two times are one second apart but format as 20260313 and 20260314, and the date text is
  // all that the key takes from the time.
  EXPECT_NE(ovx_sigv4::sigv4_signing_key("s", before, "r", "n"), ovx_sigv4::sigv4_signing_key("s", after, "r", "n"));
  // "B" and "b" become equal names and keep the order of the input, x before z, while "a" moves
  // ahead of both and loses the spaces around its value.
  EXPECT_EQ(ovx_sigv4::canonical_trailing_headers({{"B", "x"}, {"a", "  y  "}, {"b", "z"}}), "a:y\nb:x\nb:z\n");
  EXPECT_EQ(ovx_sigv4::canonical_trailing_headers({}), "");
}

#if defined(OVX_HAVE_GMP) && defined(OVX_NETTLE_TOOL)
// The v4a key follows the counter-mode derivation: the message bytes by hand, the HMAC from
// nettle, the range check and the +1 in GMP.
TEST(SigV4a, KeyDerivationStepByStep) {
  // 5 + 70 = 75 bytes exceed the 64-byte block of SHA-256, so HMAC hashes this key before using
  // it, a path the shorter secrets don't take.
  const std::string long_secret(70, 'k');  // "OVX4A" + secret is longer than one HMAC block
  for (auto [akid, secret] : std::vector<std::pair<std::string, std::string>>{
           {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}, {"", "s"}, {"AKID2", long_secret}}) {
    SCOPED_TRACE(akid);
    // The lengths are given explicitly because a zero byte would otherwise end the literal.
    std::string expected_message = std::string("\0\0\0\1", 4) + "OVX4-ECDSA-P256-SHA256" + std::string(1, '\0') + akid +
                                   std::string(1, '\1') + std::string("\0\0\1\0", 4);
    // Counter 1 is the first one tried, and the check further down shows that these inputs need no
    // other.
    auto message = ovx_sigv4::detail::sigv4a_kdf_message(akid, 1);
    ASSERT_EQ(std::string(message.begin(), message.end()), expected_message);

    std::string key_hex = hex_of("OVX4A" + secret);
    std::string candidate_hex = run(OVX_NETTLE_TOOL, "hmac " + key_hex + " " + hex_of(expected_message) + "\n");
    // Removes the newline that the tool prints after the tag, so that GMP gets digits alone.
    candidate_hex.erase(candidate_hex.find_last_not_of("\n") + 1);

    mpz_t c, n, d;
    mpz_init_set_str(c, candidate_hex.c_str(), 16);
    mpz_init_set_str(n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", 16);
    mpz_init(d);
    // n now holds the order less two, the largest candidate that is accepted.
    mpz_sub_ui(n, n, 2);
    // If this failed, the derivation would move on to counter 2, and the expected value computed
    // here from counter 1 would not apply.
    ASSERT_LE(mpz_cmp(c, n), 0) << "first candidate accepted";
    mpz_add_ui(d, c, 1);
    char buf[80];
    // Pads to 64 digits, because a key with leading zero bytes still prints in full through
    // hex_encode.
    gmp_snprintf(buf, sizeof buf, "%064Zx", d);
    mpz_clears(c, n, d, nullptr);

    ovx_sigv4::SigningKey key = ovx_sigv4::sigv4a_signing_key(akid, secret);
    EXPECT_EQ(ovx::base::hex_encode(key), buf);
  }
  // Four counter bytes, the 22-character label, its zero byte and the one-character id take
  // indexes 0 to 27, so the counter byte stands at 28.
  EXPECT_EQ(ovx_sigv4::detail::sigv4a_kdf_message("A", 2).at(4 + 22 + 1 + 1), 2);
}
#endif

// Shows where v4a differs from v4: the regions are a signed header or query parameter of their own
// and are absent from the credential scope.
TEST(SigV4a, CanonicalRequestAndStringToSign) {
  Identity id = creds_identity();
  auto req = signable({"GET", "https://svc.example.com/", {}, ""});
  hr::SigningParams p = v4a_params(id, "us-east-1,us-west-2");
  auto cr = hr::canonical_request(req->request, p).value();
  EXPECT_EQ(cr.signed_headers, "host;x-vqz-date;x-vqz-region-set");
  EXPECT_NE(cr.text.find("\nx-vqz-region-set:us-east-1,us-west-2\n"), std::string::npos);
  // The hash argument is copied into the last line as it is, so a short "h" is enough to check the
  // layout.
  EXPECT_EQ(hr::string_to_sign(p, "h"), "OVX4-ECDSA-P256-SHA256\n20260314T092653Z\n20260314/quarn/ovx4_request\nh");

  // The same parameters are switched to query placement, where the region set becomes a parameter
  // and its comma must be written %2C.
  p.settings.signature_location = hr::SignatureLocation::QueryParams;
  p.settings.expires_in = ovx::base::Duration::seconds(60);
  auto q = hr::canonical_request(req->request, p).value();
  EXPECT_NE(q.text.find("X-Vqz-Algorithm=OVX4-ECDSA-P256-SHA256"), std::string::npos);
  EXPECT_NE(q.text.find("X-Vqz-Region-Set=us-east-1%2Cus-west-2"), std::string::npos);
  EXPECT_EQ(q.credential, "AKIDEXAMPLE/20260314/quarn/ovx4_request");
  EXPECT_EQ(hr::SigningParamsBuilder(hr::SignatureVersion::V4a).identity(id).name("n").build().error().reason,
            "region set is required");
}

namespace {

// Keeps letters, digits and - . _ ~ and writes other bytes as %XX with capital digits, so "/"
// gives %2F. The byte is unsigned, as std::isalnum requires and as two-digit hex needs.
std::string percent_encoded(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The forms in which a secret could reach a trace: as it is, percent-encoded (a query value), in
// hex of either case, and as the decimal byte list of a body's unredacted debug form.
std::vector<std::string> secret_forms(std::string_view secret) {
  // For "AB" the forms are AB twice, 4142 twice and "65, 66". Some coincide when a secret has no
  // special characters or hex letters; that merely reports a leak more than once.
  std::string lower = hex_of(secret), upper = lower, decimal;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (unsigned char c : secret) decimal += (decimal.empty() ? "" : ", ") + std::to_string(c);
  return {std::string(secret), percent_encoded(secret), lower, upper, decimal};
}

// Holds views, so the strings behind a Secret must outlive it.
struct Secret {
  std::string_view what, value;
};

// The secrets found in `text`, by name.
std::vector<std::string> leaks(std::string_view text, std::span<const Secret> secrets) {
  // Gets one entry per form found, naming the secret and the form, so an empty result means that
  // none of the forms occurs.
  std::vector<std::string> found;
  for (const Secret& s : secrets)
    for (const std::string& form : secret_forms(s.value))
      if (text.find(form) != std::string_view::npos) found.push_back(std::string(s.what) + " as " + form);
  return found;
}

// Puts a space before each field name, which is why the test below looks for " canonical_request="
// with its leading space.
std::string all_text(const ovx::base::log::Record& r) {
  std::string all = r.message;
  for (const auto& f : r.fields) all += " " + f.name + "=" + f.value;
  return all;
}

}  // namespace

// The token comes both from the credentials and as a parameter of the request's own URI, the case
// in which a header-mode signature still has a token in its canonical query.
TEST(SigV4, TracesNeverShowSecrets) {
  // The slash, plus and equals signs make the plain and the percent-encoded forms differ, so that
  // each is a search of its own.
  const std::string token = "SECRET/SESSION+TOKEN=", key = "SECRET/ACCESS+KEY=", body = "SECRET-BODY/+=";
  const Secret secrets[] = {{"token", token}, {"key", key}, {"body", body}, {"cookie", "SECRET-COOKIE"}};
  Identity id = creds_identity("AKIDEXAMPLE", key, token);
  // The token is percent-encoded to be a valid query value, and the body is passed as hex because
  // signable decodes it.
  auto req = signable({"GET", "https://svc.example.com/p?X-Vqz-Security-Token=" + percent_encoded(token) + "&a=1",
                       {{"Cookie", "SECRET-COOKIE"}}, hex_of(body)});
  for (auto location : {hr::SignatureLocation::Headers, hr::SignatureLocation::QueryParams}) {
    SCOPED_TRACE(location == hr::SignatureLocation::Headers ? "header mode" : "query mode");
    // A new sink for each placement, so the records of one mode can't satisfy the checks of the
    // other.
    auto sink = std::make_shared<ovx::base::log::CaptureSink>();
    ovx::base::log::ScopedSink scope(sink);
    hr::SigningSettings s;
    s.signature_location = location;
    // Needed for the query mode; it is set in both to keep the settings alike.
    s.expires_in = ovx::base::Duration::seconds(60);
    ASSERT_TRUE(hr::http_request_sign(req->request, params_for(id, s)).has_value());
    // Note that both traces were seen. Without them, a signer that logged nothing would pass the
    // search for leaks.
    bool entry = false, canonical = false;
    for (const auto& r : sink->records()) {
      if (r.target != "ovx_sigv4::http_request::sign") continue;
      std::string all = all_text(r);
      entry |= r.message == "signing request";
      canonical |= all.find(" canonical_request=") != std::string::npos;
      EXPECT_EQ(leaks(all, secrets), std::vector<std::string>{}) << all;
      if (all.find(" canonical_request=") != std::string::npos) {
        // The mark keeps the length of the encoded token: 18 letters and three characters of three
        // bytes each make 27.
        EXPECT_NE(all.find("X-Vqz-Security-Token=** redacted (length=" + std::to_string(percent_encoded(token).size()) + ") **"),
                  std::string::npos)
            << all;
      }
    }
    EXPECT_TRUE(entry && canonical) << "both traces were written";

    // The check fires on a real leak: the body's bytes, printed when asked for.
    ::setenv("LOG_SIGNABLE_BODY", "true", 1);
    // Drops the records checked above, so what is found next comes from the signing call that
    // follows.
    sink->clear();
    ASSERT_TRUE(hr::http_request_sign(req->request, params_for(id, s)).has_value());
    ::unsetenv("LOG_SIGNABLE_BODY");
    // Joins the records of every target, as this check just needs the body to turn up somewhere.
    std::string traced;
    for (const auto& r : sink->records()) traced += all_text(r);
    EXPECT_NE(leaks(traced, secrets), std::vector<std::string>{});
  }
  // And on every planted form of every secret.
  for (const Secret& secret : secrets)
    for (const std::string& form : secret_forms(secret.value))
      EXPECT_FALSE(leaks("canonical_request=GET\n/\nq=" + form + "\n", secrets).empty()) << form;
}

#if defined(OVX_NETTLE_TOOL)
// Our v4a signature verifies with nettle's P-256 under the public key of the derived scalar; it is
// deterministic, and a different string to sign does not verify.
TEST(SigV4a, SignatureVerifiesWithNettle) {
  Identity id = creds_identity();
  auto req = signable({"GET", "https://svc.example.com/", {}, ""});
  hr::SigningParams p = v4a_params(id, "*");
  auto out = hr::http_request_sign(req->request, p).value();
  // Date, region set and authorization, in this order; the v4 case without a token has no region
  // set and so two.
  ASSERT_EQ(out.instructions.headers.size(), 3u);
  EXPECT_EQ(out.instructions.headers[1].key, "x-vqz-region-set");
  EXPECT_TRUE(out.instructions.headers[2].value.starts_with(
      "OVX4-ECDSA-P256-SHA256 Credential=AKIDEXAMPLE/20260314/quarn/ovx4_request, SignedHeaders=host;x-vqz-date;x-vqz-region-set, Signature="));
  // Signing again must give the same bytes, which holds because the nonce is derived from the key
  // and the message and not drawn at random.
  EXPECT_EQ(hr::http_request_sign(req->request, p)->signature, out.signature);
  // At most 72 bytes: 2 for the outer header and twice 2 + 33, where the 33rd byte is the zero put
  // before a number whose top bit is set.
  ASSERT_LE(out.signature.size(), 144u);

  // DER by hand: 30 L 02 Lr r 02 Ls s.
  auto der = unhex(out.signature);
  ASSERT_EQ(der[0], 0x30);
  // One length byte is enough, since the contents are at most 70 bytes and the short form reaches
  // 127.
  ASSERT_EQ(der[1], der.size() - 2);
  // r starts at index 4. After its rl bytes come the tag at 4 + rl, the length of s at 5 + rl and
  // s itself at 6 + rl; with lengths 33 and 32 the total is 71.
  size_t rl = der[3];
  std::string r_hex = ovx::base::hex_encode(std::span(der).subspan(4, rl));
  size_t sl = der[5 + rl];
  std::string s_hex = ovx::base::hex_encode(std::span(der).subspan(6 + rl, sl));
  ASSERT_EQ(6 + rl + sl, der.size());

  auto cr = hr::canonical_request(req->request, p).value();
  // Rebuilt from the same parameters, since the verifier needs the digest of exactly the text that
  // was signed.
  std::string sts = hr::string_to_sign(p, ovx_sigv4::sha256_hex(cr.text));
  // The same id and secret as the defaults of creds_identity; a different pair would give a public
  // key that doesn't match.
  auto key = ovx_sigv4::sigv4a_signing_key("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  std::string d_hex = ovx::base::hex_encode(key);
  // Sends one request line to the tool and returns its answer without the newline.
  auto nettle = [&](const std::string& line) {
    std::string a = run(OVX_NETTLE_TOOL, line + "\n");
    return a.substr(0, a.find('\n'));
  };
  // The tool verifies a digest, not a text, so the string to sign is hashed first, and by nettle,
  // to stay independent of our SHA-256.
  std::string z = nettle("sha256 " + hex_of(sts));
  EXPECT_EQ(nettle("p256verify " + d_hex + " " + z + " " + r_hex + " " + s_hex), "ok");
  std::string other = nettle("sha256 " + hex_of(sts + "x"));
  // The same key, r and s with another digest must fail, which shows that "ok" above is no
  // constant answer.
  EXPECT_EQ(nettle("p256verify " + d_hex + " " + other + " " + r_hex + " " + s_hex), "bad");
}
#endif
