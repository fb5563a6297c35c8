#include "src/network/signs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>


#include "platform/tls/x509.hpp"
#include "src/constants/constants.hpp"
#include "testing/files.hpp"

namespace zarn::network {
namespace {
using ovx::testing::read_text_file;

using ovx::base::SystemTime;

ResponseHead head_of(std::string_view text) {
  auto head = split_http_head(text);
  EXPECT_TRUE(head) << text;
  return head.value_or(ResponseHead{});
}

TEST(SplitHttpHead, StatusLineAndHeaders) {
  auto head = head_of("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate:  Basic realm=\"x\" \r\n"
                      "junk line\r\nVia: 1.1 squid\r\n\r\n");
  EXPECT_EQ(head.status, 407);
  EXPECT_EQ(head.reason, "Proxy Authentication Required");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(head.headers, (Headers{{"Proxy-Authenticate", "Basic realm=\"x\""}, {"Via", "1.1 squid"}}));

  struct Case {
    std::string_view name, head;
    uint16_t status;
    std::string_view reason;
  };
  const Case accepted[] = {
      {"no_reason", "HTTP/1.1 200\r\n\r\n", 200, ""},
      {"http10", "HTTP/1.0 200 OK\r\n\r\n", 200, "OK"},
      {"plus_sign", "HTTP/1.1 +204 No Content\r\n\r\n", 204, "No Content"},
      {"reason_keeps_blanks", "HTTP/1.1 502 Bad  Gateway \r\n\r\n", 502, "Bad  Gateway "},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    auto h = head_of(c.head);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.reason, c.reason);
  }

  struct Refused {
    std::string_view name;
    std::string head;
    std::string_view line;
  };
  const std::string long_banner = "SSH-2.0-" + std::string(100, 'x');
  const Refused refused[] = {
      {"icy", "ICY 200 OK\r\n\r\n", "ICY 200 OK"},
      {"banner_without_line_end", "SSH-2.0-OpenSSH_9.2", "SSH-2.0-OpenSSH_9.2"},
      {"two_blanks", "HTTP/1.1  200 OK\r\n\r\n", "HTTP/1.1  200 OK"},
      {"lone_plus", "HTTP/1.1 + OK\r\n\r\n", "HTTP/1.1 + OK"},
      {"code_too_big", "HTTP/1.1 65536 X\r\n\r\n", "HTTP/1.1 65536 X"},
      {"short_version", "HTTP 200 OK\r\n\r\n", "HTTP 200 OK"},
      {"one_piece", "HTTP/1.1\r\n\r\n", "HTTP/1.1"},
      {"banner_cut_to_80", long_banner + "\r\n\r\n", std::string_view(long_banner).substr(0, 80)},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    auto h = split_http_head(c.head);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, IoKind::invalid_data);
    EXPECT_EQ(h.error().message, fmt::format("not an HTTP response: {}", c.line));
  }
}

