// The connectivity watch: its schedule and limits on a virtual clock, the switch to the offline
// page and back against a loopback server that stops and starts again, the offline page's own
// question, and the os-release check.
#include "src/network/internet_connection.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/combinators.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/constants/constants.hpp"

namespace zarn::internet_connection {
namespace {

using ovx::base::SystemTime;
namespace runtime = ovx::runtime;
using namespace std::chrono_literals;

const std::string monitor_page =
    fmt::format("https://studio.us-west-2.{}/jobs/42?tab=logs", constants::monitor_domain);
const std::string base_url = "app://localhost/";

// 2026-01-01 12:00:00 UTC plus `seconds`.
SystemTime at(double seconds) {
  return SystemTime::from_unix(1'767'268'800 + static_cast<int64_t>(seconds),
                               static_cast<int64_t>((seconds - static_cast<int64_t>(seconds)) * 1e9 + 0.5));
}

struct FakeWindow final : MonitorWindow {
  bool present = true;
  std::optional<std::string> url = monitor_page;
  std::vector<std::string> scripts;
  std::vector<config::ConnectionState> shown;
  runtime::Task<bool> exists() override { co_return present; }
  runtime::Task<std::optional<std::string>> current_url() override { co_return url; }
  runtime::Task<void> navigate(std::string target) override {
    scripts.push_back(navigation_script(target));
    co_return;
  }
  runtime::Task<void> show_connection_state(config::AggregateConfig snapshot) override {
    shown.push_back(snapshot.runtime.connection_state);
    co_return;
  }
};

struct State {
  std::shared_mutex mutex;
  config::AggregateConfig config;
  State() {
    config.runtime.start_url = monitor_page;
    config.runtime.desktop_base_url = base_url;
    config.runtime.connection_state = config::Connected{"studio"};
  }
  SharedConfig shared() { return {&mutex, &config}; }
};

TEST(ConnectivitySchedule, TicksAtTensOfSeconds) {
  struct Case {
    double now, next;
  };
  for (Case c : {Case{7.2, 10}, Case{9.5, 10}, Case{10, 20}, Case{10.000001, 20}, Case{59.9, 60}}) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(next_tick_after(at(c.now)), at(c.next));
  }
}

// A check that starts at :20 and is cut off at :25 is followed by the tick at :30.
TEST(ConnectivitySchedule, OfflineAfterACutOffCheckAndBackAtTheNextTick) {
  runtime::ManualExecutor executor(at(7.2));
  State state;
  auto window = std::make_shared<FakeWindow>();
  std::vector<SystemTime> checks;
  MonitorDeps deps{state.shared(), window};
  deps.clock = std::shared_ptr<const runtime::TimeSource>(&executor.clock(), [](const runtime::TimeSource*) {});
  struct Script {
    static runtime::Task<bool> head(runtime::ManualExecutor* e, std::vector<SystemTime>* checks, std::string url) {
      EXPECT_EQ(url, monitor_page);
      checks->push_back(e->clock().now());
      if (checks->size() == 2) co_await runtime::sleep(10s);  // longer than the 5 s limit
      co_return true;
    }
  };
  deps.head = [&](std::string url) { return Script::head(&executor, &checks, std::move(url)); };

  struct Watch {
    static runtime::Task<bool> for_35s(const MonitorDeps* deps) {
      co_return (co_await runtime::timeout(35s, dadudiv_connectivity(*deps))).has_value();
    }
  };
  EXPECT_FALSE(executor.block_on(Watch::for_35s(&deps)));  // it never ends by itself
  // Back online, no page is remembered any more: the tick at :40 has nothing to check.
  EXPECT_EQ(checks, (std::vector<SystemTime>{at(10), at(20), at(30)}));
  // Offline at :25: the offline page, the remembered deep page; back at :30.
  EXPECT_EQ(window->scripts, (std::vector<std::string>{
                                 R"(window.location.replace("app://localhost/offline");)",
                                 fmt::format(R"(window.location.replace("{}");)", monitor_page)}));
  EXPECT_EQ(window->shown, std::vector<config::ConnectionState>{config::Offline{}});
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Online{}));
  EXPECT_EQ(state.config.runtime.start_url, std::nullopt);
}

