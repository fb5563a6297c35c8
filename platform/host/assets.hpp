// Serving the embedded interface under the local scheme: the route fallback, content types and
// the policy header. Pure; any thread. A host serves its asset lookup through it, and so may a
// test server that must answer as the host does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/app.hpp"

namespace ovx::host {

struct AssetAnswer {
  std::string content_type;
  Bytes body;
  // The Content-Security-Policy header; empty for anything but HTML.
  std::string policy;
};

// Finds the file for a request path: one trailing "/" dropped, then the path, the path with
// ".html", the path with "/index.html", and finally the start document "/index.html", so that
// every route of the interface gets the start document and picks its view from the path.
std::optional<AssetAnswer> serve_asset(const AssetLookup& lookup, std::string_view content_security_policy,
                                       std::string_view request_path);

// The content type of a file by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace ovx::host
