// The profile files in a temporary home: each writer's exact output, modes, refusals, files that
// must stay untouched, and concurrent saves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/file_system.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;

// The whole file, or "" when it cannot be read.
std::string slurp(const fs::path& p) { return ovx::base::RealFileSystem().read_file(p).value_or(""); }
void put(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("profiles-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    env.set("HOME", home.string());
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path config() const { return home / ".ovx" / "config"; }

  fs::path home;
  ovx::base::FixedEnvironment env;
};

TEST_F(ProfileFiles, MonitorProfileReplacesItsSectionAtTheEnd) {
  put(config(),
      "# comment\n"
      "[default]\n"
      "region = us-east-1\n"
      "\n"
      "[profile a]\n"
      "login_session=arn:x\n"
      "output=json\n"
      "[profile other]\n"
      "note=\"quoted\" \\ kept\n",
      0640);
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "a", "eu-west-1", "studio-1", "user-1", "",
                                             "/cache/app/credentials_a.json"));
  EXPECT_EQ(slurp(config()),
            "# comment\n[default]\nregion = us-east-1\n"
            "\n[profile other]\nnote=\"quoted\" \\ kept\n"
            "\n[profile a]\nregion=eu-west-1\ncredential_process=cat \"/cache/app/credentials_a.json\"\n"
            "user_id=user-1\nidentity_store_id=\ndadudiv_id=studio-1\n");
  EXPECT_EQ(mode_of(config()), 0640u);  // an existing mode is kept

  fs::remove(config());
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "b", "r", "s", "u", "i", "/c/credentials_b.json"));
  EXPECT_EQ(slurp(config()),
            "[profile b]\nregion=r\ncredential_process=cat \"/c/credentials_b.json\"\nuser_id=u\n"
            "identity_store_id=i\ndadudiv_id=s\n");
}

TEST_F(ProfileFiles, ProfileListAndSectionRemoval) {
  const std::string text =
      "[default]\nregion=x\n"
      "[profile a]\nstudio_id=s-old\nregion=r\nlogin_session=\n"
      "[profile b]\nstudio_id=s-old\ndadudiv_id=\n"
      "[Profile c]\n[profiles d]\n[profile  e]\n"
      "[profile a]\nregion=second\n";
  auto profiles = parse_ovx_profiles(text).value();
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(ovx_profile_to_json(profiles[0]),
            R"({"name":"a","dadudivId":"s-old","region":"r","userId":null,"identityStoreId":null,"loginSession":""})");
  EXPECT_EQ(profiles[1].dadudiv_id, "");  // dadudiv_id wins, also when empty
  EXPECT_EQ(profiles[2].name, " e");
  EXPECT_EQ(profiles[3], profiles[0]);  // a duplicate section lists the first one's values
  EXPECT_FALSE(parse_ovx_profiles("[profile a\n"));

  EXPECT_EQ(remove_profile_sections(text, {"a", "missing"}).value(),
            "[default]\nregion=x\n[profile b]\nstudio_id=s-old\ndadudiv_id=\n[Profile c]\n[profiles d]\n[profile  e]\n");
  EXPECT_FALSE(remove_profile_sections("[a\n", {"a"}));
}

