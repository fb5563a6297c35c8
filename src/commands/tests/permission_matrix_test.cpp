// The permission data in real windows under a private X server: local pages in every application
// window, a monitor site served over https from loopback (gnutls-serv with a certificate made by
// certtool, trusted by this test's web context) before and after its run-time grant, a frame of
// another origin, and the fallback channel without its token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/commands/capabilities.hpp"
#include "webui/context/app_permissions.hpp"

extern char** environ;

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovx::host::Json;
using ovx::host::gtk::GtkWebWindow;
using ovx::host::gtk::testing::pump_until;
using ovx::host::gtk::testing::run_script;
using ovx::host::gtk::testing::wait_for;

constexpr std::string_view index_html = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>local</body></html>)";
// Posts to the bridge from inside a frame and tells the parent the answer.
constexpr std::string_view framed_html =
    R"(<!doctype html><html><head><script src="/framed.js"></script></head><body>framed</body></html>)";
constexpr std::string_view framed_js = R"(
fetch('ipc://localhost/get_qesk_config', {method: 'POST', headers: {'Content-Type': 'text/plain;charset=UTF-8'},
                                          body: '{}'})
  .then(async (r) => parent.postMessage(r.status + ' ' + await r.text(), '*'),
        (e) => parent.postMessage('failed ' + e, '*'));
)";

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

int connect_to(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  ::close(s);
  return -1;
}

bool accepts(uint16_t port) {
  const int s = connect_to(port);
  if (s >= 0) ::close(s);
  return s >= 0;
}