TEST(ConnectResponse, TunnelAuthenticationAndDenial) {
  struct Case {
    std::string_view name, head;
    bool credentials;
    std::optional<ProbeFailure> want;
  };
  const Case cases[] = {
      {"established", "HTTP/1.1 200 Connection established\r\n\r\n", false, std::nullopt},
      {"ok_http10", "HTTP/1.0 200 OK\r\n\r\n", true, std::nullopt},
      {"basic_without_credentials", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n", false,
       ProbeFailure{ProbeProblem::proxy_auth_required, "Basic"}},
      {"basic_with_credentials", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n", true,
       ProbeFailure{ProbeProblem::proxy_auth_rejected, "Basic"}},
      {"basic_among_others", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nproxy-authenticate: bAsIc x\r\n\r\n", false,
       ProbeFailure{ProbeProblem::proxy_auth_required, "NTLM, bAsIc"}},
      {"no_scheme_offered", "HTTP/1.1 407 Auth\r\nProxy-Authenticate:   \r\n\r\n", true,
       ProbeFailure{ProbeProblem::proxy_auth_rejected, ""}},
      {"negotiate_and_ntlm",
       "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n", false,
       ProbeFailure{ProbeProblem::proxy_auth_unsupported, "Negotiate, NTLM"}},
      {"forbidden_by_squid",
       "HTTP/1.1 403 Forbidden\r\nServer: squid/5.7\r\nX-Squid-Error: ERR_ACCESS_DENIED 0\r\n\r\n", false,
       ProbeFailure{ProbeProblem::proxy_denied,
                    "HTTP 403 Forbidden; server: squid/5.7; x-squid-error: ERR_ACCESS_DENIED 0"}},
      {"bad_gateway_without_reason", "HTTP/1.1 502\r\n\r\n", false, ProbeFailure{ProbeProblem::proxy_denied, "HTTP 502 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_connect_response(head_of(c.head), c.credentials), c.want);
  }
}

TEST(DescribeProxyResponse, NamedHeadersInListOrderThenReceivedOrder) {
  auto head = head_of(
      "HTTP/1.1 503 Unavailable\r\nProxy-Authenticate: Basic\r\nVia: a\r\nServer: edge\r\nVIA: b\r\nX-Other: z\r\n\r\n");
  EXPECT_EQ(describe_proxy_response(head), "HTTP 503 Unavailable; server: edge; via: a; via: b; proxy-authenticate: Basic");
}

// A DER element: tag, definite length, content.
std::string der(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += static_cast<char>(n);
  } else {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  return out + content;
}

struct Attribute {
  std::string oid;  // content octets
  uint8_t string_tag;
  std::string value;
};

std::string name_of(const std::vector<Attribute>& attributes) {
  std::string rdns;
  for (const Attribute& a : attributes) rdns += der(0x31, der(0x30, der(0x06, a.oid) + der(a.string_tag, a.value)));
  return der(0x30, rdns);
}

// A certificate with the given issuer and a real public key; the signature is not valid, which
// the issuer reading does not look at.
std::vector<uint8_t> certificate_with_issuer(const std::vector<Attribute>& issuer) {
  auto pem = ovx::tls::read_pem_certificates(read_text_file(std::string(OVX_PROBE_CERTS) + "/leaf-valid.pem"));
  EXPECT_TRUE(pem && !pem->empty());
  auto real = ovx::tls::Certificate::parse(pem->front());
  EXPECT_TRUE(real);
  const std::string spki(real->public_key().spki.begin(), real->public_key().spki.end());
  const std::string ecdsa_sha256 = der(0x30, der(0x06, "\x2a\x86\x48\xce\x3d\x04\x03\x02"));
  const std::string tbs =
      der(0x30, der(0xa0, der(0x02, "\x02")) + der(0x02, "\x01") + ecdsa_sha256 + name_of(issuer) +
                    der(0x30, der(0x17, "250101000000Z") + der(0x17, "450101000000Z")) +
                    name_of({{"\x55\x04\x03", 0x0c, "leaf"}}) + spki);
  const std::string cert = der(0x30, tbs + ecdsa_sha256 + der(0x03, std::string("\x00\x30\x00", 3)));
  return {cert.begin(), cert.end()};
}

TEST(IssuerNames, FirstAttributeOfEachTypeWhenItIsText) {
  const std::string cn = "\x55\x04\x03", o = "\x55\x04\x0a", ou = "\x55\x04\x0b";
  constexpr uint8_t utf8 = 0x0c, numeric = 0x12, printable = 0x13, ia5 = 0x16, bmp = 0x1e, t61 = 0x14;
  struct Case {
    std::string_view name;
    std::vector<Attribute> issuer;
    IssuerNames want;
    std::string label;
  };
  const Case cases[] = {
      {"both_utf8", {{o, utf8, "Zürich Proxy AG"}, {cn, utf8, "Inspect CA"}}, {"Inspect CA", "Zürich Proxy AG"},
       "Inspect CA (Zürich Proxy AG)"},
      {"printable_and_ia5", {{cn, printable, "Edge CA 1"}, {o, ia5, "Edge"}}, {"Edge CA 1", "Edge"}, "Edge CA 1 (Edge)"},
      {"numeric_cn_equal_org", {{cn, numeric, "42"}, {o, printable, "42"}}, {"42", "42"}, "42"},
      {"only_organization", {{ou, utf8, "unit"}, {o, utf8, "Only Org"}}, {std::nullopt, "Only Org"}, "Only Org"},
      {"neither", {{ou, utf8, "unit"}}, {}, "unknown"},
      {"bmp_string_skipped", {{cn, bmp, std::string("\0A", 2)}, {o, utf8, "Org"}}, {std::nullopt, "Org"}, "Org"},
      {"t61_string_skipped", {{cn, t61, "T61 Name"}}, {}, "unknown"},
      {"invalid_utf8", {{cn, utf8, "\xff\xfe"}, {o, utf8, "Org"}}, {std::nullopt, "Org"}, "Org"},
      {"later_cn_not_considered", {{cn, bmp, std::string("\0A", 2)}, {cn, utf8, "Second"}}, {}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto names = extract_issuer_names(certificate_with_issuer(c.issuer));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, c.want);
    EXPECT_EQ(format_issuer_label(*names), c.label);
  }
  const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_FALSE(extract_issuer_names(garbage));
}

TEST(IssuerNames, MakerAuthorityByOrganisationElseCommonName) {
  const std::string word = std::string(constants::maker_ca_words[0]);
  const std::string cross = std::string(constants::maker_ca_words[1]);
  struct Case {
    std::string_view name;
    IssuerNames names;
    bool maker;
  };
  const Case cases[] = {
      {"organisation", {"Some CA", "The " + word + " Ltd"}, true},
      {"cross_root_in_cn", {cross + " G2", std::nullopt}, true},
      {"organisation_wins_over_cn", {word, "Example Corp"}, false},
      {"case_sensitive", {std::nullopt, [&] {
                            std::string s = word;
                            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                            return s;
                          }()},
       false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_maker_ca_issuer(c.names), c.maker);
  }
}

TEST(ForeignDenial, StatusHeadersAndServer) {
  const std::string edge = std::string(constants::service_server_names[0]);
  const std::string store = std::string(constants::service_server_names[1]);
  struct Case {
    std::string_view name;
    std::string head;
    bool denial;
  };
  const Case cases[] = {
      {"no_headers", "HTTP/1.1 403 Forbidden\r\n\r\n", true},
      {"foreign_server", "HTTP/1.1 503 Unavailable\r\nServer: BlueCoat\r\n\r\n", true},
      {"no_server_header", "HTTP/1.1 451 Legal\r\nContent-Type: text/html\r\n\r\n", true},
      {"service_prefix_header", "HTTP/1.1 503 Unavailable\r\nServer: BlueCoat\r\nX-Vqz-Request-Id: 1\r\n\r\n", false},
      {"bare_prefix_counts", "HTTP/1.1 503 Unavailable\r\nx-vqz: 1\r\n\r\n", false},
      {"edge_server", "HTTP/1.1 502 Bad Gateway\r\nServer: " + edge + "\r\n\r\n", false},
      {"storage_server", "HTTP/1.1 504 Timeout\r\nServer: " + store + "\r\n\r\n", false},
      {"server_case_sensitive", "HTTP/1.1 504 Timeout\r\nServer: " + edge + "x\r\n\r\n", true},
      {"other_status", "HTTP/1.1 500 Oops\r\n\r\n", false},
      {"success", "HTTP/1.1 200 OK\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_foreign_denial(head_of(c.head)), c.denial);
  }
}

TEST(ClockSkew, FromTheDateOfAnAnswerNotFromACache) {
  const SystemTime now = SystemTime::from_unix(784887151, 700'000'000);  // Tue, 15 Nov 1994 08:12:31.7 GMT
  struct Case {
    std::string_view name, headers;
    std::optional<int32_t> skew;
  };
  const Case cases[] = {
      {"same", "Date: Tue, 15 Nov 1994 08:12:31 GMT\r\n", 0},
      {"ten_minutes_behind", "Date: Tue, 15 Nov 1994 08:02:31 GMT\r\n", 600},
      {"ahead_truncated_toward_zero", "date: Tue, 15 Nov 1994 08:12:33 +0000\r\n", -1},
      {"numeric_zone", "Date: Tue, 15 Nov 1994 09:12:31 +0100\r\n", 0},
      {"named_zone_no_weekday", "Date: 15 Nov 1994 03:12:31 EST\r\n", 0},
      {"no_seconds", "Date: 15 Nov 94 08:12 GMT\r\n", 31},
      {"age_header", "Age: 10\r\nDate: Tue, 15 Nov 1994 08:02:31 GMT\r\n", std::nullopt},
      {"cache_hit", "X-Cache: Hit from cloudfront\r\nDate: Tue, 15 Nov 1994 08:02:31 GMT\r\n", std::nullopt},
      {"only_first_x_cache", "X-Cache: Miss\r\nX-Cache: HIT\r\nDate: Tue, 15 Nov 1994 08:02:31 GMT\r\n", 600},
      {"wrong_weekday", "Date: Wed, 15 Nov 1994 08:12:31 GMT\r\n", std::nullopt},
      {"not_a_date", "Date: yesterday\r\n", std::nullopt},
      {"rfc3339_is_not_rfc2822", "Date: 1994-11-15T08:12:31Z\r\n", std::nullopt},
      {"no_date", "Server: x\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(measure_clock_skew(head_of(fmt::format("HTTP/1.1 200 OK\r\n{}\r\n", c.headers)), now), c.skew);
  }
  // Centuries apart: clamped to 32 bits.
  EXPECT_EQ(measure_clock_skew(head_of("HTTP/1.1 200 OK\r\nDate: Mon, 1 Jan 1900 00:00:00 GMT\r\n\r\n"),
                               SystemTime::from_unix(int64_t{1} << 40)),
            std::numeric_limits<int32_t>::max());
}

TEST(FinalEvaluation, DenialInspectionAndSkew) {
  struct Case {
    std::string_view name, head;
    bool intercepted;
    std::optional<int32_t> skew;
    std::optional<ProbeProblem> failure;
    ProbeStatus status;
    std::optional<ProbeProblem> problem;
  };
  const Case cases[] = {
      {"intercepted_denial", "HTTP/1.1 503 Unavailable\r\nServer: BlueCoat\r\n\r\n", true, std::nullopt,
       ProbeProblem::proxy_denied, ProbeStatus::ok, std::nullopt},
      {"intercepted_service_answer", "HTTP/1.1 503 Unavailable\r\nx-vqz-id: 1\r\n\r\n", true, 900, std::nullopt,
       ProbeStatus::warning, ProbeProblem::tls_inspected},
      {"skew_301", "HTTP/1.1 200 OK\r\n\r\n", false, -301, std::nullopt, ProbeStatus::warning, ProbeProblem::clock_skew},
      {"skew_300", "HTTP/1.1 200 OK\r\n\r\n", false, 300, std::nullopt, ProbeStatus::ok, std::nullopt},
      {"denial_status_not_intercepted", "HTTP/1.1 403 Forbidden\r\n\r\n", false, std::nullopt, std::nullopt,
       ProbeStatus::ok, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult result;
    result.clock_skew_seconds = c.skew;
    auto failure = evaluate_completed_probe(head_of(c.head), c.intercepted, result);
    EXPECT_EQ(failure ? std::optional(failure->problem) : std::nullopt, c.failure);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.problem, c.problem);
  }
}

}  // namespace
}  // namespace zarn::network
