#include "src/network/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/constants/constants.hpp"

namespace zarn::network {
namespace {

namespace fs = std::filesystem;

TEST(ProxyUrl, CodesAndNormalisedForms) {
  struct Case {
    const char* input;
    const char* expected;  // the stored form, or the code
  } cases[] = {
      {"  proxy.corp:3128 ", "http://proxy.corp:3128"},
      {"HTTP://PROXY.Corp/", "http://proxy.corp"},
      {"http://10.0.0.1:80", "http://10.0.0.1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://u:p@proxy:8443", "https://u:p@proxy:8443"},
      {"http://pro xy", "proxy-url-invalid-characters"},
      {"http://proxy\t:1", "proxy-url-invalid-characters"},
      {"'http://proxy'", "proxy-url-invalid-characters"},
      {"http=p:1;https=p:2", "proxy-url-per-protocol"},
      {"http://", "proxy-url-invalid"},
      {"http://proxy:99999", "proxy-url-invalid"},
      {"http://256.1.1.1", "proxy-url-invalid"},
      {"ftp://proxy", "proxy-url-invalid-scheme"},
      {"socks5h://proxy:1080", "proxy-url-socks-unsupported"},
      {"socks://proxy", "proxy-url-socks-unsupported"},
      {"http://proxy/path", "proxy-url-has-path"},
      {"http://proxy/?q", "proxy-url-has-path"},
      {"http://proxy#f", "proxy-url-has-path"},
  };
  for (const auto& c : cases) {
    NetworkSettings s;
    s.proxy_url = c.input;
    auto result = validate_network_settings(s);
    std::string got = result ? result->proxy_url : result.error().at(0).code;
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// The URL parser's refusals as kinds; each words as the URL Standard's failure name.
TEST(Url, RefusalKinds) {
  using enum Error::Kind;
  const struct {
    const char* input;
    Error::Kind kind;
    const char* text;
  } cases[] = {
      {"//host", relative_url, "relative URL without a base"},
      {"https://u@", empty_host, "empty host"},
      // The URL Standard's host state: a port delimiter after an empty host is host-missing,
      // whatever the scheme, with or without credentials.
      {"foo://:80/x", empty_host, "empty host"},
      {"foo://u@:/x", empty_host, "empty host"},
      {"https://[::g]/", invalid_ipv6, "invalid IPv6 address"},
      {"https://256.1.1.1/", invalid_ipv4, "invalid IPv4 address"},
      {"https://a<b/", invalid_domain, "invalid domain character"},
      {"https://h:65536/", invalid_port, "invalid port number"},
      // Outside brackets the first ':' ends the host: what follows is all port.
      {"https://a:b:80/", invalid_port, "invalid port number"},
      {"https://::1:80/", empty_host, "empty host"},
      {"https://[::1/", invalid_ipv6, "invalid IPv6 address"},
      {"https://[::1]x/", invalid_ipv6, "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, c.kind);
    EXPECT_EQ(display_text(url.error()), c.text);
  }
}

TEST(NoProxy, ParsedListAndRefusal) {
  EXPECT_EQ(parse_no_proxy_list(" a.test ,, *.corp.test,A.TEST,*, \u00a0b "),
            (std::vector<std::string>{"a.test", ".corp.test", "*", "b"}));
  EXPECT_EQ(parse_no_proxy_list("a.test,b c"), std::unexpected(Error{.kind = Error::Kind::no_proxy_invalid}));
  EXPECT_EQ(parse_no_proxy_list("a;b"), std::unexpected(Error{.kind = Error::Kind::no_proxy_invalid}));
}

TEST(Redaction, PasswordsAndUserInformation) {
  struct Case {
    const char* input;
    const char* shown;
  } cases[] = {
      {"http://user:secret@proxy:8080", "http://user:****@proxy:8080"},
      {"user:secret@proxy:8080", "user:****@proxy:8080"},
      {"http://user@proxy:8080", "http://****@proxy:8080"},
      {"'u:p@bad host", "****@bad host"},
      {"'http://u@ho st", "http://****@ho st"},
      {"http://proxy:8080", "http://proxy:8080"},
      {"no at sign", "no at sign"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.input), c.shown) << c.input;
}

TEST(EnvironmentNames, RulesAndServiceBypass) {
  EXPECT_TRUE(is_valid_environment_name("_a1"));
  for (auto bad : {"", "1A", "A-B", "\xc3\xa9"}) EXPECT_FALSE(is_valid_environment_name(bad)) << bad;
  for (auto denied : {"LD_", "PYTHON", "XDG_DATA_DIRS", "HOME", "OPENSSL_IA32CAP"}) EXPECT_TRUE(is_denied_environment_name(denied));
  EXPECT_FALSE(is_denied_environment_name("LD"));
  EXPECT_TRUE(is_service_domain_bypass(" .." + ascii_upper(constants::provider_service_domain)));
  EXPECT_TRUE(is_service_domain_bypass(constants::product_service_domain));
  EXPECT_TRUE(is_service_domain_bypass("*"));
  EXPECT_FALSE(is_service_domain_bypass("..."));
  EXPECT_FALSE(is_service_domain_bypass("x." + std::string(constants::provider_service_domain)));
  auto finding = make_environment_finding(Severity::error, "c", "HTTP_PROXY", "http://u:p@h:1");
  EXPECT_EQ(finding.value, "http://u:****@h:1");
  EXPECT_FALSE(make_environment_finding(Severity::info, "c", std::nullopt, std::nullopt).value);
}

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zarn-settings-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(SettingsFiles, LoadAndSave) {
  EXPECT_EQ(load_network_settings(dir_ / "missing.json"), NetworkSettings{});
  EXPECT_EQ(load_network_settings(write("empty-object.json", " {} \n")), NetworkSettings{});
  auto empty = load_network_settings(write("empty.json", ""));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(display_text(empty.error()).starts_with((dir_ / "empty.json").string() + ": ")) << display_text(empty.error());
  auto latin1 = load_network_settings(write("latin1.json", "{\"proxyUrl\":\"\xe9\"}"));
  EXPECT_EQ(display_text(latin1.error()), (dir_ / "latin1.json").string() + ": stream did not contain valid UTF-8");

  NetworkSettings settings{.proxy_url = "http://p:1", .no_proxy = "a", .ca_bundle = "", .apply_proxy_to_webview = true,
                           .environment = {{"FOO", "x\"y"}}};
  fs::path path = dir_ / "sub" / "dir" / "network.json";
  ASSERT_TRUE(save_network_settings_file(path, settings));
  EXPECT_EQ(load_network_settings(path), settings);
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFiles, CaBundle) {
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(check_ca_bundle(write("ok.pem", "comment\n" + cert)), std::nullopt);
  EXPECT_EQ(check_ca_bundle(dir_ / "none.pem"), "ca-bundle-unreadable");
  EXPECT_EQ(check_ca_bundle(dir_), "ca-bundle-unreadable");
  EXPECT_EQ(check_ca_bundle(write("empty.pem", "")), "ca-bundle-not-pem");
  EXPECT_EQ(check_ca_bundle(write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n")),
            "ca-bundle-not-pem");
  EXPECT_EQ(check_ca_bundle(write("open.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n")), "ca-bundle-not-pem");
}

TEST(SettingsPath, OverrideThenXdgThenHome) {
  // Only this test touches these variables; the suite runs its tests on one thread.
  setenv("CONFIG_DIR_OVERRIDE", "/o", 1);
  EXPECT_EQ(network_settings_path(), fs::path("/o/network.json"));
  unsetenv("CONFIG_DIR_OVERRIDE");
  setenv("XDG_CONFIG_HOME", "/x", 1);
  EXPECT_EQ(network_settings_path(), fs::path("/x/com.orvaneovx.keldrane.dadudiv/network.json"));
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(network_settings_path(), fs::path("/h/.config/com.orvaneovx.keldrane.dadudiv/network.json"));
}

}  // namespace
}  // namespace zarn::network

namespace zarn::network {
namespace {

// Every check runs; errors come in check order with their field and index.
TEST(Validation, EnvironmentAndWebviewErrors) {
  NetworkSettings s;
  s.apply_proxy_to_webview = true;
  s.environment = {{"", ""},          {" FOO ", "1"}, {"foo", "2"},        {"http_proxy", "x"}, {"Path", "x"},
                   {"kcm_original_env", ""}, {"ld_preload", "x"}, {"PythonPath", "x"}, {"home", "x"},
                   {"OPENSSL_ia32cap", "~0"}, {"1A", "x"}, {"A-B", "x"}, {"", "v"}, {"BAD", std::string("a\0b", 3)},
                   {"EMPTY", ""}};
  auto result = validate_network_settings(s);
  ASSERT_FALSE(result);
  std::vector<std::tuple<std::string, std::optional<uint32_t>, std::string>> got;
  for (const auto& e : result.error()) got.emplace_back(e.field, e.index, e.code);
  using T = decltype(got)::value_type;
  EXPECT_EQ(got, (decltype(got){
                     T{"proxyUrl", std::nullopt, "webview-proxy-requires-url"}, T{"environment", 2, "env-name-duplicate"},
                     T{"environment", 3, "env-name-managed"}, T{"environment", 4, "env-name-managed"},
                     T{"environment", 5, "env-name-managed"}, T{"environment", 6, "env-name-denied"},
                     T{"environment", 7, "env-name-denied"}, T{"environment", 8, "env-name-denied"},
                     T{"environment", 9, "env-name-denied"}, T{"environment", 10, "env-name-invalid"},
                     T{"environment", 11, "env-name-invalid"}, T{"environment", 12, "env-name-invalid"},
                     T{"environment", 13, "env-value-invalid"}}));

  s.environment = {{"", ""}, {" FOO ", "1"}, {"EMPTY", ""}};
  s.proxy_url = " proxy:3128 ";
  s.no_proxy = " a , ,*.b";
  s.ca_bundle = "   ";
  auto ok = validate_network_settings(s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (NetworkSettings{"http://proxy:3128", "a,.b", "", true, {{"FOO", "1"}, {"EMPTY", ""}}}));

  for (auto [proxy, code] : {std::pair{"https://p:8443", "webview-proxy-needs-explicit-port"},
                             {"http://p", "webview-proxy-needs-explicit-port"},
                             {"http://p:80", "webview-proxy-needs-explicit-port"},
                             {"socks5://p:1", "proxy-url-socks-unsupported"}}) {
    s.proxy_url = proxy;
    auto r = validate_network_settings(s);
    ASSERT_FALSE(r) << proxy;
    ASSERT_EQ(r.error().size(), 1u) << proxy;
    EXPECT_EQ(r.error()[0].code, code) << proxy;
  }
}

}  // namespace
}  // namespace zarn::network
