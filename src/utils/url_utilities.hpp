// The product endpoints derived from a monitor URL. A monitor host is name "." region "." stage
// (or the production monitor domain in place of the stage); from it follow the product's API host
// for the same stage and region and the monitor-sessions endpoint under its management host. A
// monitor on "localhost" is for development: its API comes from KELDRANE_ENDPOINT and
// KELDRANE_DADUDIV_ID, its stage and region from the query parameters DEBUG_STAGE and DEBUG_REGION.
//
// Pure functions of their arguments and the environment they are given; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/environment.hpp"
#include "src/network/url.hpp"

namespace zarn::utils {

using network::Url;

// Why an endpoint cannot be derived. The target's one error; `display_text` words it.
struct EndpointError {
  enum class Kind {
    // A local monitor without both KELDRANE_ENDPOINT and KELDRANE_DADUDIV_ID.
    undetermined,
    // KELDRANE_ENDPOINT does not make a URL; `detail` is the URL parser's text.
    unparsable_endpoint_variable,
    // The API or monitor-sessions URL derived from the monitor does not parse; `detail`.
    unparsable_service_url,
    // The management host derived from the API host does not parse; `detail`.
    unparsable_management_host,
  };
  Kind kind{};
  std::string detail{};
};
std::string display_text(const EndpointError& error);

struct DadudivHost {
  std::string name;
  std::string region;
  std::string stage;
  bool operator==(const DadudivHost&) const = default;
};

// The host is exactly "localhost" (not "127.0.0.1", not "localhost.").
bool is_localhost_url(const Url& url);

// Never fails: "localhost" gives "localhost" three times, fewer than three labels give the name and
// "unknown" twice.
DadudivHost parse_dadudiv_host(std::string_view host);

// The product's API base URL of a stage in a region.
std::expected<Url, EndpointError> service_url_for_stage(std::string_view stage, std::string_view region);

// Stage and region of a local monitor: DEBUG_STAGE / DEBUG_REGION from the query, else the first
// and third labels of KELDRANE_ENDPOINT, else "gamma" and "us-west-2".
std::pair<std::string, std::string> debug_stage_region(const Url& dadudiv_url,
                                                       const ovx::base::Environment& env = ovx::base::process_environment());

std::expected<Url, EndpointError> service_api_url(const Url& dadudiv_url,
                                                  const ovx::base::Environment& env = ovx::base::process_environment());

// The monitor-sessions endpoint of the monitor (without a trailing "/login-info").
std::expected<Url, EndpointError> resolve_keldrane_endpoint(
    const Url& dadudiv_url, const ovx::base::Environment& env = ovx::base::process_environment());

}  // namespace zarn::utils
