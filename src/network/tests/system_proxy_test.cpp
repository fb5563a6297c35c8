/*
 * Checks how desktop proxy settings are discovered for KDE and GNOME, and that a failed lookup
 * gives an empty record. The fixture builds a scratch directory holding a stub gsettings program;
 * tests write the stub's answers or KDE files there, run the discovery under a fixed environment
 * and compare the record field by field. Desktop name, home and PATH come from the test, not from
 * the machine. The KDE text parser is also tested alone, without files or processes.
 */
#include "src/network/system_proxy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/runtime/runtime.hpp"

namespace zarn::network {
namespace {

namespace fs = std::filesystem;
using ovx::base::FixedEnvironment;
using Texts = std::vector<std::string>;

const fs::path data_dir = fs::path(OVX_TEST_SOURCE_DIR) / "tests" / "data";

// The braces fill the record by position, so the parameter order must follow the field order of
// SystemProxySettings.
SystemProxySettings settings(std::optional<std::string> source, std::optional<std::string> http,
                             std::optional<std::string> https, std::optional<std::string> pac, bool wpad, Texts bypass) {
  return {std::move(source), std::move(http), std::move(https), std::move(pac), wpad, std::move(bypass)};
}

// EXPECT rather than ASSERT, so one run reports every field that differs; the trace adds the case
// name to each failure.
void expect_same(const SystemProxySettings& got, const SystemProxySettings& want, std::string_view name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.source, want.source);
  EXPECT_EQ(got.http_proxy, want.http_proxy);
  EXPECT_EQ(got.https_proxy, want.https_proxy);
  EXPECT_EQ(got.pac_url, want.pac_url);
  EXPECT_EQ(got.auto_discovery, want.auto_discovery);
  EXPECT_EQ(got.bypass, want.bypass);
}

class ProxyDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so leftovers are removed before the directory is built.
    m_dir = fs::temp_directory_path() / ("zarn-proxy-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "bin");
    fs::copy_file(data_dir / "gsettings", m_dir / "bin" / "gsettings");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // What the stub prints for one key.
  void gsetting(const std::string& schema, const std::string& key, const std::string& printed) {
    // The file name is schema, space, key, as in "org.gnome.system.proxy mode". Opening it
    // truncates, so a second call for the same key replaces the answer.
    std::ofstream(m_dir / "bin" / (schema + " " + key)) << printed;
  }
  SystemProxySettings discover(FixedEnvironment env, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    ovx::runtime::Runtime runtime({.workers = 2});
    return runtime.block_on(discover_system_proxy(env, {.child_limit = limit}));
  }
  // The stub sits behind a directory that does not exist, so the lookup has to go on past a
  // useless first entry.
  std::string path() const { return "/nonexistent:" + (m_dir / "bin").string(); }

  fs::path m_dir;
};

TEST_F(ProxyDiscovery, KdeFileFromTheConfigurationDirectory) {
  const auto want = settings("kde", "proxy.corp.test:3128", "tls.corp.test:3129", std::nullopt, false,
                             {"localhost", ".corp.test"});
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", (data_dir / "kde").string()}}), want,
              "XDG_CONFIG_HOME");
  fs::create_directories(m_dir / "home" / ".config");
  fs::copy_file(data_dir / "kde" / "kioslaverc", m_dir / "home" / ".config" / "kioslaverc");
  // The relative XDG_CONFIG_HOME has to be passed over in favour of HOME/.config, and "kde" has to
  // be found in lower case as the last name of the colon-separated list.
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "ubuntu:plasma:kde"}, {"XDG_CONFIG_HOME", "relative"},
                        {"HOME", (m_dir / "home").string()}, {"PATH", path()}}),
              want, "home, lower case");

  const SystemProxySettings empty;
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "KDE"}, {"HOME", m_dir.string()}}), empty, "no file");
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "KDE"}}), empty, "no home");
  // ProxyType=3 alone would turn discovery on, as the "discovery" case below shows. The byte 0xFF
  // cannot occur in UTF-8, so an empty record proves that the whole file is refused, not just the
  // bad line.
  std::ofstream(m_dir / "kioslaverc") << "[Proxy Settings]\nProxyType=3\n\xff\n";
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", m_dir.string()}}), empty, "not UTF-8");
}

