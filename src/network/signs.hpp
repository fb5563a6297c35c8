// What the network check reads out of the answers it gets: a response head split into its parts,
// the verdict on a proxy's answer to CONNECT, a readable summary of a proxy's answer, the issuer of
// the certificate a server presented, whether that issuer is the service's own authority (if not,
// something between us and the service re-signs the traffic), whether an answer is the denial page
// of such an intercepting proxy, and how far the local clock is from the server's. Ends with the
// final verdict on a probe that reached the target's answer.
//
// Pure functions over heads, certificates and times: no I/O, thread-safe. Only split_http_head
// fails; every other function gives a value for any input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/system_time.hpp"
#include "src/network/records.hpp"

namespace zarn::network {

// An I/O failure of a probe step: a kind, the text shown as the detail, and the operating
// system's error number when it came from a system call.
enum class IoKind {
  timed_out,
  not_found,
  connection_refused,
  connection_reset,
  connection_aborted,
  broken_pipe,
  unexpected_eof,
  host_unreachable,
  network_unreachable,
  invalid_data,
  other,
};
struct IoError {
  IoKind kind = IoKind::other;
  std::string message;
  std::optional<int> os_error;
};

// Where a probe broke, and a short text saying how.
struct ProbeFailure {
  ProbeProblem problem;
  std::string detail;
  bool operator==(const ProbeFailure&) const = default;
};

struct ResponseHead {
  uint16_t status = 0;
  std::string reason;
  // In the order received; names keep their case, both parts trimmed.
  std::vector<std::pair<std::string, std::string>> headers;

  // Every value of the headers whose name equals `name` ignoring ASCII case, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // The first of them.
  std::optional<std::string_view> first(std::string_view name) const;
};

// Errors: invalid_data, "not an HTTP response: " and the status line's first 80 characters.
[[nodiscard]] std::expected<ResponseHead, IoError> split_http_head(std::string_view head);

// None: the tunnel is open (2xx). Otherwise the failure: the authentication problems of a 407
// (by the schemes the proxy offers and whether we sent credentials), else proxy-denied.
std::optional<ProbeFailure> classify_connect_response(const ResponseHead& head, bool credentials_present);

// "HTTP <status> <reason>", then "; <name>: <value>" for the server, via, x-squid-error and
// proxy-authenticate headers, in that order of names.
std::string describe_proxy_response(const ResponseHead& head);

struct IssuerNames {
  std::optional<std::string> common_name;
  std::optional<std::string> organization;
  bool operator==(const IssuerNames&) const = default;
};

// The issuer's first common name and first organisation, each only when it is a text string type
// holding UTF-8; none when the certificate does not parse.
std::optional<IssuerNames> extract_issuer_names(std::span<const uint8_t> der);
// "CN (O)", or the one that is there, or "unknown".
std::string format_issuer_label(const IssuerNames& names);
// Whether the organisation (else the common name) names the service maker's authority or its
// cross-signing root.
bool is_maker_ca_issuer(const IssuerNames& names);

// An error status an intercepting proxy answers by itself: none of the service's own headers, and
// no server header of the service's edge.
bool looks_like_foreign_denial(const ResponseHead& head);

// now - the Date header, in whole seconds (positive when the local clock is ahead), clamped to 32
// bits; none for an answer that may come from a cache (Age, or an X-Cache hit) or without a valid
// RFC 2822 date.
std::optional<int32_t> measure_clock_skew(const ResponseHead& head, ovx::base::SystemTime now);

// An RFC 2822 date and time ("Tue, 15 Nov 1994 08:12:31 GMT", the day name optional, a numeric or
// named zone); none when the text is not one, the day name disagrees with the date included.
std::optional<ovx::base::SystemTime> parse_rfc2822(std::string_view text);

// The final verdict on a probe whose target answered: an intercepted connection's foreign denial
// fails it as proxy-denied; other interception is the tls-inspected warning; otherwise a clock
// more than 300 s off is the clock-skew warning. `result` already holds the status and skew.
[[nodiscard]] std::optional<ProbeFailure> evaluate_completed_probe(const ResponseHead& head, bool intercepted,
                                                                   ProbeResult& result);

}  // namespace zarn::network
