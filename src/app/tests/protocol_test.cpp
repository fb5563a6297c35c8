// The single-instance socket: its message forms, scheme URLs, and a real listener on a Unix
// socket in a temporary cache directory, reached by raw peers, by forked peers of another user and
// by a second start of the built executable.
#include "src/app/protocol.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>
#include <mutex>

#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/app/tests/run_binary.hpp"
#include "src/commands/settings_commands.hpp"

namespace zarn::protocol {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string monitor = "https://mon.us-west-2.keldrane-zadud.example.test/jobs?id=7&tok=s3cret";

TEST(IpcCommand, WireForms) {
  EXPECT_EQ(to_json(Logout{}), "\"Logout\"");
  EXPECT_EQ(to_json(BringToForeground{}), R"({"BringToForeground":{"url":null,"minimize_after_login":false}})");
  EXPECT_EQ(to_json(BringToForeground{"https://x.example/a?b=\"c\"", true}),
            R"({"BringToForeground":{"url":"https://x.example/a?b=\"c\"","minimize_after_login":true}})");

  struct Case {
    std::string text;
    std::optional<IPCCommand> read;  // none: refused
  };
  const Case cases[] = {
      {"\"Logout\"", Logout{}},
      {" {\"Logout\" : null} ", Logout{}},
      {R"({"BringToForeground":["https://x.example/",true]})", BringToForeground{"https://x.example/", true}},
      {R"({"BringToForeground":{"minimize_after_login":false}})", BringToForeground{}},
      {R"({"BringToForeground":{"minimize_after_login":true,"other":[1],"url":null}})", BringToForeground{std::nullopt, true}},
      {R"({"BringToForeground":{"url":"https://x.example/"}})", std::nullopt},
      {R"({"BringToForeground":{"url":"/relative","minimize_after_login":true}})", std::nullopt},
      {R"({"BringToForeground":{"minimize_after_login":true,"minimize_after_login":true}})", std::nullopt},
      {R"({"BringToForeground":["https://x.example/"]})", std::nullopt},
      {"\"BringToForeground\"", std::nullopt},
      {"\"Logou\"", std::nullopt},
      {"\"Logout\"x", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_ipc_command(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << app::display_text(read.error());
      EXPECT_EQ(*read, *c.read);
    } else {
      EXPECT_FALSE(read);
    }
  }
  EXPECT_EQ(app::display_text(read_ipc_command("\"Logout\"x").error()), "trailing characters at line 1 column 9");
  EXPECT_EQ(app::display_text(read_ipc_command(R"({"BringToForeground":{"url":null}})").error()),
            "missing field `minimize_after_login` at line 1 column 33");
}

TEST(IpcProtocolHandler, SocketPathIsTheSha1OfTheChannel) {
  // FIPS 180 example: SHA-1("abc").
  EXPECT_EQ(IPCProtocolHandler("/run/x").ipc_socket_path("abc"), "/run/x/a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(IPCProtocolHandler("/run/x/").ipc_socket_path("abc"), "/run/x/a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(IpcProtocolHandler, SchemeUrls) {
  IPCProtocolHandler handler("/tmp");
  (void)handler.register_scheme("keldrane-deriz-oreviro", ovx::base::FixedEnvironment{});  // no data dir: fails
  const std::string url = "https%3A%2F%2Fmon.us-west-2.keldrane-zadud.example.test%2F";
  struct Case {
    std::string text;
    std::optional<Launch> launch;
  };
  const Case cases[] = {
      {"keldrane-deriz-oreviro://launch?profile=a+b&url=" + url,
       Launch{"a b", "https://mon.us-west-2.keldrane-zadud.example.test/"}},
      {"KELDRANE-DERIZ-OREVIRO://launch/any/path?url=" + url + "&profile=x&profile=y#f",
       Launch{"y", "https://mon.us-west-2.keldrane-zadud.example.test/"}},
      {"keldrane-deriz-oreviro://LAUNCH?profile=a&url=" + url, std::nullopt},
      {"keldrane-deriz-oreviro://launch:80?profile=a&url=" + url, std::nullopt},
      {"keldrane-deriz-oreviro://u@launch?profile=a&url=" + url, std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=" + url + "&x=1", std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=relative", std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=javascript%3Aalert(document.cookie)", std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=data%3Atext%2Fhtml%2C%3Cscript%3E", std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=https%3A%2F%2Fevil.example%2F", std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a&url=http%3A%2F%2Fmon.us-west-2.keldrane-zadud.example.test%2F",
       std::nullopt},
      {"keldrane-deriz-oreviro://launch?profile=a", std::nullopt},
      {"https://launch?profile=a&url=" + url, std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_uri_string(handler, c.text);
    if (c.launch) {
      ASSERT_TRUE(parsed) << app::display_text(parsed.error());
      EXPECT_EQ(*parsed, *c.launch);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind, app::Error::Kind::refused_url);
      EXPECT_EQ(app::display_text(parsed.error()), c.text);
    }
  }
  EXPECT_EQ(redacted_url(monitor), "https://mon.us-west-2.keldrane-zadud.example.test/jobs?id=xxxx&tok=xxxx");
  EXPECT_EQ(redacted_url("https://x.example/p"), "https://x.example/p?");
}

// A listener whose commands are collected for the test.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zarn-ipc-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    m_handler.reset();
    fs::remove_all(m_dir);
  }

  IPCProtocolHandler& start(std::string channel, ListenerLimits limits = {}) {
    m_handler = std::make_unique<IPCProtocolHandler>(m_dir, limits);
    auto started = m_handler->start_listener(std::move(channel), [this](const IPCCommand& command) {
      std::lock_guard lock(m_mutex);
      m_received.push_back(command);
      m_arrived.notify_all();
    });
    EXPECT_TRUE(started) << app::display_text(started.error());
    return *m_handler;
  }

  std::vector<IPCCommand> wait_for(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, limit, [&] { return m_received.size() >= count; });
    return m_received;
  }

  // Connects and sends raw bytes; the answer is whether the listener closed the connection.
  static int connect_raw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      int error = errno;
      ::close(fd);
      return -error;
    }
    return fd;
  }
  static void send_raw(const std::string& path, std::string_view bytes) {
    int fd = connect_raw(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  fs::path m_dir;
  std::unique_ptr<IPCProtocolHandler> m_handler;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<IPCCommand> m_received;
};

TEST_F(Listener, CommandsArriveAndTheListenerSurvivesBadOnes) {
  IPCProtocolHandler& handler = start("profile-a");
  const std::string path = handler.ipc_socket_path("profile-a");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_TRUE(check_existing_instance(handler, "profile-a", "https://x.example/", true));
  send_raw(path, "zzvubgtg");          // no line feed: "zzvubgt" is an unreadable message, not the stop word
  send_raw(path, "\"Logout\"");        // loses its last character and is refused
  send_raw(path, std::string(70000, ' ') + "\"Logout\"\n");  // over the size limit
  EXPECT_TRUE(send_logout_command(handler, "profile-a"));
  auto received = wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], IPCCommand(BringToForeground{"https://x.example/", true}));
  EXPECT_EQ(received[1], IPCCommand(Logout{}));

  // A second listener is refused for the reason that holds: this process listens elsewhere, or
  // another instance answers on the channel (which is no reason to take the socket over).
  auto elsewhere = handler.start_listener("other", [](const IPCCommand&) {});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, app::Error::Kind::already_listening);
  EXPECT_EQ(app::display_text(elsewhere.error()), "Cannot start listener for other, already listening to profile-a");
  IPCProtocolHandler second(m_dir);
  auto taken = second.start_listener("profile-a", [](const IPCCommand&) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, app::Error::Kind::another_instance);
  EXPECT_EQ(app::display_text(taken.error()), "Cannot start listener for profile-a. Another instance is listening on it.");

  handler.stop_listener("profile-a");
  EXPECT_FALSE(handler.channel());
  EXPECT_FALSE(check_existing_instance(handler, "profile-a", std::nullopt, false));
  handler.stop_listener("profile-a");  // idle: only a warning
  // Stopping leaves the file; the next start treats it as stale.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(handler.start_listener("profile-a", [](const IPCCommand&) {}));
  handler.stop_listener("profile-a");
}

TEST_F(Listener, AStaleSocketIsRecovered) {
  const std::string path = IPCProtocolHandler(m_dir).ipc_socket_path("stale");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);  // the file stays with nobody behind it, as after a crash
  IPCProtocolHandler probe(m_dir);
  EXPECT_FALSE(check_existing_instance(probe, "stale", std::nullopt, false));
  IPCProtocolHandler& handler = start("stale");
  EXPECT_TRUE(check_existing_instance(handler, "stale", std::nullopt, false));
  EXPECT_EQ(wait_for(1).size(), 1u);
  // Destroying the handler removes the socket file.
  m_handler.reset();
  EXPECT_FALSE(fs::exists(path));
}

// Raises CAP_DAC_OVERRIDE again after the uid change, so the file mode does not stop the peer and
// the listener's own credential check has to.
bool keep_dac_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A forked peer of uid 65534: refused by the file's mode, and with the mode overridden refused by
// the listener, which goes on serving its own user.
TEST_F(Listener, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  IPCProtocolHandler& handler = start("shared");
  const std::string path = handler.ipc_socket_path("shared");
  // The directory must be searchable for the other user; the socket's own mode is what counts.
  fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_exec);
  auto as_other_user = [&](bool override_mode) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (override_mode) ::prctl(PR_SET_KEEPCAPS, 1);
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
      if (override_mode && !keep_dac_override()) ::_exit(11);
      int fd = connect_raw(path);
      if (fd < 0) ::_exit(-fd == EACCES ? 20 : 21);
      std::string message = to_json(BringToForeground{}) + "\n";
      (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      char c;
      (void)!::read(fd, &c, 1);  // the listener closes without reading
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
  };
  EXPECT_EQ(as_other_user(false), 20) << "connect should fail with EACCES";
  EXPECT_EQ(as_other_user(true), 0) << "the peer should reach the socket";
  EXPECT_TRUE(check_existing_instance(handler, "shared", std::nullopt, true));
  auto received = wait_for(1);
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(m_mutex);
    ASSERT_EQ(m_received.size(), 1u) << "only this user's command is taken";
    EXPECT_EQ(m_received[0], IPCCommand(BringToForeground{std::nullopt, true}));
  }
}