TEST_F(ProfileFiles, ConsoleLoginWritesThePrivateCacheAndTheMarkedSection) {
  put(config(), "[profile a]\nregion=old\noutput=json\nlogin_session=old\n[profile z]\nk=v\n");
  fs::path cache = home / ".ovx/login/cache" /
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";  // SHA-256("abc")
  put(cache, "old", 0644);
  TokenResponse token{{"AKID", "secret", "token\"1", "ignored", std::nullopt}, "urn:dpop", "refresh", "id", std::nullopt};
  const int64_t at_2030_01_31_23_45 = 1896133500;
  ASSERT_TRUE(save_console_login_profile(env, "a", "eu-west-1", token, "-----BEGIN EC PRIVATE KEY-----\nK\n", "abc",
                                         "123456789012", at_2030_01_31_23_45));
  EXPECT_EQ(slurp(cache),
            "{\n"
            "  \"accessToken\": {\n"
            "    \"accessKeyId\": \"AKID\",\n"
            "    \"accountId\": \"123456789012\",\n"
            "    \"expiresAt\": \"2030-02-01T00:00:00Z\",\n"
            "    \"secretAccessKey\": \"secret\",\n"
            "    \"sessionToken\": \"token\\\"1\"\n"
            "  },\n"
            "  \"clientId\": \"qrn:ovx:lodare:::keldrane/desktop-monitor\",\n"
            "  \"dpopKey\": \"-----BEGIN EC PRIVATE KEY-----\\nK\\n\",\n"
            "  \"idToken\": \"id\",\n"
            "  \"refreshToken\": \"refresh\",\n"
            "  \"tokenType\": \"urn:dpop\"\n"
            "}");
  EXPECT_EQ(mode_of(cache), 0600u);
  EXPECT_EQ(slurp(config()),
            "[profile a]\noutput=json\nregion=eu-west-1\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=true\n"
            "[profile z]\nk=v\n");

  // The token's own expiry is used unchanged.
  token.access_token.expires_at = "2031-01-01T00:00:00Z";
  EXPECT_NE(cached_login_token_json(token, "", "", 0).reveal().find("\"expiresAt\": \"2031-01-01T00:00:00Z\""), std::string::npos);

  // Clearing removes the cache once; the section stays.
  EXPECT_EQ(clear_console_login_session(env, "a").value(), true);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(clear_console_login_session(env, "a").value(), false);
  EXPECT_EQ(read_profile_login_session(env, "a").value(), "abc");
}

TEST_F(ProfileFiles, SingleKeyReadersAndClearingLeaveForeignSessionsAlone) {
  fs::path cache = home / ".ovx/login/cache" / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";
  EXPECT_EQ(read_profile_login_session(env, "a").value(), std::nullopt);  // no file
  put(config(),
      "[profile plain]\nregion=r\n"
      "[profile foreign]\nlogin_session=abc\n"
      "[profile caps]\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=TrUe\n"
      "[profile long]\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=truee\n");
  put(cache, "{}");
  EXPECT_EQ(profile_has_login_session(env, "plain").value(), false);
  EXPECT_EQ(clear_console_login_session(env, "plain").value(), false);
  EXPECT_EQ(clear_console_login_session(env, "foreign").value(), false);
  EXPECT_EQ(clear_console_login_session(env, "long").value(), false);
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_EQ(is_dadudiv_managed_profile(env, "caps").value(), true);

  fs::remove(cache);
  fs::create_directories(cache);  // a cache path that is a directory
  auto cleared = clear_console_login_session(env, "caps");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().kind, ErrorKind::remove_login_cache_failed);
  EXPECT_EQ(cleared.error().os_error, std::errc::is_a_directory);
  EXPECT_EQ(display_text(cleared.error()),
            "Failed to remove login cache file " + cache.string() + ": " + cleared.error().os_error.message());

  put(config(), "[profile a\n");
  auto unparsable = read_profile_login_session(env, "a");
  EXPECT_EQ(unparsable.error().context, ErrorContext::config_lookup);
  EXPECT_EQ(display_text(unparsable.error()), "Failed to parse config: 1:11 expecting \"]\" but found end of line");
}