TEST(KdeProxySettings, ProxyTypes) {
  struct Case {
    const char* name;
    const char* text;
    SystemProxySettings want;
  } cases[] = {
      {"script", "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.test/p.pac\n",
       settings("kde", {}, {}, "http://wpad.test/p.pac", false, {})},
      {"empty script", "[Proxy Settings]\nProxyType=2\nProxy Config Script=\n", settings("kde", {}, {}, {}, false, {})},
      {"discovery", "[Proxy Settings]\nProxyType=3\n", settings("kde", {}, {}, {}, true, {})},
      {"https prefix kept, empty value absent", "[Proxy Settings]\nProxyType=1\nhttpProxy=\nhttpsProxy=https://p 1\n",
       settings("kde", {}, "https://p:1", {}, false, {})},
      {"type 4", "[Proxy Settings]\nProxyType=4\nhttpProxy=p 1\n", settings("kde", {}, {}, {}, false, {})},
      {"type 0", "[Proxy Settings]\nProxyType=0\nhttpProxy=p 1\n", settings("kde", {}, {}, {}, false, {})},
      {"two characters", "[Proxy Settings]\nProxyType=11\nhttpProxy=p 1\n", settings("kde", {}, {}, {}, false, {})},
      {"other section", "[Proxy]\nProxyType=1\nhttpProxy=p 1\n", settings("kde", {}, {}, {}, false, {})},
      {"empty", "", settings("kde", {}, {}, {}, false, {})},
  };
  for (const auto& c : cases) expect_same(read_kde_proxy_settings(c.text), c.want, c.name);
}

TEST_F(ProxyDiscovery, GnomeThroughGsettingsOnThePath) {
  const std::string proxy = "org.gnome.system.proxy";
  gsetting(proxy, "mode", "'manual'\n");
  // Answers keep the quotes and brackets of gsettings output. The empty third item has to vanish:
  // four entries go in, three are expected.
  gsetting(proxy, "ignore-hosts", "['localhost', '127.0.0.0/8', '', '*.corp.test']\n");
  gsetting(proxy, "autoconfig-url", "''\n");
  gsetting(proxy + ".http", "host", "'proxy.corp.test'\n");
  gsetting(proxy + ".http", "port", "3128\n");
  gsetting(proxy + ".https", "host", "'tls.corp.test'\n");  // no port: the query fails
  const FixedEnvironment gnome{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"PATH", path()}};
  expect_same(discover(gnome),
              settings("gnome", "proxy.corp.test:3128", "tls.corp.test:", {}, false,
                       {"localhost", "127.0.0.0/8", "*.corp.test"}),
              "manual");

  // The manual hosts are still in place, so the empty proxies and bypass list show that the mode
  // decides which keys count.
  gsetting(proxy, "mode", "'auto'\n");
  expect_same(discover(gnome), settings("gnome", {}, {}, {}, true, {}), "auto without a URL");
  gsetting(proxy, "autoconfig-url", "'http://wpad.corp.test/proxy.pac'\n");
  expect_same(discover(gnome), settings("gnome", {}, {}, "http://wpad.corp.test/proxy.pac", false, {}), "auto with a URL");
  gsetting(proxy, "mode", "'none'\n");
  // Without a desktop variable the gsettings answer is still used, and mode "none" keeps "gnome"
  // as the source.
  expect_same(discover({{"PATH", path()}}), settings("gnome", {}, {}, {}, false, {}), "none, no desktop variable");
}

TEST_F(ProxyDiscovery, MissingOrHungToolGivesTheEmptyRecord) {
  const SystemProxySettings empty;
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"PATH", "/nonexistent"}}), empty, "missing");
  // The stub can be started here, but this test has written no mode file, so the query itself
  // fails.
  expect_same(discover({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"PATH", path()}}), empty, "unknown mode key");

  // Nothing is written into the file; its existence under this name is the signal to the stub.
  std::ofstream(m_dir / "bin" / "hang") << "";
  auto start = std::chrono::steady_clock::now();
  expect_same(discover({{"PATH", path()}}, std::chrono::milliseconds(200)), empty, "hung");
  // Well below the stub's 30 s: the hung child was given up at its limit, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zarn::network
