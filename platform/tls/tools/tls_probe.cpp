#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "platform/base/authority.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/stream.hpp"
#include "platform/tls/tools/tcp_transport.hpp"
#include "platform/tls/tools/tools.hpp"

namespace ovx::tls::tools {

namespace {

constexpr std::string_view probe_usage =
    "usage: tls-probe HOST:PORT [--sni NAME] [--ca FILE] [--alpn LIST] [--tls12 | --tls13] [--group NAME]"
    " [--timeout SECONDS]\n";
constexpr unsigned default_timeout_seconds = 10;

// Passes every check to the web-PKI verifier and keeps its verdict, so the probe can report the
// chain and the result even when the handshake stops on it.
class RecordingVerifier final : public ServerCertVerifier {
 public:
  explicit RecordingVerifier(std::shared_ptr<const ServerCertVerifier> inner) : m_inner(std::move(inner)) {}
  std::expected<void, CertError> verify_server_cert(ByteView leaf, std::span<const ByteView> intermediates,
                                                    const ServerName& name, base::SystemTime now) const override {
    auto r = m_inner->verify_server_cert(leaf, intermediates, name, now);
    std::lock_guard lock(m_mutex);
    m_result = r ? std::string("OK") : fmt::format("FAIL: {}: {}", display_text(r.error().kind), r.error().detail);
    return r;
  }
  std::expected<void, CertError> verify_signature(const Certificate& leaf, SignatureScheme scheme, ByteView message,
                                                  ByteView signature, ProtocolVersion version) const override {
    auto r = m_inner->verify_signature(leaf, scheme, message, signature, version);
    if (!r) {
      std::lock_guard lock(m_mutex);
      m_result = fmt::format("FAIL: {}: {}", display_text(r.error().kind), r.error().detail);
    }
    return r;
  }
  std::string result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
  }

 private:
  std::shared_ptr<const ServerCertVerifier> m_inner;
  mutable std::mutex m_mutex;
  mutable std::string m_result = "not reached";
};

struct Probe {
  std::string host;
  uint16_t port;
  std::shared_ptr<const ClientConfig> config;
  ServerName name;
  std::shared_ptr<const RecordingVerifier> recorder;
};

std::string describe_chain(const std::vector<Bytes>& chain) {
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    auto c = Certificate::parse(chain[i]);
    out += fmt::format("certificate {}: {}\n", i, c ? c->subject().display() : "(does not parse)");
  }
  return out;
}

runtime::Task<ToolResult> run(Probe p) {
  std::string out;
  auto transport = co_await connect_tcp(p.host, p.port);
  if (!transport) co_return ToolResult{1, fmt::format("connect failed: {}\n", transport.error())};
  auto stream = co_await TlsStream::connect(std::move(*transport), p.config, p.name);
  if (!stream) {
    out += fmt::format("handshake failed: {}\n", stream.error().text());
    out += fmt::format("verification: {}\n", p.recorder->result());
    co_return ToolResult{1, out};
  }
  const ConnectionInfo& info = (*stream)->info();
  out += fmt::format("version: {}\n", info.version ? display_text(*info.version) : "?");
  out += fmt::format("suite: {}\n", info.suite ? info.suite->name : "?");
  out += fmt::format("group: {}\n", info.group ? group_name(uint16_t(*info.group)).value_or("?") : "?");
  out += fmt::format("alpn: {}\n", info.alpn.empty() ? "(none)" : info.alpn);
  out += describe_chain(info.peer_chain);
  out += fmt::format("verification: {}\n", p.recorder->result());
  const std::string request = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", p.name.text());
  if (auto w = co_await (*stream)->write(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
      !w) {
    out += fmt::format("request failed: {}\n", w.error().text());
    co_return ToolResult{1, out};
  }
  std::string head;
  std::vector<uint8_t> buf(4096);
  while (head.find("\r\n") == std::string::npos && head.size() < 16384) {
    auto r = co_await (*stream)->read(buf);
    if (!r) {
      // The server refused after the handshake (a TLS 1.3 server that wanted a client
      // certificate says so only now).
      out += fmt::format("response failed: {}\n", r.error().text());
      co_return ToolResult{1, out};
    }
    if (*r == 0) break;
    head.append(reinterpret_cast<const char*>(buf.data()), *r);
  }
  const size_t eol = head.find("\r\n");
  out += fmt::format("status: {}\n", eol == std::string::npos ? std::string("(no status line)") : head.substr(0, eol));
  (void)co_await (*stream)->shutdown();
  co_return ToolResult{0, out};
}

runtime::Task<ToolResult> within(unsigned seconds, Probe p) {
  auto result = co_await runtime::timeout(std::chrono::seconds(seconds), run(std::move(p)));
  if (!result) co_return ToolResult{1, fmt::format("timed out after {} s\n", seconds)};
  co_return std::move(*result);
}

}  // namespace