// Passes connections on to gnutls-serv once the client has sent something. The engine opens
// speculative connections that stay silent, and gnutls-serv, handshaking one connection at a
// time, would wait on such a one until its time-out.
class Relay {
 public:
  explicit Relay(uint16_t target) : m_target(target) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(m_mutex);
        m_clients.push_back(client);
        m_workers.emplace_back([this, client] { pass(client); });
      }
    });
  }
  ~Relay() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
    {
      std::lock_guard lock(m_mutex);
      for (int client : m_clients) ::shutdown(client, SHUT_RDWR);
    }
    for (auto& worker : m_workers) worker.join();
    for (int client : m_clients) ::close(client);
  }
  uint16_t port() const { return m_port; }

 private:
  void pass(int client) {
    pollfd first{client, POLLIN, 0};
    if (::poll(&first, 1, 30'000) != 1 || !(first.revents & POLLIN)) return;
    const int server = connect_to(m_target);
    if (server < 0) return;
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    while (::poll(both, 2, -1) > 0) {
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(both[i].fd, buffer, sizeof buffer);
        open = n > 0 && ::write(both[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
      }
      if (!open) break;
    }
    ::close(server);
  }

  uint16_t m_target, m_port = 0;
  int m_listener = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<int> m_clients;
  std::vector<std::thread> m_workers;
};

// gnutls-serv answering every request with its own HTML page, under a fresh certificate for
// 127.0.0.1. The page is only a document of the https origin; the test drives it by script.
class HttpsSite {
 public:
  HttpsSite() : m_dir(fs::temp_directory_path() / ("zarn-matrix-" + std::to_string(::getpid()))) {
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "template") << "cn = 127.0.0.1\nip_address = 127.0.0.1\ntls_www_server\n"
                                         "signing_key\nencryption_key\nexpiration_days = 2\n";
    EXPECT_EQ(run({"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", key(), "--no-text"}), 0);
    EXPECT_EQ(run({"certtool", "--generate-self-signed", "--load-privkey", key(), "--template",
                   (m_dir / "template").string(), "--outfile", certificate(), "--no-text"}),
              0);
    m_port = free_port();
    std::vector<std::string> args = {"gnutls-serv", "--http", "--quiet", "--x509certfile", certificate(),
                                     "--x509keyfile", key(), "-p", std::to_string(m_port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&m_server, "gnutls-serv", nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 200 && !accepts(m_port); ++i) ::usleep(20'000);
    m_relay = std::make_unique<Relay>(m_port);
  }
  ~HttpsSite() {
    m_relay.reset();
    if (m_server > 0) {
      ::kill(m_server, SIGTERM);
      ::waitpid(m_server, nullptr, 0);
    }
    std::error_code error;
    fs::remove_all(m_dir, error);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_relay->port()); }
  std::string certificate() const { return (m_dir / "cert.pem").string(); }

 private:
  std::string key() const { return (m_dir / "key.pem").string(); }
  fs::path m_dir;
  uint16_t m_port = 0;
  pid_t m_server = -1;
  std::unique_ptr<Relay> m_relay;
};

// Invokes each command from the page and answers "ok", or the refusal text.
std::map<std::string, std::string> attempt(GtkWebWindow& window, const std::vector<std::string>& commands) {
  auto results = run_script(window, "const out = {};\n"
                                    "for (const c of " + Json(commands).dump() + R"() {
        try { await window.__OVX_INTERNALS__.invoke(c, {}); out[c] = 'ok'; }
        catch (e) { out[c] = String(e); }
      }
      return out;)");
  EXPECT_TRUE(results) << results.error();
  std::map<std::string, std::string> out;
  if (results) {
    for (const auto& [command, outcome] : results->items()) out[command] = outcome.as_string().value_or("");
  }
  return out;
}

class PermissionMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ovx::host::gtk::testing::prepare_engine_environment(); }

  void SetUp() override {
    ovx::host::AppConfig config;
    config.identifier = "com.example.permission-matrix";
    config.product_name = "permission-matrix";
    config.content_security_policy = "default-src 'self'; connect-src 'self' ipc:";
    config.assets = [](std::string_view path) -> std::optional<ovx::host::Asset> {
      static const std::map<std::string, std::string_view, std::less<>> files = {
          {"/index.html", index_html}, {"/framed.html", framed_html}, {"/framed.js", framed_js}};
      auto found = files.find(path);
      if (found == files.end()) return std::nullopt;
      return ovx::host::Asset{ovx::host::Bytes(found->second.begin(), found->second.end()), {}};
    };
    config.authority = webui::app_authority();
    config.command_handler = [this](ovx::host::Invocation& call, ovx::host::Responder& responder) {
      ++m_bodies_run;
      responder.resolve(call.command);
      return true;
    };
    auto host = ovx::host::gtk::GtkHost::create(std::move(config));
    ASSERT_TRUE(host);
    m_host = *host;
    for (const auto& entry : webui::command_permissions) {
      (entry.set == webui::CommandSet::local ? m_local : m_portal).emplace_back(entry.command);
    }
    trust_site_certificate();
  }

  std::shared_ptr<GtkWebWindow> open(std::string label, std::string url) {
    ovx::host::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.width = 480;
    options.height = 320;
    auto created = m_host->create_window(std::move(options));
    EXPECT_TRUE(created);
    return created ? std::static_pointer_cast<GtkWebWindow>(*created) : nullptr;
  }

  // The web context is shared by every window; the first one leads to it.
  void trust_site_certificate() {
    auto first = open("certificate", "/");
    ASSERT_TRUE(first);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(m_site.certificate().c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(first->web_view()), certificate,
                                                      "127.0.0.1");
    g_object_unref(certificate);
  }

  // Opens a window on `url` and waits until the host's page script is there.
  std::shared_ptr<GtkWebWindow> open_loaded(std::string label, std::string url) {
    auto window = open(std::move(label), url);
    EXPECT_TRUE(window && wait_for(*window, "location.href.startsWith('" + (url.starts_with("/") ? "app:" : url) +
                                                "') && document.readyState === 'complete' && "
                                                "window.__OVX_INTERNALS__ !== undefined", 20s))
        << (window ? run_script(*window, "return location.href;").value_or("no page") : "no window");
    return window;
  }

  HttpsSite m_site;
  std::shared_ptr<ovx::host::gtk::GtkHost> m_host;
  std::vector<std::string> m_local, m_portal;
  int m_bodies_run = 0;
};

