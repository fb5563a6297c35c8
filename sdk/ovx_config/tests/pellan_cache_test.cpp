// The single-sign-on token cache file: the reader's table of documents, the file name of a key,
// the writer's exact text and permission bits, and the read and write failures.
#include "sdk/ovx_config/sso/cache.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sdk/ovx_config/sso/token.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "testing/files.hpp"

namespace {

using namespace ovx_config::testing;
using namespace ovx_config::pellan::cache;
using ovx::base::SystemTime;

// Flattens an error and its causes into one text, so a row can pin the deeper causes as well as
// the top message.
std::string chain(const ovx_fernix_types::StdError& e) { return ovx_fernix_types::error_chain_text(e); }

// A depth of 3 gives [[[]]], so the argument is exactly the number of arrays open at the innermost
// point.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PellanCacheReader, DocumentsAndTheirFirstError) {
  // Spliced into the rows that test something else, so that a missing expiry cannot be the error
  // they report.
  const std::string valid_expiry = R"("expiresAt":"2026-01-02T03:04:05Z")";
  struct Case {
    std::string name, input, error;  // error: the chain text; empty when the document reads
  };
  // The order of checks shows in the rows: `{}` lacks both required members and reports
  // `accessToken`. A number there counts as a missing member, not as a wrong type. The last two
  // rows fix the nesting limit of a skipped member: 512 arrays inside the outer object still read,
  // one more fails.
  const Case cases[] = {
      {"empty", "", "expected a JSON document starting with `{`"},
      {"white_space", " \n\t", "expected a JSON document starting with `{`"},
      {"array", "[]", "expected a JSON document starting with `{`"},
      {"empty_object", "{}", "missing field `accessToken` in cached Pellan token file"},
      {"access_token_number", R"({"accessToken":7,)" + valid_expiry + "}", "missing field `accessToken` in cached Pellan token file"},
      {"only_access_token", R"({"accessToken":"a"})", "missing field `expiresAt` in cached Pellan token file"},
      {"expiry_no_date", R"({"accessToken":"a","expiresAt":"soon"})",
       "invalid value for the `expiresAt` field in the cached Pellan token file"},
      {"expiry_offset", R"({"accessToken":"a","expiresAt":"2026-01-02T04:04:05+01:00"})",
       "invalid value for the `expiresAt` field in the cached Pellan token file: invalid date-time: Fernix does not support timezone offsets in RFC-3339 date times"},
      {"expiry_lower_z", R"({"accessToken":"a","expiresAt":"2026-01-02T03:04:05z"})",
       "invalid value for the `expiresAt` field in the cached Pellan token file: invalid date-time: Fernix does not support timezone offsets in RFC-3339 date times"},
      {"registration_bad", "{\"accessToken\":\"a\"," + valid_expiry + R"(,"registrationExpiresAt":"x"})",
       "invalid value for the `registrationExpiresAt` field in the cached Pellan token file"},
      {"trailing_token", "{\"accessToken\":\"a\"," + valid_expiry + "} {}", "found more JSON tokens after completing parsing"},
      {"trailing_garbage", "{\"accessToken\":\"a\"," + valid_expiry + "} x", "found more JSON tokens after completing parsing"},
      {"trailing_white_space", "{\"accessToken\":\"a\"," + valid_expiry + "}\n\n", ""},
      {"misplaced_value", R"({"accessToken":"a","b"})", "invalid JSON in cached Pellan token file"},
      {"bad_escape", R"({"accessToken":"\q",)" + valid_expiry + "}", "invalid JSON in cached Pellan token file"},
      {"nested_512", "{\"accessToken\":\"a\"," + valid_expiry + ",\"x\":" + nested(512) + "}", ""},
      {"nested_513", "{\"accessToken\":\"a\"," + valid_expiry + ",\"x\":" + nested(513) + "}",
       "invalid JSON in cached Pellan token file: exceeded max recursion depth while skipping value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_cached_pellan_token(c.input);
    if (c.error.empty()) {
      // The streamed operand is evaluated only when the expectation fails, so error() is not
      // called on a successful read.
      EXPECT_TRUE(read) << chain(read.error());
      continue;
    }
    // A document that reads against expectation ends the whole test here, because error() below
    // needs a failed result; the remaining rows are then not run.
    ASSERT_FALSE(read);
    // A row names the whole chain, or only its first link when the cause is the reader's own text.
    const std::string text = chain(read.error());
    // The prefix form also demands a cause. Without that, a lone message that merely begins with
    // the expected text would pass.
    EXPECT_TRUE(text == c.error || (text.starts_with(c.error) && read.error().source() != nullptr)) << text;
  }
}

TEST(PellanCacheReader, NamesIgnoreCaseLastStringWinsOthersSkipped) {
  auto read = parse_cached_pellan_token(R"({
    "ACCESSTOKEN": "first", "accessToken": "second\u00e9",
    "ExpiresAt": "2026-01-02T03:04:05.5Z",
    "refreshToken": "r", "refreshToken": null,
    "clientid": "cid", "CLIENTSECRET": "cs",
    "registrationExpiresAt": "2026-06-01T00:00:00Z",
    "region": "eu-west-1", "startUrl": "https://portal.example/start",
    "unknown": {"a": [1, {"b": null}], "c": "d"}
  })");
  ASSERT_TRUE(read) << chain(read.error());
  EXPECT_EQ(read->access_token.reveal(), "second\xc3\xa9");
  // The fraction .5 becomes 500,000,000 ns; the whole seconds are 2026-01-02T03:04:05Z.
  EXPECT_EQ(read->expires_at, SystemTime::from_unix(1767323045, 500'000'000));
  ASSERT_TRUE(read->refresh_token);
  EXPECT_EQ(read->refresh_token->reveal(), "r");
  EXPECT_EQ(read->client_id, "cid");
  EXPECT_EQ(read->client_secret->reveal(), "cs");
  EXPECT_EQ(read->registration_expires_at, SystemTime::from_unix(1780272000));
  EXPECT_EQ(read->region, "eu-west-1");
  EXPECT_EQ(read->start_url, "https://portal.example/start");
  const std::string shown = ovx_fernix_types::diagnostic_text(*read);
  // The short values are searched with their quotes, since a bare r or cs could also turn up
  // inside ordinary words of the text.
  for (std::string_view secret : {"second", "\"r\"", "\"cs\""}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  EXPECT_NE(shown.find("** redacted **"), std::string::npos);
}

TEST(PellanCachePath, Sha1OfTheExactKeyUnderTheHome) {
  // The file name is the SHA-1 of the key as 40 lowercase hex digits. A trailing slash on the home
  // must not change the path, and an empty home gives a relative one.
  EXPECT_EQ(pellan_token_cache_path("my-session", "/home/u").string(), "/home/u/.ovx/pellan/cache/9e28173066ce536e277c5fb355efd9c64f398167.json");
  EXPECT_EQ(pellan_token_cache_path("my-session", "/home/u/").string(), "/home/u/.ovx/pellan/cache/9e28173066ce536e277c5fb355efd9c64f398167.json");
  EXPECT_EQ(pellan_token_cache_path("MY-SESSION", "").string(), ".ovx/pellan/cache/1c98676204229e9a56d43113194c8d57d8c47ff1.json");
  // The key is hashed untrimmed. Normalizing space or case here would make existing cache files
  // unreachable under their old names.
  EXPECT_NE(pellan_token_cache_path(" my-session", "/h"), pellan_token_cache_path("my-session", "/h"));
}

// A fresh home for each test. The cache directory is not created here, because one test saves into
// it and another needs it to be absent.
class PellanCacheFile : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of `env` and `file` read its path, and members
  // are initialized in declaration order.
  TempDir home;
  ovx::base::FixedEnvironment env{{"HOME", home.path.string()}};
  ovx::base::RealFileSystem fs;
  std::filesystem::path file = pellan_token_cache_path("s", home.path.string());