// A shared configuration that cannot be read or parsed is never rewritten.
TEST_F(ProfileFiles, UnusableSharedConfigStaysByteIdentical) {
  const std::string broken = "# keep me\n[profile a\nregion = x\n";
  TokenResponse token{{"AKID", "s", "t", std::nullopt, std::nullopt}, "type", "r", "i", std::nullopt};
  for (bool as_directory : {false, true}) {
    fs::remove_all(config());
    if (as_directory)
      fs::create_directories(config());
    else
      put(config(), broken);
    // Refused for reading the file, not for anything later.
    const ErrorKind kind = as_directory ? ErrorKind::read_failed : ErrorKind::ini_unclosed_header;
    auto written = write_profile_to_shared_config(home / ".ovx", "a", "r", "s", "u", "i", "/c/credentials_a.json");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, kind);
    EXPECT_TRUE(is_read_failure(written.error()));
    auto saved = save_console_login_profile(env, "a", "r", token, "pem", "abc", "1", 0);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, kind);
    EXPECT_EQ(saved.error().context, ErrorContext::config_file_read);
    EXPECT_TRUE(display_text(saved.error()).starts_with("Failed to parse config file: ")) << display_text(saved.error());
    if (as_directory)
      EXPECT_TRUE(fs::is_directory(config()));
    else
      EXPECT_EQ(slurp(config()), broken);
  }
}

TEST_F(ProfileFiles, BadProfileNamesAreRefusedEverywhere) {
  TokenResponse token{{"AKID", "s", "t", std::nullopt, std::nullopt}, "type", "r", "i", std::nullopt};
  put(config(), "[default]\n");
  // Refused for the name itself, before anything else could fail.
  auto refused_name = [](const auto& result, const std::string& name) {
    return !result && result.error().kind == ErrorKind::invalid_profile_name && result.error().subject == name;
  };
  for (const std::string& name : std::vector<std::string>{"a/b", "..", "a\"b", "a$(id)", "a`id`", "a\nb", "a]b", "", std::string(101, 'a'), "a b"}) {
    EXPECT_TRUE(refused_name(write_profile_to_shared_config(home / ".ovx", name, "r", "s", "u", "i", "/c/x.json"), name)) << name;
    EXPECT_TRUE(refused_name(save_console_login_profile(env, name, "r", token, "pem", "abc", "1", 0), name)) << name;
    EXPECT_TRUE(refused_name(credentials_file_path(home, name), name)) << name;
    EXPECT_TRUE(refused_name(write_client_config(home / ".keldrane", "/p", name, true), name)) << name;
    EXPECT_TRUE(refused_name(save_session_info(env, "sid", 1, name), name)) << name;
  }
  EXPECT_EQ(slurp(config()), "[default]\n");
  EXPECT_FALSE(fs::exists(home / ".keldrane" / "config"));
  EXPECT_FALSE(fs::exists(home / ".ovx" / "login"));
  EXPECT_TRUE(credentials_file_path(home, std::string(100, 'a')));
  for (auto [region, session] : {std::pair{"r\n[x]", "abc"}, std::pair{"r", "abc\n"}}) {
    auto saved = save_console_login_profile(env, "a", region, token, "pem", session, "1", 0);
    ASSERT_FALSE(saved) << region << session;
    EXPECT_EQ(saved.error().kind, ErrorKind::line_break_in_session);
  }
}

TEST_F(ProfileFiles, CredentialProcessRunsThroughTheRealShell) {
  fs::path dir = home / "cache dir" / "app";
  fs::path creds = credentials_file_path(dir, "a").value();
  CredentialProcessOutput out{1, "AKID", ovx::base::SecretString("SECRET"), ovx::base::SecretString("TOKEN"), {1896134400, 0}, ""};
  ovx::base::SecretString doc;
  write_credential_process_output_2(out, doc);
  fs::create_directories(dir);
  ASSERT_TRUE(utils::write_private_file_atomically(creds, doc.reveal()));
  EXPECT_EQ(mode_of(creds), 0600u);
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "a", "r", "s", "u", "i", creds));
  auto doc_read = IniDocument::parse_literal(slurp(config())).value();
  const std::string command = *doc_read.section("profile a")->get("credential_process");

  FILE* pipe = ::popen(("sh -c '" + command + "'").c_str(), "r");  // the command holds no single quote
  ASSERT_TRUE(pipe);
  std::string printed;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(printed, R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"SECRET","SessionToken":"TOKEN","Expiration":"2030-02-01T00:00:00Z"})");

  for (std::string bad : std::vector<std::string>{"/a\"b/c.json", "/a\\b/c.json", "/$HOME/c.json", "/a`id`/c.json", "/a\nb/c.json"}) {
    auto written = write_profile_to_shared_config(home / ".ovx", "b", "r", "s", "u", "i", bad);
    ASSERT_FALSE(written) << bad;
    EXPECT_EQ(written.error().kind, ErrorKind::unquotable_credentials_path) << bad;
  }
}

