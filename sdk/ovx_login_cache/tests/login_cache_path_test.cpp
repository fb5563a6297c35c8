/*
 * Checks the login cache path against a published hash value and steps through the directory
 * sources from weakest to strongest, adding to one environment.
 */
#include "sdk/ovx_login_cache/login_cache_path.hpp"

#include <gtest/gtest.h>

namespace ovx::login_cache {
namespace {

// SHA-256("abc") from FIPS 180-2, appendix B.1.
constexpr std::string_view abc_name = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";

TEST(LoginCachePath, NameHashesTheTrimmedSession) {
  EXPECT_EQ(login_cache_file_name("abc"), abc_name);
  // Leading and trailing white space must not change the file name.
  EXPECT_EQ(login_cache_file_name("  abc\n"), abc_name);
}

TEST(LoginCachePath, DirectoryOverrideThenHome) {
  base::FixedEnvironment env{{"HOME", "/home/u"}};
  EXPECT_EQ(login_cache_file_path(env, "abc"), std::filesystem::path("/home/u/.ovx/login/cache") / abc_name);
  // HOME stays set, so this shows that the home override wins over it.
  env.set("HOME_DIR_OVERRIDE", "/alt");
  EXPECT_EQ(login_cache_directory(env), "/alt/.ovx/login/cache");
  env.set("OVX_LOGIN_CACHE_DIRECTORY", "/cache");
  EXPECT_EQ(login_cache_file_path(env, "abc"), std::filesystem::path("/cache") / abc_name);
}

}  // namespace
}  // namespace ovx::login_cache