ToolResult tls_probe(const std::vector<std::string>& args, std::shared_ptr<const CryptoProvider> provider) {
  if (args.empty() || args[0].starts_with("--")) return {2, std::string(probe_usage)};
  const std::string& target = args[0];
  auto parts = base::split_authority(target);
  if (!parts || parts->user_info || parts->host.empty() || !parts->port) return {2, std::string(probe_usage)};
  std::string host(parts->host);
  if (host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::optional<uint16_t> port = base::parse_port(*parts->port);
  if (!port || *port == 0) return {2, std::string(probe_usage)};
  std::string sni = host, ca;
  std::vector<std::string> alpn;
  bool only12 = false, only13 = false;
  std::optional<NamedGroup> group;
  unsigned timeout_seconds = default_timeout_seconds;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--tls12") {
      only12 = true;
    } else if (a == "--tls13") {
      only13 = true;
    } else if (a == "--timeout") {
      const std::string* v = value();
      if (!v) return {2, std::string(probe_usage)};
      auto [end, err] = std::from_chars(v->data(), v->data() + v->size(), timeout_seconds);
      if (err != std::errc() || end != v->data() + v->size() || timeout_seconds == 0) return {2, std::string(probe_usage)};
    } else if (a == "--sni" || a == "--ca" || a == "--alpn" || a == "--group") {
      const std::string* v = value();
      if (!v) return {2, std::string(probe_usage)};
      if (a == "--sni") sni = *v;
      if (a == "--ca") ca = *v;
      if (a == "--alpn") {
        size_t start = 0;
        while (start <= v->size()) {
          size_t end = v->find(',', start);
          if (end == std::string::npos) end = v->size();
          if (end > start) alpn.push_back(v->substr(start, end - start));
          start = end + 1;
        }
      }
      if (a == "--group") {
        for (NamedGroup g : default_groups())
          if (group_name(uint16_t(g)) == *v) group = g;
        if (!group) return {2, fmt::format("tls-probe: unknown group {}\n", *v)};
      }
    } else {
      return {2, std::string(probe_usage)};
    }
  }
  if (only12 && only13) return {2, std::string(probe_usage)};
  auto name = ServerName::parse(sni);
  if (!name) return {2, fmt::format("tls-probe: {}\n", name.error())};
  auto roots = std::make_shared<RootStore>();
  if (!ca.empty()) {
    base::FixedEnvironment env{{"SSL_CERT_FILE", ca}};
    NativeCerts certs = load_native_certs(env);
    if (!certs.errors.empty()) return {2, fmt::format("tls-probe: {}\n", certs.errors.front())};
    roots->add_parsable(certs.certs);
  } else {
    roots->add_parsable(native_certs().certs);
  }
  auto recorder = std::make_shared<RecordingVerifier>(std::make_shared<WebPkiVerifier>(roots, provider->verifier));
  auto cfg = std::make_shared<ClientConfig>(default_client_config(recorder));
  cfg->provider = std::move(provider);
  cfg->alpn = alpn;
  cfg->enable_tls12 = !only13;
  cfg->enable_tls13 = !only12;
  if (group) cfg->groups = {*group};
  runtime::Runtime rt(runtime::RuntimeOptions{.workers = 1});
  return rt.block_on(within(timeout_seconds, Probe{host, *port, cfg, *name, recorder}));
}

}  // namespace ovx::tls::tools