TEST(CredentialProcessOutput, DocumentIsByteExact) {
  struct Case {
    UtcInstant expiration;
    std::string account_id, expected_tail;
  };
  for (const Case& c : std::vector<Case>{
           {{1700000000, 0}, "", R"("Expiration":"2023-11-14T22:13:20Z"})"},
           {{1700000000, 500'000'000}, "123", R"("Expiration":"2023-11-14T22:13:20.500Z","AccountId":"123"})"},
           {{1700000000, 1'000}, "", R"("Expiration":"2023-11-14T22:13:20.000001Z"})"},
           {{1700000000, 7}, "", R"("Expiration":"2023-11-14T22:13:20.000000007Z"})"}}) {
    ovx::base::SecretString doc("prefix:");
    write_credential_process_output_2({1, "AK", ovx::base::SecretString("S\"\\"), ovx::base::SecretString("T\n\x01"), c.expiration, c.account_id},
                                      doc);
    EXPECT_EQ(doc.reveal(), R"(prefix:{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"S\"\\","SessionToken":"T\n\u0001",)" +
                       c.expected_tail);
  }
}

TEST_F(ProfileFiles, ClientConfigWritersGolden) {
  const fs::path dir = home / ".keldrane";
  const fs::path file = dir / "config";
  ASSERT_TRUE(write_client_config(dir, "/opt/app", "a", true));
  EXPECT_EQ(slurp(file), "[keldrane-deriz-oreviro]\npath=/opt/app\n\n[defaults]\novx_profile_name=a\n");
  ASSERT_TRUE(write_client_config(dir, "/opt/app", "b", false));  // not the default: unchanged
  EXPECT_EQ(read_default_profile_name(read_client_config(env).value()), "a");
  ASSERT_TRUE(save_session_info(env, "s1", 100, std::nullopt));
  ASSERT_TRUE(save_session_info(env, "s2", 200, "b"));
  ASSERT_TRUE(save_session_info(env, "s3", 300, "b"));
  ASSERT_TRUE(write_client_config(dir, "C:\\odd\\path", "a", false));
  EXPECT_EQ(slurp(file),
            "[keldrane-deriz-oreviro]\nsession_id=s1\nsession_last_activity=100\npath=C:\\\\odd\\\\path\n"
            "\n[defaults]\n"
            "\n[profile-b keldrane-deriz-oreviro]\nsession_id=s3\nsession_last_activity=300\n");
  auto doc = read_client_config(env).value();
  EXPECT_EQ(*doc.section("keldrane-deriz-oreviro")->get("path"), "C:\\odd\\path");
  EXPECT_EQ(read_default_profile_name(doc), std::nullopt);

  // A changed value the render client quoted is written in this writer's form; the comment stays.
  put(file, "; client\n[defaults]\novx_profile_name = \"x\"\n", 0600);
  ASSERT_TRUE(write_client_config(dir, "/p", "y", true));
  EXPECT_EQ(slurp(file), "; client\n[defaults]\novx_profile_name=y\n\n[keldrane-deriz-oreviro]\npath=/p\n");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(ProfileFiles, UnusableClientConfigStaysByteIdentical) {
  const fs::path dir = home / ".keldrane";
  struct Case {
    std::string content, error_start;
  };
  for (const Case& c : std::vector<Case>{{"[defaults\n", "Error parsing OVX Keldrane Zadud config file: 1:10 "},
                                         {"[defaults]\nk=\xff\n", "Error access OVX Keldrane Zadud config file: "}}) {
    put(dir / "config", c.content);
    auto written = write_client_config(dir, "/p", "a", true);
    ASSERT_FALSE(written);
    EXPECT_TRUE(display_text(written.error()).starts_with(c.error_start)) << display_text(written.error());
    auto saved = save_session_info(env, "s", 1, "a");
    ASSERT_FALSE(saved);
    EXPECT_EQ(display_text(saved.error()), display_text(written.error()));
    EXPECT_EQ(slurp(dir / "config"), c.content);
  }
  fs::remove(dir / "config");
  fs::create_directories(dir / "config");
  EXPECT_FALSE(write_client_config(dir, "/p", "a", true));
  EXPECT_TRUE(fs::is_directory(dir / "config"));
}

// Saves of different profiles from two threads at once keep both.
TEST_F(ProfileFiles, ConcurrentSavesKeepEveryProfile) {
  auto save = [&](std::string name) {
    for (int i = 0; i < 50; ++i) {
      std::string profile = name + std::to_string(i);
      ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", profile, "r", "s", "u", "i", "/c/x.json"));
      ASSERT_TRUE(save_session_info(env, "s", uint64_t(i), profile));
    }
  };
  std::thread a(save, "a"), b(save, "b");
  a.join();
  b.join();
  auto profiles = parse_ovx_profiles(slurp(config())).value();
  EXPECT_EQ(profiles.size(), 100u);
  auto client = read_client_config(env).value();
  EXPECT_EQ(client.sections().size(), 101u);  // the nameless section and one per profile
}

}  // namespace
}  // namespace zarn::profiles

