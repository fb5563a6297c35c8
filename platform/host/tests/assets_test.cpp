/*
 * Checks how serve_asset turns a request path into a body, a content type and a policy, with a map
 * or a lambda standing in for the asset table. The first test runs a table of paths, then looks at
 * the exact order in which candidates are tried. The second shows that a type carried by the asset
 * itself is kept.
 */
#include "platform/host/assets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ovx::host {
namespace {

TEST(Assets, RoutesFallBackToTheStartDocumentAndHtmlCarriesThePolicy) {
  const std::map<std::string, std::string, std::less<>> files = {
      {"/index.html", "<start>"}, {"/en.json", "{}"}, {"/docs/index.html", "<docs>"},
      {"/guide.html", "<guide>"}, {"/logo", "raw"}};
  std::vector<std::string> asked;
  // Records the path before searching, so misses are logged too; the check of the candidate order
  // below depends on that.
  const AssetLookup lookup = [&](std::string_view path) -> std::optional<Asset> {
    asked.emplace_back(path);
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return Asset{Bytes(found->second.begin(), found->second.end()), {}};
  };
  struct Case {
    std::string_view name, path, body, type;
  };
  // The type follows the file that was found, not the path asked for: "/de.json" falls back to
  // "/index.html" and is therefore text/html.
  constexpr Case cases[] = {
      {"root", "/", "<start>", "text/html"},
      {"route", "/about", "<start>", "text/html"},
      {"route_with_slash", "/about/", "<start>", "text/html"},
      {"catalogue", "/en.json", "{}", "application/json"},
      {"missing_catalogue", "/de.json", "<start>", "text/html"},
      {"html_suffix", "/guide", "<guide>", "text/html"},
      {"directory_index", "/docs/", "<docs>", "text/html"},
      {"unknown_kind", "/logo", "raw", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = serve_asset(lookup, "default-src 'self'", c.path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), c.body);
    EXPECT_EQ(answer->content_type, c.type);
    EXPECT_EQ(answer->policy, c.type == "text/html" ? "default-src 'self'" : "");
  }
  // Drops what the table above recorded, so that only this one request is compared. "/about/"
  // loses its slash before the first try, and the start document comes last.
  asked.clear();
  ASSERT_TRUE(serve_asset(lookup, "", "/about/"));
  EXPECT_EQ(asked, (std::vector<std::string>{"/about", "/about.html", "/about/index.html", "/index.html"}));

  // A table without a start document has nothing for an unknown path.
  const AssetLookup empty = [](std::string_view) -> std::optional<Asset> { return std::nullopt; };
  EXPECT_FALSE(serve_asset(empty, "", "/x"));
  // A null lookup must be answered with nothing instead of being called.
  EXPECT_FALSE(serve_asset(nullptr, "", "/"));
}

TEST(Assets, AnExplicitContentTypeWins) {
  const AssetLookup lookup = [](std::string_view) -> std::optional<Asset> {
    return Asset{Bytes{'x'}, "text/html; charset=utf-8"};
  };
  auto answer = serve_asset(lookup, "p", "/index.html");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(answer->policy, "p");
}

}  // namespace
}  // namespace ovx::host
