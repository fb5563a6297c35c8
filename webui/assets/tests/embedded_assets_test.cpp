/*
 * Checks the generated asset table against the rules its users rely on: sorted unique keys,
 * streams that unpack to the recorded size, and script hashes that match the contents. Further
 * tests send paths through the host's serving rules and inspect the start document's markup.
 * Expected digests come from an external program and a local Base64 encoder, so they do not depend
 * on the code that made the table.
 */
#include "webui/assets/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/host/assets.hpp"
#include "webui/context/content_security_policy.hpp"

namespace zarn::webui {
namespace {

const EmbeddedAssets& table = embedded_asset_table();

std::string text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Returns the first script below /assets/, or an empty view when there is none.
std::string_view bundle_path() {
  for (const EmbeddedFile& file : table.files) {
    if (file.path.starts_with("/assets/") && file.path.ends_with(".js")) return file.path;
  }
  return {};
}

TEST(EmbeddedAssets, KeysAreSortedUniqueAndEveryStreamUnpacks) {
  ASSERT_FALSE(table.files.empty());
  for (size_t i = 0; i < table.files.size(); ++i) {
    const EmbeddedFile& file = table.files[i];
    SCOPED_TRACE(file.path);
    EXPECT_TRUE(file.path.starts_with('/'));
    if (i > 0) {
      // Strictly less rules out duplicates as well as disorder; the binary search behind get()
      // needs the order.
      EXPECT_LT(table.files[i - 1].path, file.path);
    }
    const auto bytes = get(table, file.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), file.unpacked_size);
  }
  for (std::string_view path : {"/index.html", "/en.json", "/en.context.json", "/validate-context.js",
                                "/validate-translation-keys.js"}) {
    EXPECT_TRUE(get(table, path).has_value()) << path;
  }
}

// Each path differs from a real key in one way: no leading slash, other letter case, a trailing
// slash, or a page route that is no file. Falling back to the start document is the host's work,
// not the table's.
TEST(EmbeddedAssets, LookupIsByExactKey) {
  EXPECT_FALSE(get(table, "en.json"));
  EXPECT_FALSE(get(table, "/EN.json"));
  EXPECT_FALSE(get(table, "/en.json/"));
  EXPECT_FALSE(get(table, "/about"));
}

// The table served through the host's rules, as the local scheme and the test server serve it.
TEST(EmbeddedAssets, RequestsFallBackToTheStartDocument) {
  struct Case {
    std::string_view request, answered_by, type;
  };
  const std::string bundle(bundle_path());
  const std::string policy = policy_header(local_page_policy(), table.script_hashes);
  const ovx::host::AssetLookup lookup = asset_lookup(table);
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/about", "/index.html", "text/html"},
      {"/about/", "/index.html", "text/html"},
      {"/network-settings", "/index.html", "text/html"},
      {"/create-profile", "/index.html", "text/html"},
      {"/icon.svg", "/index.html", "text/html"},
      {"/keldrane-cloud-short.mp4", "/index.html", "text/html"},
      {"/de.json", "/de.json", "application/json"},
      {"/xx.json", "/index.html", "text/html"},  // no such language: the loader keeps English
      {"/en.json", "/en.json", "application/json"},
      {"/index", "/index.html", "text/html"},
      {bundle, bundle, "text/javascript"},
  };
  // A path that is no key must come back as the start document, with its bytes and its HTML type,
  // not as an error. Only HTML answers carry the policy; the others must have an empty one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = ovx::host::serve_asset(lookup, policy, c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->content_type, c.type);
    EXPECT_EQ(answer->body, *get(table, c.answered_by));
    EXPECT_EQ(answer->policy, c.type == "text/html" ? policy : "");
  }
  const auto catalogue = nlohmann::json::parse(text(ovx::host::serve_asset(lookup, policy, "/en.json")->body));
  EXPECT_EQ(catalogue["app-name"], "OVX Keldrane Zadud monitor");
  // The lookup itself answers exact keys only and leaves the type to the host.
  EXPECT_FALSE(lookup("/about"));
  EXPECT_FALSE(lookup("/en.json/"));
  const auto start = lookup("/index.html");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->bytes, *get(table, "/index.html"));
  EXPECT_TRUE(start->content_type.empty());
}

TEST(EmbeddedAssets, StartDocumentLoadsOneBundleAndOneStyleSheetWithoutInlineCode) {
  const std::string html = text(*get(table, "/index.html"));
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>OVX Keldrane Zadud monitor</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<body class=\"ovx-mode-dark\">"), std::string::npos);
  const std::regex script("<script type=\"module\" crossorigin src=\"(/assets/index-[^\"]+\\.js)\"></script>");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(html, match, script));
  // Ties the script the page asks for to the one in the table; a page and bundle from different
  // builds would differ in the file name.
  EXPECT_EQ(match[1].str(), bundle_path());
  EXPECT_TRUE(std::regex_search(html, std::regex("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-[^\"]+\\.css\">")));
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find(" style="), std::string::npos);
  // Every script element has a source, so the document's own hash list is empty.
  const auto count = [&](const char* pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(html.begin(), html.end(), re), std::sregex_iterator());
  };
  // Equal counts mean that no script element lacks a source. An inline script would raise only the
  // first count.
  EXPECT_EQ(count("<script"), count("<script[^>]* src="));
  ASSERT_EQ(table.document_hashes.size(), 1u);
  EXPECT_EQ(table.document_hashes[0].path, "/index.html");
  EXPECT_TRUE(table.document_hashes[0].hashes.empty());
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits, with an
// equals sign for each digit that has no input. The single byte 0x4D gives 19, 16 and two fill
// signs: "TQ==".
std::string base64(const std::vector<unsigned char>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// The digest from coreutils, an implementation independent of the generator's.
std::vector<unsigned char> sha256_oracle(const std::vector<unsigned char>& content) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const auto file = std::filesystem::temp_directory_path() / ("ovx-webui-hash-" + std::to_string(::getpid()));
  // The stream is a temporary, closed at the end of this statement, so the content is fully
  // written before sha256sum opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  char hex[65] = {};
  // Only the 64 hex digits are read; the file name that sha256sum prints after them is ignored.
  const bool read = pipe && std::fread(hex, 1, 64, pipe) == 64;
  if (pipe) ::pclose(pipe);
  std::filesystem::remove(file);
  std::vector<unsigned char> digest;
  // Each pair of digits makes one byte, "0a" giving 10. After a failed read the loop does not run,
  // and the empty digest fails the caller's size check.
  for (int i = 0; read && i < 64; i += 2) digest.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return digest;
}

TEST(EmbeddedAssets, ScriptHashesAreTheDigestsOfTheScriptsInPathOrder) {
  std::vector<std::string_view> scripts;
  for (const EmbeddedFile& file : table.files) {
    if (file.path.ends_with(".js")) scripts.push_back(file.path);
  }
  ASSERT_EQ(scripts.size(), 4u);  // the bundle, the language list and the two catalogue checks
  // The hashes carry no path, so they can only be matched to scripts by position. The sizes must
  // agree before the loop indexes both lists.
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(scripts[i]);
    const auto digest = sha256_oracle(*get(table, scripts[i]));
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(table.script_hashes[i], "'sha256-" + base64(digest) + "'");
    // 53 is two quotes, the 7 characters of "sha256-" and 44 of Base64, since 32 bytes fill 11
    // groups of four.
    EXPECT_EQ(table.script_hashes[i].size(), 53u);
  }
}

}  // namespace
}  // namespace zarn::webui
