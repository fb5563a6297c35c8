// The start-up environment runs in child processes: it changes the process environment, which a
// test process with threads must not do.
#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/network/records.hpp"
#include "src/network/startup.hpp"

namespace zarn::network {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
  std::map<std::string, std::string> env;
  std::string applied, load_error, inherited, importable;
};

fs::path helper() { return fs::read_symlink("/proc/self/exe").parent_path() / "zarn_network_startup_child"; }

ChildRun run_child(const std::map<std::string, std::string>& env, bool restart = false) {
  std::vector<std::string> texts;
  for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::string path = helper().string();
  std::vector<char*> argv{path.data()};
  std::string flag = "--restart";
  if (restart) argv.push_back(flag.data());
  argv.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ChildRun run;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#applied=")) run.applied = line.substr(9);
    else if (line.starts_with("#loadError=")) run.load_error = line.substr(11);
    else if (line.starts_with("#inherited=")) run.inherited = line.substr(11);
    else if (line.starts_with("#importable=")) run.importable = line.substr(12);
    else if (auto eq = line.find('='); eq != std::string::npos) run.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return run;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zarn-startup-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write_settings(const std::string& json) { std::ofstream(dir_ / "network.json") << json; }
  std::map<std::string, std::string> base_env() const { return {{"CONFIG_DIR_OVERRIDE", dir_.string()}}; }
  fs::path dir_;
};

constexpr const char* defaults = "localhost,127.0.0.1,::1,169.254.169.254";

TEST_F(StartupTest, NothingSavedAndNoProxySetsNothing) {
  auto run = run_child(base_env());
  EXPECT_EQ(run.env, base_env());
  EXPECT_EQ(run.applied, "");
}

TEST_F(StartupTest, ExportsExactlyTheListedVariablesAndThePriorValues) {
  write_settings(R"({"proxyUrl":"http://proxy.corp:3128","noProxy":"corp.test,LOCALHOST","caBundle":" /etc/ca.pem ",
                     "environment":[{"name":"FOO","value":"bar"}]})");
  auto env = base_env();
  env["HTTP_PROXY"] = "http://old:1";
  env["ALL_PROXY"] = "socks5://keep:1";
  auto run = run_child(env);

  std::string no_proxy = "corp.test,LOCALHOST,127.0.0.1,::1,169.254.169.254";
  std::map<std::string, std::string> expected = env;  // ALL_PROXY is never touched
  for (auto name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) expected[name] = "http://proxy.corp:3128";
  expected["NO_PROXY"] = expected["no_proxy"] = no_proxy;
  expected["OVX_CA_BUNDLE"] = "/etc/ca.pem";
  expected["FOO"] = "bar";
  expected["KCM_ORIGINAL_ENV"] =
      R"({"FOO":null,"HTTPS_PROXY":null,"HTTP_PROXY":"http://old:1","NO_PROXY":null,"OVX_CA_BUNDLE":null,)"
      R"("http_proxy":null,"https_proxy":null,"no_proxy":null})";
  EXPECT_EQ(run.env, expected);
  EXPECT_EQ(run.applied, "HTTPS_PROXY,https_proxy,HTTP_PROXY,http_proxy,NO_PROXY,no_proxy,OVX_CA_BUNDLE,FOO");
  EXPECT_EQ(run.load_error, "");

  // A restart inherits all of it, restores the user's own values, and applies the file anew.
  auto again = run_child(env, /*restart=*/true);
  EXPECT_EQ(again.env, expected);

  // Once the settings are gone, a restart leaves exactly the user's environment.
  fs::remove(dir_ / "network.json");
  auto restored = run_child(run.env);
  EXPECT_EQ(restored.env, env);
}

TEST_F(StartupTest, InvalidPartsAreDroppedAndNamed) {
  write_settings(R"({"proxyUrl":"socks5://p:1080","applyProxyToWebview":true,
                     "environment":[{"name":"LD_PRELOAD","value":"x"},{"name":"OK","value":"1"}]})");
  auto run = run_child(base_env());
  EXPECT_EQ(run.applied, "OK");
  EXPECT_EQ(run.load_error, "ignored invalid settings: proxyUrl, environment LD_PRELOAD");
  EXPECT_EQ(run.env.count("HTTPS_PROXY"), 0u);
}