  static CachedPellanToken full() {
    // The quote in the token forces JSON escaping, and the nine-digit fraction shows the precision
    // of the writer: .123456789 is written as .123456, cut and not rounded up to .123457.
    CachedPellanToken t("at\"1", SystemTime::from_unix(1767323045, 123'456'789));
    t.client_id = "cid";
    t.client_secret = ovx::base::SecretString("cs");
    t.refresh_token = ovx::base::SecretString("rt");
    t.region = "us-east-1";
    // 500 ns is below one microsecond, so the written text carries no fraction at all.
    t.registration_expires_at = SystemTime::from_unix(1780272000, 500);
    t.start_url = "https://portal.example/start";
    return t;
  }
  std::string file_text() const { return ovx::testing::read_text_file(file); }
  unsigned mode() const {
    // Zeroed first, so if stat fails the mode reads as 0 and cannot match 0600 by accident.
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Keeps the nine permission bits and drops the file type that st_mode also holds.
    return st.st_mode & 0777;
  }
};

TEST_F(PellanCacheFile, SaveWritesTheMembersInOrderAndReadsBack) {
  // The save does not create this directory; the failure test below relies on that.
  std::filesystem::create_directories(file.parent_path());
  // An older file with a wider mode and an unknown member: the save must replace the content
  // entirely, so `extra` may not survive.
  home.write(std::filesystem::relative(file, home.path).string(), R"({"accessToken":"old","expiresAt":"2020-01-01T00:00:00Z","extra":1})");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(save_pellan_token(env, fs, "s", full()));
  EXPECT_EQ(file_text(),
            R"({"accessToken":"at\"1","expiresAt":"2026-01-02T03:04:05.123456Z","refreshToken":"rt","clientId":"cid","clientSecret":"cs",)"
            R"("registrationExpiresAt":"2026-06-01T00:00:00Z","region":"us-east-1","startUrl":"https://portal.example/start"})");
  // The mode was 0644 before the save, so the writer must set the permissions itself and not
  // inherit those of the file it replaces.
  EXPECT_EQ(mode(), 0600u);
  auto back = read_cached_pellan_token(env, fs, "s");
  ASSERT_TRUE(back) << chain(back.error());
  EXPECT_EQ(back->access_token.reveal(), "at\"1");
  // What is read back has microsecond precision, so the last 789 ns of full() are lost and
  // comparing with the original expiry would fail.
  EXPECT_EQ(back->expires_at, SystemTime::from_unix(1767323045, 123'456'000));
  EXPECT_EQ(back->start_url, full().start_url);

  // Optional members without a value are left out, not written as null, and trailing zeros of the
  // fraction are dropped: 500,000,000 ns gives .5.
  CachedPellanToken bare("a", SystemTime::from_unix(1767323045, 500'000'000));
  ASSERT_TRUE(save_pellan_token(env, fs, "s", bare));
  EXPECT_EQ(file_text(), R"({"accessToken":"a","expiresAt":"2026-01-02T03:04:05.5Z"})");
  // The temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(PellanCacheFile, ReadAndWriteFailures) {
  auto missing = read_cached_pellan_token(env, fs, "s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "failed to read `" + file.string() + "`");
  // The path is in the top message; the reason the read failed is kept behind it as the cause.
  EXPECT_NE(missing.error().source(), nullptr);

  auto no_dir = save_pellan_token(env, fs, "s", full());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().to_string(), "failed to write `" + file.string() + "`");
  // The failed save must leave nothing behind, not even the directory. The date-time case at the
  // end also depends on it still being absent.
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

  // An environment without HOME: both directions must stop before they have a path to work with.
  const ovx::base::FixedEnvironment homeless;
  EXPECT_EQ(read_cached_pellan_token(homeless, fs, "s").error().to_string(), "couldn't resolve a home directory");
  EXPECT_EQ(save_pellan_token(homeless, fs, "s", full()).error().to_string(), "couldn't resolve a home directory");

  // This many seconds lands after the year 14000, while RFC 3339 has four digits for the year. The
  // directory is still absent, so getting this kind and not a write failure shows that the dates
  // are formatted before the disk is touched.
  CachedPellanToken far("a", SystemTime::from_unix(400'000'000'000));
  auto unformattable = save_pellan_token(env, fs, "s", far);
  ASSERT_FALSE(unformattable);
  EXPECT_EQ(unformattable.error().kind(), CachedPellanTokenError::Kind::failed_to_format_date_time);
}

TEST(PellanTokenProviderBuilder, TheFirstMissingValueStops) {
  using ovx_config::pellan::token::PellanTokenProvider;
  auto env = fixed_env({});
  auto fs = ovx_config::provider_config::real_fs();
  // The flags choose which setters run, and sdk_config is left unset in all cases. The last call,
  // with the three others present, therefore reaches that check.
  auto build = [&](bool region, bool session, bool url) {
    auto b = PellanTokenProvider::builder();
    if (region) b.region(ovx_types::Region{"r"});
    if (session) b.session_name("s");
    if (url) b.start_url("u");
    (void)std::move(b).build(env, fs);
  };
  // Everything is missing here, yet region is the one named. EXPECT_DEATH runs the build in a
  // child process and matches the message against its stderr, so the test itself survives.
  EXPECT_DEATH(build(false, false, false), "region is required");
  EXPECT_DEATH(build(true, false, true), "session_name is required");
  EXPECT_DEATH(build(true, true, false), "start_url is required");
  EXPECT_DEATH(build(true, true, true), "sdk_config is required");
}

TEST(PellanTokenProviderFromProfile, ABaseWithoutASessionIsNotLoadedNotAStop) {
  using namespace ovx_config::pellan::token;
  const auto config = ovx_config::provider_config::provider_config_with_env(ovx_config::provider_config::new_provider_config(), fixed_env({}));
  const auto client = ovx_config::provider_config::provider_config_client_config(config);
  // A profile can lack a session name through plain configuration, so this path returns an error
  // the caller can handle, where the builder above would end the process.
  auto none = pellan_token_provider_from_profile(client, config, "https://portal.example/start", ovx_types::Region{"us-east-1"}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ovx_credential_types::ProviderErrorKind::not_loaded);
  EXPECT_EQ(none.error().source()->to_string(), "no pellan-session configured in profile file");
  // The same call with a session name succeeds although the environment has no HOME, so building
  // the provider does not need the home directory.
  EXPECT_TRUE(pellan_token_provider_from_profile(client, config, "https://portal.example/start", ovx_types::Region{"us-east-1"}, "dev"));
}

}  // namespace
