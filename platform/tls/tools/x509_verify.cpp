/*
 * Turns command-line arguments into one run of the web-PKI verifier and maps the outcome to an
 * exit code and a line of text. Arguments are parsed in full before a file is opened, so a usage
 * error costs no I/O. Roots go into a store, intermediates are kept as DER, and the leaf is
 * checked against both. Unusable arguments or files give exit 2, while a root that does not parse
 * or a refused chain gives exit 1.
 */
#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/tls/tools/tools.hpp"
#include "platform/tls/verifier.hpp"

namespace ovx::tls::tools {

namespace {

// Returns the DER of each certificate in a PEM file; a file that holds none is an error, so
// callers may use front().
std::expected<std::vector<std::vector<uint8_t>>, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: cannot be read", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto certs = read_pem_certificates(text);
  if (!certs) return std::unexpected(fmt::format("{}: {}", path, certs.error()));
  if (certs->empty()) return std::unexpected(fmt::format("{}: no certificate", path));
  return certs;
}

constexpr std::string_view usage =
    "usage: x509-verify --root FILE... [--intermediate FILE...] --leaf FILE --host NAME [--time RFC3339] "
    "[--max-depth N]\n";

}  // namespace

ToolResult x509_verify(const std::vector<std::string>& args, const SignatureVerifier& signatures) {
  std::vector<std::string> roots, intermediates;
  std::string leaf, host;
  base::SystemTime time = base::SystemTime::now();
  size_t max_depth = 6;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, even if it starts with "--"; null when none is
    // left.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--root" || a == "--intermediate") {
      auto& list = a == "--root" ? roots : intermediates;
      while (i + 1 < args.size() && !args[i + 1].starts_with("--")) list.push_back(args[++i]);
    } else if (a == "--leaf" || a == "--host" || a == "--time" || a == "--max-depth") {
      const std::string* v = value();
      if (!v) return {2, std::string(usage)};
      if (a == "--leaf") leaf = *v;
      if (a == "--host") host = *v;
      if (a == "--time") {
        auto t = base::parse_rfc3339(*v);
        if (!t) return {2, fmt::format("x509-verify: --time: {}\n", base::display_text(t.error()))};
        time = *t;
      }
      if (a == "--max-depth") {
        // The end-pointer test refuses trailing text such as "6x"; a minus sign fails because the
        // target is unsigned.
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), max_depth);
        if (ec != std::errc() || p != v->data() + v->size()) return {2, std::string(usage)};
      }
    } else {
      return {2, std::string(usage)};
    }
  }
  if (roots.empty() || leaf.empty() || host.empty()) return {2, std::string(usage)};
  auto name = ServerName::parse(host);
  if (!name) return {2, fmt::format("x509-verify: {}\n", name.error())};
  auto store = std::make_shared<RootStore>();
  for (const auto& file : roots) {
    auto certs = read_file(file);
    if (!certs) return {2, fmt::format("x509-verify: {}\n", certs.error())};
    for (const auto& der : *certs)
      if (auto ok = store->add_der(der); !ok)
        return {1, fmt::format("FAIL: malformed: root {}: {}\n", file, ok.error().detail)};
  }
  std::vector<std::vector<uint8_t>> inter_der;
  for (const auto& file : intermediates) {
    auto certs = read_file(file);
    if (!certs) return {2, fmt::format("x509-verify: {}\n", certs.error())};
    for (auto& der : *certs) inter_der.push_back(std::move(der));
  }
  auto leaf_der = read_file(leaf);
  if (!leaf_der) return {2, fmt::format("x509-verify: {}\n", leaf_der.error())};
  // These views point into inter_der, which has to stay alive and unchanged until verification
  // returns.
  std::vector<ByteView> inters(inter_der.begin(), inter_der.end());
  // A shared_ptr that does not own the caller's verifier.
  std::shared_ptr<const SignatureVerifier> sigs(std::shared_ptr<const SignatureVerifier>(), &signatures);
  // The verifier's limit counts the leaf and the root too: the default 6 becomes 8, so a path with
  // seven intermediates is refused.
  WebPkiVerifier verifier(store, sigs, max_depth + 2);
  // Only the first certificate in the leaf file is used; later ones are not offered as
  // intermediates.
  auto r = verifier.verify_server_cert(leaf_der->front(), inters, *name, time);
  if (!r) return {1, fmt::format("FAIL: {}: {}\n", display_text(r.error().kind), r.error().detail)};
  return {0, "OK\n"};
}

}  // namespace ovx::tls::tools
