// The console-login token cache file: the reader's table of documents, the writer's exact text,
// where the file lives, and how each error becomes a credentials error.
#include "sdk/ovx_config/login/token.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_config/tests/support.hpp"

namespace {

using namespace ovx_config::login::token;
using ovx::base::SystemTime;
using CredKind = ovx_credential_types::ProviderErrorKind;

const std::string login_access = R"("accessToken":{"accessKeyId":"AKID","secretAccessKey":"SECRET","sessionToken":"TOKEN","accountId":"123456789012","expiresAt":"2026-01-31T09:05:00Z"})";
const std::string login_rest = R"("refreshToken":"r1","clientId":"qrn:ovx:lodare:::keldrane/desktop-monitor","dpopKey":"K")";

std::string login_doc(std::string access, std::string rest, std::string extra = {}) {
  return "{" + access + "," + rest + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(LoginTokenReader, DocumentsAndTheirFirstError) {
  struct Case {
    std::string name, input, error;  // error: the chain text's start; empty when the document reads
  };
  const std::string no_refresh = R"("clientId":"c","dpopKey":"K")";
  const Case cases[] = {
      {"empty", "", "failed to load cached Login token: expected a JSON document starting with `{`"},
      {"white_space", "  \n", "failed to load cached Login token: expected a JSON document starting with `{`"},
      {"array", "[]", "failed to load cached Login token: expected a JSON document starting with `{`"},
      {"string", R"("s")", "failed to load cached Login token: expected a JSON document starting with `{`"},
      {"empty_object", "{}", "missing field `accessKeyId` in cached Login token file"},
      {"no_refresh_token", login_doc(login_access, no_refresh), "missing field `refreshToken` in cached Login token file"},
      {"no_account_id", login_doc(R"("accessToken":{"AccessKeyId":"A","SecretAccessKey":"S","Token":"T","Expiration":"2026-01-31T09:05:00Z"})", login_rest),
       "missing field `accountId` in cached Login token file"},
      {"client_id_number", login_doc(login_access, R"("refreshToken":"r","clientId":42,"dpopKey":"K")"), "missing field `clientId` in cached Login token file"},
      {"nested_object", login_doc(R"("accessToken":{"accessKeyId":"A","x":{}})", login_rest),
       "invalid JSON in cached Login token file: unexpected nested object in `accessToken`"},
      {"error_document", login_doc(R"("accessToken":{"Code":"Failure","Message":"m"})", login_rest),
       "invalid JSON in cached Login token file: error parsing `accessToken`: Failure - m"},
      {"expiry_offset", login_doc(R"("accessToken":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T","accountId":"1","expiresAt":"2026-01-31T10:05:00+01:00"})", login_rest),
       "invalid JSON in cached Login token file: "},
      {"cut_inside_access_token", R"({"accessToken":{"accessKeyId":"A")", "invalid JSON in cached Login token file"},
      {"misplaced_token", R"({"a":1,[)", "invalid JSON in cached Login token file"},
      {"nested_512", login_doc(login_access, login_rest, "\"x\":" + std::string(512, '[') + std::string(512, ']')), ""},
      {"nested_513", login_doc(login_access, login_rest, "\"x\":" + std::string(513, '[') + std::string(513, ']')),
       "invalid JSON in cached Login token file: exceeded max recursion depth while skipping value"},
      {"trailing_garbage_ignored", login_doc(login_access, login_rest) + "} not json", ""},
      {"array_inside_access_token", login_doc(R"("accessToken":{"accessKeyId":"AKID","list":[1,[2]],"secretAccessKey":"S","sessionToken":"T","accountId":"1","expiresAt":"2026-01-31T09:05:00Z"})", login_rest), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_login_token_file(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << ovx_fernix_types::error_chain_text(read.error());
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_TRUE(ovx_fernix_types::error_chain_text(read.error()).starts_with(c.error)) << ovx_fernix_types::error_chain_text(read.error());
  }
}

TEST(LoginTokenReader, NamesIgnoreCaseLaterMembersWinAndTheKeysLineBreaks) {
  auto read = read_login_token_file(R"({
    "AccessToken": {"AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","AccountId":"123456789012","Expiration":"2026-01-31T09:05:00.25Z"},
    "access_token": "ignored", "tokenType": null, "IDTOKEN": "id",
    "REFRESHTOKEN": "first", "refreshToken": "second", "clientId": "cid",
    "dpopKey": "-----BEGIN EC PRIVATE KEY-----\\nAAAA\\n-----END EC PRIVATE KEY-----\n"
  })");
  ASSERT_TRUE(read) << ovx_fernix_types::error_chain_text(read.error());
  const auto& c = read->access_token;
  EXPECT_EQ(c.access_key_id(), "AKID");
  EXPECT_EQ(c.secret_access_key(), "SECRET");
  EXPECT_EQ(c.session_token(), "TOKEN");
  EXPECT_EQ(c.account_id()->inner, "123456789012");
  EXPECT_EQ(c.expiry(), SystemTime::from_unix(1769850300, 250'000'000));
  EXPECT_EQ(c.provider_name(), "Login");
  EXPECT_EQ(read->token_type, std::nullopt);
  EXPECT_EQ(read->identity_token, "id");
  EXPECT_EQ(read->refresh_token.reveal(), "second");
  EXPECT_EQ(read->dpop_key.reveal(), "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n");
  const std::string shown = ovx_fernix_types::diagnostic_text(*read);
  for (std::string_view secret : {"SECRET", "TOKEN", "second", "BEGIN"}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
}

TEST(LoginTokenWriter, MembersInTheWritersOrderCompactAndReadBack) {
  auto read = read_login_token_file(login_doc(login_access, login_rest, R"("tokenType":"t","idToken":"i")"));
  ASSERT_TRUE(read);
  auto text = login_token_json(*read);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->reveal(),
            R"({"accessToken":{"accessKeyId":"AKID","secretAccessKey":"SECRET","sessionToken":"TOKEN","accountId":"123456789012","expiresAt":"2026-01-31T09:05:00Z"},)"
            R"("tokenType":"t","refreshToken":"r1","idToken":"i","clientId":"qrn:ovx:lodare:::keldrane/desktop-monitor","dpopKey":"K"})");
  read->token_type.reset();
  read->identity_token.reset();
  auto bare = login_token_json(*read);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->reveal().find("tokenType"), std::string::npos);
  EXPECT_EQ(bare->reveal().find("idToken"), std::string::npos);
  auto back = read_login_token_file(bare->reveal());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token.expiry(), read->access_token.expiry());
  EXPECT_EQ(back->client_id, read->client_id);
}