TEST_F(Listener, ASilentPeerIsDroppedAtTheDeadline) {
  IPCProtocolHandler& handler = start("quiet", ListenerLimits{300ms});
  int silent = connect_raw(handler.ipc_socket_path("quiet"));
  ASSERT_GE(silent, 0);
  auto begin = std::chrono::steady_clock::now();
  char c;
  EXPECT_EQ(::read(silent, &c, 1), 0) << "the listener closes the silent connection";
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
  ::close(silent);
  EXPECT_TRUE(check_existing_instance(handler, "quiet", std::nullopt, false));
  EXPECT_EQ(wait_for(1).size(), 1u);
}

// The limit a real peer meets.
TEST_F(Listener, ASilentPeerIsDroppedAfterFiveSeconds) {
  IPCProtocolHandler& handler = start("quiet");
  int silent = connect_raw(handler.ipc_socket_path("quiet"));
  ASSERT_GE(silent, 0);
  auto begin = std::chrono::steady_clock::now();
  char c;
  EXPECT_EQ(::read(silent, &c, 1), 0);
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8s);
  ::close(silent);
}

// The running instance's side: the real handler against a headless main window.
TEST(HandleIpcCommand, BringToForegroundNavigatesOnlyToTrustedUrls) {
  auto host = ovx::host::HeadlessHost::create({});
  auto state = std::make_shared<commands::ConfigState>(config::AggregateConfig{});
  state->value.runtime.connection_state = config::Connected{"a"};
  host->manage(state);
  ovx::host::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(host->create_window(std::move(main)));
  auto window = host->window("main");
  ASSERT_TRUE(window->minimize());

  handle_ipc_command(host, "a", BringToForeground{monitor, false});
  EXPECT_FALSE(window->minimized());
  EXPECT_TRUE(window->focused());
  ASSERT_EQ(window->evaluated_scripts().size(), 1u);
  EXPECT_EQ(window->evaluated_scripts()[0], "window.location.replace(\"" + monitor + "\");");

  handle_ipc_command(host, "a", BringToForeground{"https://evil.example/", true});
  EXPECT_EQ(window->evaluated_scripts().size(), 1u) << "an untrusted URL is not opened";
  EXPECT_TRUE(window->minimized());

  // Disconnected with a start URL: it navigates there and remembers the flag instead of minimising.
  state->value.runtime.connection_state = config::Disconnected{};
  state->value.runtime.start_url = "https://mon.us-west-2.keldrane-zadud.example.test/start";
  handle_ipc_command(host, "a", BringToForeground{std::nullopt, true});
  EXPECT_FALSE(window->minimized());
  EXPECT_TRUE(state->value.runtime.should_minimize_after_login);
  EXPECT_EQ(window->evaluated_scripts().back(),
            "window.location.replace(\"https://mon.us-west-2.keldrane-zadud.example.test/start\");");
}