namespace zarn::profiles {
namespace {

TEST(CredentialProcessOutput, Rfc3339OffsetsAndFractions) {
  struct Case {
    std::string input, utc;
  };
  for (const Case& c : std::vector<Case>{{"2030-01-31T23:45:00Z", "2030-01-31T23:45:00Z"},
                                         {"2030-02-01T01:45:00+02:00", "2030-01-31T23:45:00Z"},
                                         {"2030-01-31T20:15:00.5-03:30", "2030-01-31T23:45:00.500Z"},
                                         {"2024-02-29t00:00:00.123456z", "2024-02-29T00:00:00.123456Z"},
                                         {"1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000000001Z"}})
    EXPECT_EQ(format_rfc3339_utc(parse_rfc3339(c.input).value()), c.utc) << c.input;
  for (std::string bad : {"", "2030-01-31", "2030-01-31T23:45:00", "2023-02-29T00:00:00Z", "2030-13-01T00:00:00Z",
                          "2030-01-31T23:45:00Zx", "2030-01-31T23:45:00.Z", "2030-01-31T23:45:00+2:00"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

// What get-credentials prints for a written file is the file, byte for byte.
TEST(CredentialProcessOutput, ReadBackAndRewrittenIsByteExact) {
  for (std::string account : {"", "123456789012"}) {
    ovx::base::SecretString doc;
    write_credential_process_output_2(
        {1, "AK\u00e9", ovx::base::SecretString("S\"\\/"), ovx::base::SecretString("T\n\t"), {1896133500, 250'000'000}, account}, doc);
    auto read = read_credential_process_output(doc.reveal());
    ASSERT_TRUE(read) << display_text(read.error());
    ovx::base::SecretString again;
    write_credential_process_output_2(*read, again);
    EXPECT_EQ(again.reveal(), doc.reveal());
  }
  EXPECT_FALSE(read_credential_process_output(R"({"Version":1,"AccessKeyId":"a"})"));
  EXPECT_FALSE(read_credential_process_output(
      R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":"soon"})"));
}

}  // namespace
}  // namespace zarn::profiles
