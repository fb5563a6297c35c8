/*
 * Checks three helpers of the console sign-in: the mapping of a callback error to a login error
 * code, the registry of running attempts, and the lookup of a profile's login session. The
 * registry test turns on lifetimes: a registration handle takes its entry out of the shared map
 * when destroyed, unless a newer attempt has replaced that entry. The lookup test writes real
 * config files under a temporary home directory, which it clears first and removes at the end.
 */
#include "src/signin/attempts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarn::commands {
namespace {

using oauth::callback_server::CallbackError;
using profiles::ConsoleLoginErrorCode;

TEST(ClassifyTokenError, OnlyTheTwoExactCodesAreMissingPermissions) {
  struct Row {
    const char* name;
    CallbackError error;
    ConsoleLoginErrorCode code;
    std::string details;
  } rows[] = {
      {"access denied drops its description", {"access_denied", "no", std::nullopt}, ConsoleLoginErrorCode::MissingPermissions, ""},
      {"unauthorized client", {"unauthorized_client", std::nullopt, "s"}, ConsoleLoginErrorCode::MissingPermissions, ""},
      {"another letter case", {"Access_Denied", std::nullopt, std::nullopt}, ConsoleLoginErrorCode::AuthorizationFailed, "Access_Denied"},
      {"with a description", {"server_error", "busy", std::nullopt}, ConsoleLoginErrorCode::AuthorizationFailed, "server_error: busy"},
      {"empty description", {"server_error", "", std::nullopt}, ConsoleLoginErrorCode::AuthorizationFailed, "server_error: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The match is on the exact code, so "Access_Denied" falls through to AuthorizationFailed and
    // keeps its text as details. An empty description still adds the separator and gives
    // "server_error: ", while an absent one adds nothing.
    auto classified = classify_token_error(row.error);
    EXPECT_EQ(classified.code, row.code);
    EXPECT_EQ(classified.details, row.details);
  }
}

TEST(AttemptRegistry, ReleaseKeepsANewerAttemptsEntry) {
  auto registry = std::make_shared<ActiveConsoleLogins>();
  auto first = std::make_shared<std::atomic<bool>>(false), second = std::make_shared<std::atomic<bool>>(false);
  {
    auto older = register_console_login_attempt(registry, "a", first);
    EXPECT_TRUE(cancel_console_login_attempt(*registry, "a"));
    // A second cancel still finds the entry, because cancelling sets the flag and leaves the
    // removal to the handle.
    EXPECT_TRUE(cancel_console_login_attempt(*registry, "a"));
    // Clears the flag the cancels set, so that the true seen below can come only from the second
    // registration.
    first->store(false);
    auto newer = std::make_optional(register_console_login_attempt(registry, "a", second));
    EXPECT_TRUE(first->load()) << "the older wait is told to stop";
    EXPECT_FALSE(second->load());
    {
      // Moving the handle into this inner scope destroys the older registration at the brace,
      // while the newer one is still held.
      auto released = std::move(older);
    }
    ASSERT_EQ(registry->cancels.count("a"), 1u);
    EXPECT_EQ(registry->cancels["a"], second);
    newer.reset();
  }
  EXPECT_TRUE(registry->cancels.empty());
  EXPECT_FALSE(cancel_console_login_attempt(*registry, "a"));
}

TEST(LookupLoginSession, MissingPiecesAreNoSessionAndABrokenFileAnError) {
  const auto home = std::filesystem::temp_directory_path() / ("zarn-signin-lookup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  ovx::base::FixedEnvironment env{{"HOME", home.string()}};
  EXPECT_EQ(lookup_login_session(env, "render").value(), std::nullopt);
  std::filesystem::create_directories(home / ".ovx");
  std::ofstream(home / ".ovx" / "config") << "[profile render]\nregion=eu-west-1\n[profile other]\nlogin_session=qrn:x\n";
  EXPECT_EQ(lookup_login_session(env, "render").value(), std::nullopt);
  EXPECT_EQ(lookup_login_session(env, "other").value(), "qrn:x");
  // Opening the stream again truncates the file. The unclosed header is 15 characters long, so the
  // parser misses the bracket at column 16.
  std::ofstream(home / ".ovx" / "config") << "[profile render\n";
  auto broken = lookup_login_session(env, "render");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, profiles::ErrorKind::ini_unclosed_header);
  EXPECT_EQ(broken.error().context, profiles::ErrorContext::config_file_read);
  EXPECT_EQ(profiles::display_text(broken.error()), "Failed to parse config file: 1:16 expecting \"]\" but found end of line");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zarn::commands