// Answers every request with 404 and closes; can stop listening and start again on its port.
class StoppableServer {
 public:
  StoppableServer() { start(); }
  ~StoppableServer() { stop(); }
  void start() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_port);
    ASSERT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(m_fd, 16);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_stop = false;
    m_thread = std::thread([this] {
      for (;;) {
        int c = accept(m_fd, nullptr, nullptr);
        if (c < 0 || m_stop) {
          if (c >= 0) close(c);
          break;
        }
        char buf[4096];
        (void)!recv(c, buf, sizeof buf, 0);
        constexpr std::string_view answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  void stop() {
    if (m_fd < 0) return;
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
    m_fd = -1;
  }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A real HEAD, sent to the loopback server in place of the monitor's host.
runtime::Task<bool> loopback_head(const ovx::http::Client* client, uint16_t port, int* requests, std::string url) {
  ++*requests;
  const std::string path = url.substr(url.find('/', 8));
  auto uri = ovx::http::parse_uri(fmt::format("http://127.0.0.1:{}{}", port, path));
  auto response = co_await client->send(ovx::http::Request("HEAD", std::move(*uri)));
  co_return response.has_value();
}

TEST(ConnectivityMonitor, OfflinePageWhileTheServerIsDownAndBackWhenItReturns) {
  StoppableServer server;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 4});
  State state;
  auto window = std::make_shared<FakeWindow>();
  ovx::http::Client client;
  int requests = 0;
  MonitorDeps deps{state.shared(), window};
  deps.head = [&](std::string url) { return loopback_head(&client, server.port(), &requests, std::move(url)); };
  auto status = [&] { return rt.block_on(check_network_status(state.shared(), deps.head)); };

  rt.block_on(connectivity_tick(deps));  // a 404 is an answer
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Connected{"studio"}));
  EXPECT_TRUE(window->scripts.empty());

  server.stop();
  rt.block_on(connectivity_tick(deps));
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Offline{}));
  EXPECT_EQ(state.config.runtime.start_url, monitor_page);  // the window's page when it went offline
  EXPECT_EQ(window->scripts, std::vector<std::string>{R"(window.location.replace("app://localhost/offline");)"});
  EXPECT_EQ(window->shown, std::vector<config::ConnectionState>{config::Offline{}});
  EXPECT_EQ(status(), (network::NetworkStatus{"offline", "/offline"}));
  rt.block_on(connectivity_tick(deps));  // still down: nothing more
  EXPECT_EQ(window->scripts.size(), 1u);

  server.start();
  rt.block_on(connectivity_tick(deps));
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Online{}));
  EXPECT_EQ(state.config.runtime.start_url, std::nullopt);
  ASSERT_EQ(window->scripts.size(), 2u);
  EXPECT_EQ(window->scripts[1], fmt::format(R"(window.location.replace("{}");)", monitor_page));
  EXPECT_EQ(window->shown.size(), 1u);  // coming back leaves the display to the page

  // Without a page to check the answer needs no request.
  const int before = requests;
  EXPECT_EQ(status(), (network::NetworkStatus{"online", base_url}));
  EXPECT_EQ(requests, before);
}

TEST(ConnectivityMonitor, GoingOfflineWithoutTheWindowsUrlComesBackToTheBase) {
  runtime::ManualExecutor executor;
  State state;
  auto window = std::make_shared<FakeWindow>();
  window->url.reset();
  bool up = false;
  MonitorDeps deps{state.shared(), window};
  struct Script {
    static runtime::Task<bool> head(const bool* up, std::string) { co_return *up; }
  };
  deps.head = [&](std::string url) { return Script::head(&up, std::move(url)); };
  executor.block_on(connectivity_tick(deps));
  EXPECT_EQ(state.config.runtime.start_url, std::nullopt);
  up = true;
  // No page to check while offline: the next tick does nothing, the offline page must ask.
  executor.block_on(connectivity_tick(deps));
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Offline{}));
  state.config.runtime.start_url = base_url + "settings";  // a local page: reachable at once
  executor.block_on(connectivity_tick(deps));
  EXPECT_EQ(window->scripts.back(), R"(window.location.replace("app://localhost/settings");)");

  window->present = false;
  state.config.runtime.connection_state = config::Connected{"x"};
  state.config.runtime.start_url = monitor_page;
  up = false;
  executor.block_on(connectivity_tick(deps));  // no main window: nothing
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Connected{"x"}));
}

