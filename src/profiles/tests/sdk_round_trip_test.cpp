// What the application writes into ~/.ovx/config read back by the SDK's own profile-file parser:
// the new sections carry every key, and what the user had in the file reads exactly as before.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base/file_system.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"
#include "sdk/ovx_runtime/env_config/parse.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;
namespace ec = ovx_runtime::env_config;
using Keys = std::map<std::string, std::string>;

// The profiles the SDK sees, every key with its value; plus the other sections' names.
struct SdkView {
  std::map<std::string, Keys> profiles;
  bool has_session = false;
};

// A nested value ("s3 =" followed by indented lines) as the key and value pairs its lines hold.
// The application's writer drops the blanks around "=" inside those lines; the pairs are the same.
std::map<std::string, Keys> with_nested_pairs(std::map<std::string, Keys> profiles) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return std::string(t);
  };
  for (auto& [name, keys] : profiles) {
    for (auto& [key, value] : keys) {
      if (!value.starts_with('\n')) continue;
      std::string pairs;
      std::istringstream lines(value.substr(1));
      for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        pairs += "\n" + trim(line.substr(0, eq)) + "=" + (eq == std::string::npos ? "" : trim(line.substr(eq + 1)));
      }
      value = pairs;
    }
  }
  return profiles;
}

SdkView read_with_sdk(const ovx::base::Environment& env) {
  auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), ec::default_profile_files());
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  auto sections = ec::parse_env_config_files(*loaded);
  EXPECT_TRUE(sections.has_value()) << (sections ? "" : sections.error().to_string());
  if (!sections) return {};
  SdkView view;
  for (const auto& [name, profile] : sections->profiles()) {
    for (const auto& [key, property] : profile.properties()) view.profiles[name][key] = property.value;
  }
  view.has_session = sections->get_pellan_session("corp") != nullptr;
  return view;
}

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");  // /bin/sh -c, as the cloud tools run it
  if (!pipe) return out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(SdkRoundTrip, WrittenProfilesReadBackAndTheUsersOwnStayTheSame) {
  const fs::path home = fs::temp_directory_path() / ("profiles-sdk-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / ".ovx");
  ovx::base::FixedEnvironment env{{"HOME", home.string()}};
  std::ofstream(home / ".ovx" / "config") << "# the user's own settings\n"
                                            "[default]\n"
                                            "region = us-east-1\n"
                                            "output = json\n"
                                            "\n"
                                            "[profile dev]\n"
                                            "region=eu-west-1\n"
                                            "s3 =\n"
                                            "  max_concurrent_requests = 10\n"
                                            "; a comment\n"
                                            "[pellan-session corp]\n"
                                            "pellan_region = us-east-1\n"
                                            "[profile studio-a]\n"
                                            "region=old\n"
                                            "output=text\n";
  const SdkView before = read_with_sdk(env);
  ASSERT_EQ(before.profiles.size(), 3u);

  // A credentials file in a directory with a blank, as a cache directory may have.
  const fs::path credentials = home / "cache dir" / "credentials_studio-a.json";
  fs::create_directories(credentials.parent_path());
  const std::string document =
      R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"s","SessionToken":"t","Expiration":"2030-01-01T00:00:00Z"})";
  ASSERT_TRUE(utils::write_private_file_atomically(credentials, document));
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "studio-a", "eu-west-1", "dd-1", "u-1", "is-1", credentials));
  TokenResponse token{{"AKID", "secret", "token", std::nullopt, std::nullopt}, "urn:dpop", "refresh", "id", std::nullopt};
  ASSERT_TRUE(save_console_login_profile(env, "console-b", "us-west-2", token, "pem", "session-1", "123456789012", 0));

  // The monitor profile's section is replaced whole (its "output" goes); the others keep theirs.
  const SdkView after = read_with_sdk(env);
  EXPECT_EQ(after.profiles.at("default"), before.profiles.at("default"));
  EXPECT_EQ(with_nested_pairs(after.profiles).at("dev"), with_nested_pairs(before.profiles).at("dev"));
  EXPECT_EQ(with_nested_pairs(before.profiles).at("dev").at("s3"), "\nmax_concurrent_requests=10");
  EXPECT_TRUE(after.has_session);
  EXPECT_EQ(after.profiles.at("studio-a"), (Keys{{"credential_process", "cat \"" + credentials.string() + "\""},
                                                 {"dadudiv_id", "dd-1"},
                                                 {"identity_store_id", "is-1"},
                                                 {"region", "eu-west-1"},
                                                 {"user_id", "u-1"}}));
  EXPECT_EQ(after.profiles.at("console-b"), (Keys{{"login_session", "session-1"},
                                                  {"region", "us-west-2"},
                                                  {"x_keldrane_zadud_dadudiv_managed", "true"}}));
  // The tools run the credential process the SDK read, through the shell.
  EXPECT_EQ(run_shell(after.profiles.at("studio-a").at("credential_process")), document);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::profiles