// Opening a profile that another instance serves, from a runtime worker as the portal launch does:
// the other instance gets the start URL, this one listens on nothing, and its exit (which first
// waits for telemetry) is left to the main thread instead of holding the worker and the caller's
// handler mutex.
TEST_F(Listener, SwitchingToAProfileServedElsewhereExitsFromTheMainThread) {
  start("p1");
  auto host = ovx::host::HeadlessHost::create({});
  IPCProtocolHandler ours(m_dir);
  ovx::runtime::Runtime runtime(ovx::runtime::RuntimeOptions{.workers = 2});
  std::optional<int> code_when_switched;
  auto switched = runtime.block_on([&]() -> ovx::runtime::Task<bool> {
    const bool exiting = switch_listener_channel(host, ours, monitor, "p1");
    code_when_switched = host->exit_code();
    co_return exiting;
  }());
  EXPECT_TRUE(switched);
  EXPECT_EQ(code_when_switched, std::nullopt) << "the exit ran on the worker";
  EXPECT_FALSE(ours.channel());
  auto received = wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], IPCCommand(BringToForeground{monitor, false}));
  EXPECT_TRUE(host->pump_until([&] { return host->exit_code().has_value(); }, 10s));
  EXPECT_EQ(host->exit_code(), 0);

  // Nobody serves p2: this instance listens there itself and goes on.
  EXPECT_FALSE(switch_listener_channel(host, ours, std::nullopt, "p2"));
  EXPECT_EQ(ours.channel(), "p2");
}

// A second start of the built executable for a profile that a listener serves hands its URL over
// and ends with 0, leaving no log file.
TEST_F(Listener, ASecondStartHandsItsUrlToTheFirst) {
  zarn::testing::TempHome home;
  fs::remove(m_dir);  // the listener's directory is the home's cache here
  m_dir = home.root / "cache";
  fs::create_directories(m_dir);
  IPCProtocolHandler& handler = start("p1");
  (void)handler;
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  auto ran = zarn::testing::run_binary(
      ZARN_APP_BINARY,
      {"handle-url", "--url",
       "keldrane-deriz-oreviro://launch?profile=p1&url=https%3A%2F%2Fmon.us-west-2.keldrane-zadud.example.test%2Fjob"},
      home.env());
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(home.log_files().empty());
  auto received = wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], IPCCommand(BringToForeground{"https://mon.us-west-2.keldrane-zadud.example.test/job", false}));
  m_handler.reset();
  m_dir = home.root / "unused";
}

}  // namespace
}  // namespace zarn::protocol
