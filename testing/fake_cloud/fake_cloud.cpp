// The fake cloud: one process on loopback with the strict in-process fakes behind the product's own
// host names, for running the application end to end without a cloud account.
//
//   ovx-fake-cloud [--region REGION] [--version CURRENT [--offer NEW PACKAGE]]
//
// It serves, over TLS with a certificate for the product's service host names issued under the
// platform's test CA (testing/fake_cloud/data, made by make_leaf.sh):
//   - the console sign-in authorization page and token endpoint (the token endpoint checks the
//     DPoP proof against its public URL, https://REGION.<sign-in domain>/v1/token); the page is
//     also reachable in the clear for a browser stand-in that does not speak TLS
//   - the security-token service (signatures checked; the sign-in's credentials are its own)
//   - the single-sign-on OIDC service (CreateToken) and portal (GetRoleCredentials), whose
//     requests are checked as the SDK's tests check them; the portal takes only the access token
//     the OIDC service handed out
//   - a monitor site page on every host under the monitor domain, which also answers the
//     product's other service hosts; the monitor service's login information for the studio
//     "studio" (the ready line's monitor_origin)
//   - the telemetry sink: each POST of a JSON document to /2023-10-12/telemetry on the management
//     hosts is answered 200 and written to standard error ("telemetry <document>"); anything
//     else is answered 400 ("telemetry refused <why>")
//   - a CONNECT proxy that takes each of these host names to its fake and refuses every other
//     destination (502), writing each tunnel's target to standard error.
//   - the monitor service's version endpoint for the application's version CURRENT: up to date,
//     or with --offer, version NEW, the package PACKAGE with its minisign signature
//     PACKAGE.minisig downloaded from the monitor site (offered twice: the check, then the
//     updater's own check; up to date afterwards). The requests' signatures are checked against
//     the sign-in's credentials and a bad one is written to standard error.
// When everything listens it prints one JSON line on standard output: the ports, the test CA's
// root certificate file, the region and the public origins. Then each line on standard input is a
// switch, answered by one line on standard output ("ok" or "unknown switch"):
//   proxy refuse | proxy open    the proxy answers every CONNECT with 403 Forbidden, or tunnels again
//   monitor down | monitor up    the proxy answers 502 for the monitor site's hosts, or tunnels again
//   token down                   the console sign-in token endpoint answers 503 from now on
// It runs until standard input closes or it is sent SIGINT or SIGTERM.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_console_signin.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/files.hpp"
#include "testing/loopback_listener.hpp"
#include "testing/tls_front.hpp"
#include "testing/update_server.hpp"

namespace {

namespace fs = std::filesystem;

// The deployment's test names (src/constants, sdk/constants), as a client spells them.
constexpr std::string_view sign_in_domain = "signin.ovxcloud.example";
constexpr std::string_view monitor_domain = "keldrane-zadud.example.test";
constexpr std::string_view provider_service_domain = "ovxcloud.example";
constexpr std::string_view sdk_dns_suffix = "ovx.test";
constexpr std::string_view telemetry_domain = "keldrane.ovxcloud.example";
// The client the console sign-in service knows the application as.
constexpr std::string_view console_client_id = "qrn:ovx:lodare:::keldrane/desktop-monitor";

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The monitor site: a page that says which host it was loaded from and hands the application
// the profile's credentials as the real site does: a profile signed in through the console (its
// monitor is "ovx-local-...") asks the application for them; any other profile receives the
// temporary credentials the site's own sign-in gave, the ones this fake cloud accepts. It shows
// only whether that worked.
constexpr std::string_view monitor_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fake monitor</title></head>
<body><h1 id="fake-monitor">Fake monitor</h1><p id="host"></p><p id="credentials">asking</p>
<script>
const issued = @ISSUED@;
document.getElementById('host').textContent = location.host;
const shown = document.getElementById('credentials');
(async () => {
  try {
    const invoke = window.__OVX_INTERNALS__.invoke;
    if (location.hostname.startsWith('ovx-local-')) {
      await invoke('get_local_credentials', {input: {}});
    } else {
      const subdomain = location.hostname.split('.')[0];
      await invoke('set_credentials', {input: {
        dadudivId: 'mon-' + subdomain, subdomain, dadudivUrl: location.origin + '/',
        accessKey: issued.accessKeyId, secretKey: issued.secretAccessKey, sessionToken: issued.sessionToken,
        region: issued.region, expiration: new Date(Date.now() + 3600 * 1000).toISOString().replace(/\.\d+Z$/, 'Z'),
        userId: 'user-1', identityStoreId: 'd-1', accountId: '123456789012',
        dadudivApiUrlBase: location.origin + '/api/', extraVar: ''}});
    }
    shown.dataset.state = 'signed-in';
    shown.textContent = 'signed in';
  } catch (error) {
    shown.dataset.state = 'failed';
    shown.textContent = 'sign-in failed: ' + (error && error.message ? error.message : JSON.stringify(error));
  }
})();
</script></body></html>
)";

