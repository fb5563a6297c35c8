// The one error of building the signed update check: the request's signature and the updater
// built for it. `display_text` is the only place that words it; the check logs and records it.
#pragma once

#include <string>

namespace zarn::updater {

struct Error {
  enum class Kind {
    // The update URL is no HTTP request URI; `detail` is the URI parser's text.
    unparsable_update_url,
    // The update URL parsed but has no scheme or authority.
    update_url_without_authority,
    // The signer refused (a key or token that a header cannot carry among them).
    signing_failed,
    // A signed header is missing or cannot be carried.
    signed_request_malformed,
    // The updater's URL did not parse (worded as the step, after "Failed to ").
    updater_url_unparsable,
    // A signed header's value cannot be set on the updater.
    updater_header_invalid,
    // The running AppImage is not known, so no updater can be built.
    updater_not_buildable,
  };
  Kind kind{};
  std::string detail{};

  friend bool operator==(const Error&, const Error&) = default;
};

std::string display_text(const Error& error);

}  // namespace zarn::updater
