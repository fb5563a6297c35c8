// The one error of the network module: the URL parser's refusals, the codes of a proxy URL or
// no-proxy list the settings check refuses, and the failures of the settings file. `display_text`
// is the only place that words it; the proxy and no-proxy kinds word as the codes the settings
// page and the lint carry.
#pragma once

#include <string>
#include <system_error>

namespace zarn::network {

struct Error {
  enum class Kind {
    // A URL without a scheme, or with a character a scheme may not hold.
    relative_url,
    // A URL whose host is empty (also after user information).
    empty_host,
    // A host in brackets that is not an IPv6 address.
    invalid_ipv6,
    // A special URL's host that looks like an IPv4 address and is not one.
    invalid_ipv4,
    // A host with a character a domain may not hold.
    invalid_domain,
    // A port that is not a number from 0 to 65535.
    invalid_port,
    // A proxy URL with white space, a control character or a quote.
    proxy_url_invalid_characters,
    // A proxy URL with ";" or "=": a per-protocol list, which is not taken.
    proxy_url_per_protocol,
    // A proxy URL that does not parse or has no host.
    proxy_url_invalid,
    // A proxy URL with a SOCKS scheme.
    proxy_url_socks_unsupported,
    // A proxy URL with another scheme than http or https.
    proxy_url_invalid_scheme,
    // A proxy URL with a path, query or fragment.
    proxy_url_has_path,
    // A no-proxy entry with white space, a control character or ";".
    no_proxy_invalid,
    // The settings file `subject` could not be read; `os_error_code`.
    settings_read_failed,
    // The settings file `subject` is not UTF-8.
    settings_not_utf8,
    // A JSON record the reader refused; `detail` is the reader's text with its position, and
    // `subject`, when set, the file it came from.
    unreadable_record,
    // The settings file's directory could not be created; `os_error_code`.
    create_directory_failed,
    // The settings file could not be written; `detail` is the writer's text.
    write_failed,
    // No root certificate for the probes could be loaded; `detail` lists the loader's errors,
    // each quoted.
    no_trusted_roots,
  };
  Kind kind{};
  std::string subject{};
  std::string detail{};
  std::error_code os_error_code{};

  friend bool operator==(const Error&, const Error&) = default;
};

std::string display_text(const Error& error);

}  // namespace zarn::network
