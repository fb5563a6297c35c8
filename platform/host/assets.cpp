/*
 * Turns a request path into a labelled answer by trying candidate names on the lookup, and keeps
 * no state between calls.
 */
#include "platform/host/assets.hpp"

#include <array>

#include "platform/base/log.hpp"

namespace ovx::host {

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr std::array<Type, 14> types{{
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}, {".yml", "text/yaml"}, {".txt", "text/plain"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"},
  }};
  // The comparison is case-sensitive, so "/A.PNG" falls through to the default.
  for (const Type& t : types) {
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<AssetAnswer> serve_asset(const AssetLookup& lookup, std::string_view content_security_policy,
                                       std::string_view request_path) {
  if (!lookup) return std::nullopt;
  std::string path(request_path);
  if (path.ends_with('/')) path.pop_back();
  // "/docs/" is tried as "/docs", "/docs.html", "/docs/index.html" and "/index.html"; a missing
  // "/x.js" therefore also ends at the start document.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    std::optional<Asset> asset = lookup(candidate);
    if (!asset) {
      OVX_LOG_DEBUG("ovx::host", "asset {} not embedded", candidate);
      continue;
    }
    // The type comes from the candidate that hit, not from the request: "/docs" found as
    // "/docs.html" is text/html.
    AssetAnswer answer{asset->content_type.empty() ? std::string(content_type_for(candidate)) : asset->content_type,
                       std::move(asset->bytes), {}};
    // A prefix test, so that "text/html; charset=utf-8" gets the policy too.
    if (answer.content_type.starts_with("text/html")) answer.policy = content_security_policy;
    return answer;
  }
  return std::nullopt;
}

}  // namespace ovx::host