TEST_F(StartupTest, UnreadableFileAppliesNothing) {
  write_settings("{");
  auto run = run_child(base_env());
  EXPECT_EQ(run.applied, "");
  EXPECT_TRUE(run.load_error.starts_with((dir_ / "network.json").string() + ": ")) << run.load_error;
}

TEST_F(StartupTest, MalformedOrHostilePriorEnvironment) {
  auto env = base_env();
  env["KCM_ORIGINAL_ENV"] = "{not json";
  env["HTTP_PROXY"] = "http://stays:1";
  auto untouched = env;
  untouched.erase("KCM_ORIGINAL_ENV");
  EXPECT_EQ(run_child(env).env, untouched);

  env["KCM_ORIGINAL_ENV"] = R"({"1BAD":"x","A=B":"y","GONE":null,"BACK":"v"})";
  env["GONE"] = "here";
  auto run = run_child(env);
  EXPECT_EQ(run.env.count("GONE"), 0u);
  EXPECT_EQ(run.env["BACK"], "v");
  EXPECT_EQ(run.env.count("1BAD"), 0u);
  EXPECT_EQ(run.env.count("KCM_ORIGINAL_ENV"), 0u);
}

TEST_F(StartupTest, InheritedAndImportable) {
  auto env = base_env();
  env["HTTPS_PROXY"] = " ";
  env["ALL_PROXY"] = "socks5://u:secret@s:1080";
  env["NO_PROXY"] = "localhost,corp.test";
  env["SSL_CERT_FILE"] = "";
  auto run = run_child(env);
  EXPECT_EQ(run.inherited, "HTTPS_PROXY= ,ALL_PROXY=socks5://u:****@s:1080,NO_PROXY=localhost,corp.test,SSL_CERT_FILE=");
  EXPECT_EQ(run.importable,
            R"({"proxyUrl":"socks5://u:secret@s:1080","noProxy":"corp.test","caBundle":"","applyProxyToWebview":false,"environment":[]})");
  EXPECT_EQ(run_child(base_env()).importable, "");
}

TEST(NetworkStartup, HelpersAndSnapshot) {
  EXPECT_EQ(network_state_snapshot(), AppliedNetworkState{});
  NetworkSettings s;
  s.no_proxy = "a.test";
  EXPECT_EQ(effective_no_proxy(s), (std::vector<std::string>{"a.test", "localhost", "127.0.0.1", "::1", "169.254.169.254"}));
  EXPECT_EQ(skip_default_no_proxy_entries({"LocalHost", "corp", "::1"}), std::vector<std::string>{"corp"});
  s.proxy_url = "http://user:pw@proxy:8080";
  EXPECT_FALSE(webview_proxy_url(s));
  s.apply_proxy_to_webview = true;
  EXPECT_EQ(webview_proxy_url(s)->text(), "http://proxy:8080/");
}

// What the main window's web view is given: an http proxy with a port, without its credentials;
// anything else is logged once and gives no proxy.
TEST(MainWindowProxy, OnlyAnHttpProxyWithAPortIsApplied) {
  struct Case {
    std::string name, proxy_url;
    bool to_webview;
    std::optional<std::string> applied;
    bool logged;
  };
  const Case cases[] = {
      {"http with a port", "http://proxy.example:3128", true, "http://proxy.example:3128/", false},
      {"credentials removed", "http://user:pw@proxy.example:3128", true, "http://proxy.example:3128/", false},
      {"no port", "http://proxy.example", true, std::nullopt, true},
      {"the default port", "http://proxy.example:80", true, std::nullopt, true},
      {"https with a port", "https://proxy.example:3129", true, std::nullopt, true},
      {"not a proxy URL the settings accept", "socks5://proxy.example:1080", true, std::nullopt, false},
      {"flag off", "http://proxy.example:3128", false, std::nullopt, false},
      {"no proxy", "", true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<ovx::base::log::CaptureSink>();
    ovx::base::log::ScopedSink scope{log};
    NetworkSettings s;
    s.proxy_url = c.proxy_url;
    s.apply_proxy_to_webview = c.to_webview;
    EXPECT_EQ(main_window_proxy(s), c.applied);
    std::vector<std::string> errors;
    for (const auto& record : log->records()) {
      if (record.level == ovx::base::log::Level::error && record.target == "zarn::ui") errors.push_back(record.message);
    }
    EXPECT_EQ(errors, c.logged ? std::vector<std::string>{"Not applying the web view proxy: it needs http:// and an "
                                                          "explicit port"}
                               : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zarn::network