TEST(ConnectivityCheck, WhatIsProbedAndWithinWhichLimit) {
  runtime::ManualExecutor executor;
  int requests = 0;
  struct Script {
    static runtime::Task<bool> slow(int* requests, std::string) {
      ++*requests;
      co_await runtime::sleep(3s);
      co_return true;
    }
  };
  HeadRequest slow = [&](std::string url) { return Script::slow(&requests, std::move(url)); };
  struct Case {
    std::string_view name;
    std::string url;
    bool requested;
  };
  const Case cases[] = {
      {"embedded_custom_scheme", "app://localhost/offline", false},
      {"embedded_https_host", "https://app.localhost/", false},
      {"localhost_any_scheme", "http://localhost:5173/", false},
      {"other_scheme", "ftp://files.example.test/", false},
      {"untrusted_host", "https://evil.example.test/", false},
      {"explicit_port_untrusted", fmt::format("https://a.{}:8443/", constants::monitor_domain), false},
      {"monitor", monitor_page, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests = 0;
    EXPECT_TRUE(executor.block_on(check_connection(c.url, monitor_check_limit, slow)));
    EXPECT_EQ(requests, c.requested ? 1 : 0);
  }
  // An answer after 3 s: reachable for the watch, offline for the page's 1 s question.
  State state;
  auto answer = executor.block_on(check_network_status(state.shared(), slow));
  EXPECT_EQ(answer, (network::NetworkStatus{"offline", "/offline"}));
  EXPECT_EQ(state.config.runtime.connection_state, config::ConnectionState(config::Connected{"studio"}));
}

TEST(NavigationScript, TargetIsAnEscapedLiteral) {
  EXPECT_EQ(navigation_script("https://a.test/\"x\"\\</script>\n"),
            R"(window.location.replace("https://a.test/\"x\"\\<\/script>\n");)");
}

TEST(OsRelease, ValuesAndTheIncompatibleDistro) {
  struct Case {
    std::string_view name, text, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"quoted", "NAME=\"Ubuntu\"\nID=\"ubuntu\"\n", "ID", "ubuntu"},
      {"single_quoted_crlf", "VERSION_ID='22.04'\r\n", "VERSION_ID", "22.04"},
      {"prefix_is_not_the_key", "ID_LIKE=debian\nID=debian\n", "ID", "debian"},
      {"first_line_wins", "ID=a\nID=b\n", "ID", "a"},
      {"blanks_then_quotes", "ID=  \"\"x\"\"  \n", "ID", "x"},
      {"empty_value", "ID=\n", "ID", ""},
      {"missing", "NAME=x\nID\n", "ID", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_os_release_value(c.text, c.key), c.value);
  }

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zarn-os-release-{}", getpid());
  std::filesystem::create_directories(dir);
  auto file = [&](std::string name, std::string_view text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  const std::string jammy = file("jammy", "NAME=\"Ubuntu\"\nID=\"ubuntu\"\nVERSION_ID='22.04'\n");
  const std::string noble = file("noble", "ID=ubuntu\nVERSION_ID=24.04\n");
  ovx::base::FixedEnvironment image{{"APPIMAGE", "/tmp/app.AppImage"}};
  EXPECT_TRUE(is_appimage_on_incompatible_distro(image, jammy));
  EXPECT_FALSE(is_appimage_on_incompatible_distro(image, noble));
  EXPECT_FALSE(is_appimage_on_incompatible_distro(ovx::base::FixedEnvironment{}, jammy));
  EXPECT_FALSE(is_appimage_on_incompatible_distro(image, (dir / "absent").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarn::internet_connection