std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

TEST_F(PermissionMatrix, LocalPagesInEveryApplicationWindowCallEveryCommand) {
  std::vector<std::string> all = m_local;
  all.insert(all.end(), m_portal.begin(), m_portal.end());
  all.push_back("plugin:process|exit");
  for (std::string_view label : webui::application_windows) {
    SCOPED_TRACE(label);
    auto window = open_loaded(std::string(label), "/");
    ASSERT_TRUE(window);
    for (const auto& [command, result] : attempt(*window, all)) EXPECT_EQ(result, "ok") << command;
    // Not granted to any page: restarting and spawning.
    for (const auto& [command, result] : attempt(*window, {"plugin:process|restart", "plugin:shell|spawn"})) {
      EXPECT_EQ(result, refusal(command));
    }
  }
  // A window outside the application's five gets nothing, even with a local page.
  auto other = open_loaded("other", "/");
  ASSERT_TRUE(other);
  EXPECT_EQ(attempt(*other, {"get_qesk_config"})["get_qesk_config"], refusal("get_qesk_config"));
}

TEST_F(PermissionMatrix, TheMonitorSiteIsRefusedUntilGrantedAndNeverGetsLocalCommands) {
  auto main = open_loaded("main", m_site.origin() + "/portal");
  ASSERT_TRUE(main);
  const int bodies_before = m_bodies_run;
  for (const auto& [command, result] : attempt(*main, m_portal)) EXPECT_EQ(result, refusal(command));
  EXPECT_EQ(attempt(*main, {"plugin:shell|spawn"})["plugin:shell|spawn"], refusal("plugin:shell|spawn"));
  EXPECT_EQ(m_bodies_run, bodies_before);

  grant_download_capabilities(*m_host, "127.0.0.1", m_site.origin() + "/portal");
  for (const auto& [command, result] : attempt(*main, m_portal)) EXPECT_EQ(result, "ok") << command;
  for (const auto& [command, result] : attempt(*main, m_local)) EXPECT_EQ(result, refusal(command));
  for (const auto& [command, result] :
       attempt(*main, {"plugin:shell|spawn", "plugin:shell|kill", "plugin:app|version", "plugin:event|listen"})) {
    EXPECT_NE(result, refusal(command));  // allowed; an empty argument object may still be refused by the operation
  }
  EXPECT_EQ(attempt(*main, {"plugin:process|exit"})["plugin:process|exit"], refusal("plugin:process|exit"));

  // The same site in another window is refused: the grant is for "main" only.
  auto about = open_loaded("about", m_site.origin() + "/");
  ASSERT_TRUE(about);
  EXPECT_EQ(attempt(*about, {"get_qesk_config"})["get_qesk_config"], refusal("get_qesk_config"));

  // A frame of another origin (a local page, framed by the granted site) is refused, though the
  // frame alone and the site alone would both pass.
  auto framed = run_script(*main, R"(
      const answer = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
      const frame = document.createElement('iframe');
      frame.src = 'app://localhost/framed.html';
      document.body.appendChild(frame);
      return await answer;)");
  ASSERT_TRUE(framed) << framed.error();
  EXPECT_EQ(*framed, "400 \"" + refusal("get_qesk_config") + "\"");

  // The fallback channel answers only its own document's token.
  for (const char* envelope : {R"({call: JSON.stringify({command: 'get_qesk_config', args: {}})})",
                               R"({token: 'guessed', call: JSON.stringify({command: 'get_qesk_config', args: {}})})"}) {
    SCOPED_TRACE(envelope);
    const int bodies = m_bodies_run;
    auto answer = run_script(*main,
                             std::string("return JSON.parse(await window.webkit.messageHandlers.ovxIpc.postMessage("
                                         "JSON.stringify(") + envelope + "))).value;",
                             10s, "ovx-ipc");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "the calling document has gone");
    EXPECT_EQ(m_bodies_run, bodies);
  }
}

}  // namespace
}  // namespace zarn::commands