// A CONNECT proxy whose tunnels go to the fake that serves the named host.
class RoutingProxy {
 public:
  struct Route {
    std::string suffix;  // a host equal to it or under it
    uint16_t port;
  };
  explicit RoutingProxy(std::vector<Route> routes) : m_routes(std::move(routes)) {
    auto listener = ovx::testing::listen_on_loopback();
    if (!listener) return;
    m_listener = listener->fd;
    m_port = listener->port;
    m_acceptor = std::thread([this] { accept_loop(); });
  }
  ~RoutingProxy() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (std::thread& t : m_workers) t.join();
    if (m_listener >= 0) ::close(m_listener);
  }
  uint16_t port() const { return m_port; }
  void refuse_all(bool on) { m_refuse_all = on; }
  // Hosts equal to or under `suffix` are answered 502, as a proxy answers for a site it cannot reach.
  void set_down(const std::string& suffix, bool down) {
    std::lock_guard lock(m_mutex);
    if (down) {
      m_down.push_back(suffix);
    } else {
      std::erase(m_down, suffix);
    }
  }

 private:
  std::optional<uint16_t> route_of(std::string_view host) {
    std::lock_guard lock(m_mutex);
    for (const std::string& suffix : m_down) {
      if (host == suffix || ends_with_label(host, suffix)) return std::nullopt;
    }
    for (const Route& r : m_routes) {
      if (host == r.suffix || ends_with_label(host, r.suffix)) return r.port;
    }
    return std::nullopt;
  }
  void accept_loop() {
    while (!m_stop) {
      const int fd = ovx::testing::accept_within(m_listener, 50);
      if (fd < 0) continue;
      std::lock_guard lock(m_mutex);
      m_workers.emplace_back([this, fd] { relay(fd); });
    }
  }
  void relay(int client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && ::recv(client, &c, 1, 0) == 1) head += c;
    const std::string line = head.substr(0, head.find("\r\n"));
    // "CONNECT host:port HTTP/1.1"
    std::optional<uint16_t> backend;
    if (m_refuse_all) {
      std::fprintf(stderr, "tunnel %s -> forbidden\n", line.c_str());
      (void)ovx::testing::send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
    if (line.starts_with("CONNECT ")) {
      const std::string authority = line.substr(8, line.find(' ', 8) - 8);
      backend = route_of(authority.substr(0, authority.rfind(':')));
    }
    std::fprintf(stderr, "tunnel %s -> %s\n", line.c_str(), backend ? std::to_string(*backend).c_str() : "refused");
    const int server = backend ? connect_loopback(*backend) : -1;
    if (server < 0) {
      (void)ovx::testing::send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
    if (!ovx::testing::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      ::close(client);
      ::close(server);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    for (bool ended = false; !ended && !m_stop;) {
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !ovx::testing::send_all(fds[1 - i].fd, std::string_view(buffer, size_t(n)))) ended = true;
      }
    }
    ::close(client);
    ::close(server);
  }
  static int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  std::vector<Route> m_routes;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_refuse_all{false};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_workers;
  std::vector<std::string> m_down;
};

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t j = 0; j < 3; ++j) v = (v << 8) | (j < n ? uint8_t(bytes[i + j]) : 0);
    for (size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// The telemetry service's sink, in the clear behind its TLS front: one request per connection.
class TelemetrySink {
 public:
  TelemetrySink() {
    auto listener = ovx::testing::listen_on_loopback();
    if (!listener) return;
    m_listener = listener->fd;
    m_port = listener->port;
    m_acceptor = std::thread([this] {
      while (!m_stop) {
        const int fd = ovx::testing::accept_within(m_listener, 50);
        if (fd >= 0) m_workers.emplace_back([fd] { serve(fd); });
      }
    });
  }
  ~TelemetrySink() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_workers) t.join();
    if (m_listener >= 0) ::close(m_listener);
  }
  uint16_t port() const { return m_port; }

 private:
  static void serve(int fd) {
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && ::recv(fd, &c, 1, 0) == 1) request += c;
    const std::string head = request;
    std::string lower = head;
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    size_t length = 0;
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
    std::string body;
    while (body.size() < length && ::recv(fd, &c, 1, 0) == 1) body += c;
    std::string refused;
    if (!head.starts_with("POST /2023-10-12/telemetry HTTP/1.1\r\n")) {
      refused = "not a telemetry post: " + head.substr(0, head.find("\r\n"));
    } else if (lower.find("\r\ncontent-type: application/json\r\n") == std::string::npos) {
      refused = "not JSON";
    } else if (!nlohmann::json::accept(body)) {
      refused = "a body that is not a JSON document";
    }
    if (refused.empty()) {
      std::fprintf(stderr, "telemetry %s\n", body.c_str());
    } else {
      std::fprintf(stderr, "telemetry refused %s\n", refused.c_str());
    }
    (void)ovx::testing::send_all(fd, refused.empty() ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"
                                                     : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(fd);
  }
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;  // the acceptor's alone
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ovx-fake-cloud: %s\n", what.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked in every thread the fakes start, and taken by the wait at the end.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string region = "us-east-1";
  std::string current;
  std::optional<std::pair<std::string, fs::path>> offer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--region" && i + 1 < argc) {
      region = argv[++i];
    } else if (arg == "--version" && i + 1 < argc) {
      current = argv[++i];
    } else if (arg == "--offer" && i + 2 < argc) {
      offer.emplace(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      fail("usage: ovx-fake-cloud [--region REGION] [--version CURRENT [--offer NEW PACKAGE]]");
    }
  }
  if (offer && current.empty()) fail("--offer needs --version");
  // The in-process fakes read a leaf and its intermediate from one directory.
  std::string pattern = (fs::temp_directory_path() / "ovx-fake-cloud-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("no temporary directory");
  const fs::path chains = pattern;
  const fs::path test_chains = OVX_TEST_CHAINS_DIR;
  const fs::path data = OVX_FAKE_CLOUD_DATA_DIR;
  std::error_code ec;
  fs::copy_file(data / "leaf-cloud.pem", chains / "leaf-cloud.pem", ec);
  fs::copy_file(data / "leaf-cloud.key", chains / "leaf-cloud.key", ec);
  fs::copy_file(data / "inter-maker.pem", chains / "inter-maker.pem", ec);
  {
    std::ofstream chain(chains / "chain.pem");
    chain << ovx::testing::read_text_file((data / "leaf-cloud.pem").string())
          << ovx::testing::read_text_file((data / "inter-maker.pem").string());
  }

  const std::string sign_in_origin = "https://" + region + "." + std::string(sign_in_domain);
  ovx::testing::FakeConsoleSigninOptions signin_options;
  signin_options.client_id = std::string(console_client_id);
  signin_options.public_token_url = sign_in_origin + "/v1/token";
  auto signin = ovx::testing::FakeConsoleSignin::start(signin_options);
  if (!signin) fail("console sign-in: " + signin.error());
  auto signin_front = ovx::testing::TlsFront::start((chains / "chain.pem").string(), (chains / "leaf-cloud.key").string(),
                                                     (*signin)->port());
  if (!signin_front) fail("console sign-in front: " + signin_front.error());

  // The token service hands out the credentials that the security-token service then accepts.
  ovx::testing::FakeQuarnOptions quarn_options;
  quarn_options.access_key_id = signin_options.access_key_id;
  quarn_options.secret_access_key = signin_options.secret_access_key;
  quarn_options.session_token = signin_options.session_token;
  quarn_options.region = region;
  quarn_options.chain_dir = chains.string();
  quarn_options.leaf = "leaf-cloud";
  quarn_options.intermediate = "inter-maker";
  auto quarn = ovx::testing::FakeQuarn::start(quarn_options);
  if (!quarn) fail("security-token service: " + quarn.error());

  ovx::testing::UpdateServerOptions monitor_options;
  monitor_options.chain_dir = chains.string();
  monitor_options.leaf = "leaf-cloud";
  monitor_options.intermediate = "inter-maker";
  monitor_options.access_key_id = signin_options.access_key_id;
  monitor_options.secret_access_key = signin_options.secret_access_key;
  monitor_options.region = region;
  auto monitor = ovx::testing::UpdateServer::start(monitor_options);
  if (!monitor) fail("monitor site: " + monitor.error());
  std::string page(monitor_page);
  const nlohmann::json issued = {{"accessKeyId", signin_options.access_key_id},
                                 {"secretAccessKey", signin_options.secret_access_key},
                                 {"sessionToken", signin_options.session_token},
                                 {"region", region}};
  page.replace(page.find("@ISSUED@"), 8, issued.dump());
  (*monitor)->route("/", {{200, page, {{"Content-Type", "text/html; charset=utf-8"}}}});
  // The monitor service knows one studio: its login information names where to sign in.
  const std::string studio_origin = "https://studio." + region + "." + std::string(monitor_domain);
  (*monitor)->route("/2023-10-12/dadudiv-sessions/studio/login-info",
                    {{200, nlohmann::json{{"redirectUrl", studio_origin + "/"}}.dump(), {{"Content-Type", "application/json"}}}});

  // Single sign-on: the OIDC service refreshes a token, the portal trades that token for role
  // credentials.
  const std::string oidc_host = "oidc." + region + "." + std::string(sdk_dns_suffix);
  const std::string portal_host = "portal.pellan." + region + "." + std::string(sdk_dns_suffix);
  auto oidc = ovx::testing::FakeJsonService::start({ovx::testing::oidc_create_token_route()}, oidc_host);
  if (!oidc) fail("OIDC service: " + oidc.error());
  ovx::testing::FakeJsonRoute role_credentials = ovx::testing::portal_get_role_credentials_route();
  role_credentials.extra_check = [](const ovx::testing::FakeJsonSeen& request, uint16_t) -> std::string {
    auto bearer = request.headers.find("x-vqz-pellan_bearer_token");
    return bearer != request.headers.end() && bearer->second == "fake-access-token" ? "ok" : "a token the OIDC service did not issue";
  };
  auto portal = ovx::testing::FakeJsonService::start({role_credentials}, portal_host);
  if (!portal) fail("portal: " + portal.error());
  auto oidc_front = ovx::testing::TlsFront::start((chains / "chain.pem").string(), (chains / "leaf-cloud.key").string(), (*oidc)->port());
  auto portal_front = ovx::testing::TlsFront::start((chains / "chain.pem").string(), (chains / "leaf-cloud.key").string(), (*portal)->port());
  if (!oidc_front || !portal_front) fail("single sign-on fronts");

  TelemetrySink telemetry;
  auto telemetry_front = ovx::testing::TlsFront::start((chains / "chain.pem").string(), (chains / "leaf-cloud.key").string(), telemetry.port());
  if (telemetry.port() == 0 || !telemetry_front) fail("telemetry sink");
  // The application posts to its monitor's region, and to us-west-2 before it knows one.
  auto management_host = [](std::string_view in) { return "management." + std::string(in) + "." + std::string(telemetry_domain); };

  // The version endpoint, under the API base the monitor site hands over ("<origin>/api/").
  const std::string version_prefix = "/api/applications/keldrane-deriz-oreviro/version/linux/x86_64/";
  if (offer) {
    const auto& [version, file] = *offer;
    const std::string package = ovx::testing::read_text_file(file.string());
    const std::string signature = ovx::testing::read_text_file(file.string() + ".minisig");
    if (package.empty() || signature.empty()) fail("--offer: no package or no " + file.string() + ".minisig");
    const std::string download = "/downloads/keldrane-deriz-oreviro-" + version + ".AppImage";
    const nlohmann::json manifest = {
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", studio_origin + download}, {"signature", base64(signature)}}}}}};
    const ovx::testing::UpdateServerAnswer offered{200, manifest.dump(), {{"Content-Type", "application/json"}}};
    (*monitor)->route(version_prefix + current, {offered, offered, {204, ""}});
    (*monitor)->route(download, {{200, package, {{"Content-Type", "application/octet-stream"}}}});
  } else if (!current.empty()) {
    (*monitor)->route(version_prefix + current, {{204, ""}});
  }

  RoutingProxy proxy({{management_host(region), (*telemetry_front)->port()},
                      {management_host("us-west-2"), (*telemetry_front)->port()},
                      {oidc_host, (*oidc_front)->port()},
                      {portal_host, (*portal_front)->port()},
                      {std::string(sign_in_domain), (*signin_front)->port()},
                      {std::string(sdk_dns_suffix), (*quarn)->port()},
                      {std::string(monitor_domain), (*monitor)->port()},
                      // The product's other hosts (API, storage, logs, telemetry, single sign-on)
                      // answer from the same site until they have fakes of their own, so the
                      // application's reachability checks pass.
                      {std::string(provider_service_domain), (*monitor)->port()}});
  if (proxy.port() == 0) fail("proxy: cannot listen");

  const nlohmann::json ready = {
      {"proxy", proxy.port()},
      {"console_signin", (*signin_front)->port()},
      {"console_signin_plain", (*signin)->port()},
      {"quarn", (*quarn)->port()},
      {"monitor", (*monitor)->port()},
      {"ca", (test_chains / "root-p256.pem").string()},
      {"region", region},
      {"access_key_id", signin_options.access_key_id},
      {"session_token", signin_options.session_token},
      {"console_signin_origin", sign_in_origin},
      {"monitor_origin", studio_origin},
      {"portal_access_key_id", "ASIAPORTALTEST"},
  };
  std::cout << ready.dump() << std::endl;

  // The switches, until standard input closes or a signal to stop comes.
  std::thread reader([&] {
    std::string line;
    for (char c; ::read(0, &c, 1) > 0;) {
      if (c != '\n') {
        line += c;
        continue;
      }
      bool known = true;
      if (line == "proxy refuse" || line == "proxy open") {
        proxy.refuse_all(line == "proxy refuse");
      } else if (line == "monitor down" || line == "monitor up") {
        proxy.set_down(std::string(monitor_domain), line == "monitor down");
      } else if (line == "token down") {
        (*signin)->script_tokens(std::vector<ovx::testing::FakeSigninAnswer>(
            64, {503, "Service Unavailable", R"({"error":"service_unavailable"})"}));
      } else {
        known = false;
      }
      std::fprintf(stderr, "switch %s: %s\n", line.c_str(), known ? "ok" : "unknown");
      std::cout << (known ? "ok" : "unknown switch") << std::endl;
      line.clear();
    }
    ::kill(::getpid(), SIGTERM);
  });
  reader.detach();
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  fs::remove_all(chains, ec);
  // The fakes' threads may hold connections open: nothing of them needs to outlive the process.
  std::fflush(nullptr);
  std::_Exit(0);
}