TEST(LoginCacheLocation, TheVariableThenTheHomeAndTheTrimmedSessionsDigest) {
  using ovx::base::FixedEnvironment;
  EXPECT_EQ(login_cache_dir(FixedEnvironment{{"OVX_LOGIN_CACHE_DIRECTORY", "/cache"}, {"HOME", "/h"}}).value(), "/cache");
  EXPECT_EQ(login_cache_dir(FixedEnvironment{{"HOME", "/h"}}).value(), "/h/.ovx/login/cache");
  EXPECT_EQ(login_cache_dir(FixedEnvironment{{"HOME", "/h"}, {"HOME_DIR_OVERRIDE", "/app"}}).value(), "/app/.ovx/login/cache");
  auto none = login_cache_dir(FixedEnvironment{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "couldn't resolve a home directory");
  const auto abc = login_cache_file_name("/d", "abc");
  EXPECT_EQ(abc.string(), "/d/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json");
  EXPECT_EQ(login_cache_file_name("/d", " abc\n"), abc);
}

TEST(LoginTokenError, EachVariantBecomesItsCredentialsErrorKind) {
  struct Case {
    LoginTokenError error;
    CredKind kind;
    std::string text;
  };
  const Case cases[] = {
      {LoginTokenError::failed_to_format_date_time(ovx_fernix_types::message_error("range")), CredKind::invalid_configuration, "failed to format date time"},
      {LoginTokenError::io_error("read", "/p", ovx_fernix_types::message_error("gone")), CredKind::unhandled, "failed to read `/p`"},
      {LoginTokenError::json_error(ovx_fernix_types::message_error("bad")), CredKind::unhandled, "invalid JSON in cached Login token file"},
      {LoginTokenError::missing_field("clientId"), CredKind::invalid_configuration, "missing field `clientId` in cached Login token file"},
      {LoginTokenError::no_home_directory(), CredKind::unhandled, "couldn't resolve a home directory"},
      {LoginTokenError::expired_token(), CredKind::unhandled, "cached Login token is expired"},
      {LoginTokenError::wrong_identity_type(ovx_fernix_runtime_api::client::identity::Identity::make(std::string("x"), std::nullopt)),
       CredKind::invalid_configuration, "wrong identity type for Login. Expected DPoP private key but got `Identity"},
      {LoginTokenError::refresh_failed(std::nullopt, ovx_fernix_types::message_error("down")), CredKind::provider_error,
       "failed to refresh cached Login token"},
      {LoginTokenError::refresh_failed("Your session has expired. Please reauthenticate.", ovx_fernix_types::message_error("denied")),
       CredKind::provider_error, "failed to refresh cached Login token: Your session has expired. Please reauthenticate."},
      {LoginTokenError::other("invalid secret key"), CredKind::unhandled, "failed to load cached Login token: invalid secret key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.error.to_string().starts_with(c.text)) << c.error.to_string();
    auto converted = login_token_error_into_credentials_error(c.error);
    EXPECT_EQ(converted.kind(), c.kind);
    ASSERT_NE(converted.source(), nullptr);
    EXPECT_EQ(converted.source()->to_string(), c.error.to_string());
  }
}

}  // namespace
