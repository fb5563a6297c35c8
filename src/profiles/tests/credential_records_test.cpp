#include "src/profiles/credential_records.hpp"

#include <gtest/gtest.h>

#include "src/profiles/credentials_file.hpp"

namespace zarn::profiles {
namespace {

TEST(CredentialProcessOutput, ReaderRefusals) {
  const std::string head = R"({"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":"2025-03-01T18:04:05Z")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"Version":255,)" + head.substr(1) + "}", ""},
      {R"({"Version":0,)" + head.substr(1) + R"(,"x":{"y":[1,{}]}})" + "\n", ""},
      {R"({"Version":256,)" + head.substr(1) + "}", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"Version":-1,)" + head.substr(1) + "}", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"Version":1,)" + head.substr(1) + R"(,"AccountId":null})",
       "invalid type: null, expected a string at line 1 column 124"},
      {R"({"Version":1,"AccessKeyId":"a","AccessKeyId":"b"})", "duplicate field `AccessKeyId` at line 1 column 44"},
      {R"({"Version":1,)" + head.substr(1) + "}x", "trailing characters at line 1 column 109"},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 86"},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t"})",
       "missing field `Expiration` at line 1 column 72"},
      {R"([1,"a","s","t","2025-03-01T18:04:05Z"])", ""},
      {R"([1,"a","s","t"])", "invalid length 4, expected struct CredentialProcessOutput with 6 elements at line 1 column 15"},
      {"[]", "invalid length 0, expected struct CredentialProcessOutput with 6 elements at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct CredentialProcessOutput at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_credential_process_output(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << display_text(read.error());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ErrorKind::invalid_record);
      EXPECT_EQ(display_text(read.error()), c.error);
    }
  }
}

TEST(TokenResponse, ReaderForms) {
  const std::string access = R"({"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t"})";
  auto body = [&](std::string extra) {
    return R"({"accessToken":)" + access + R"(,"tokenType":"DPoP","refreshToken":"r","idToken":"i")" + extra + "}";
  };
  auto plain = read_token_response(body(""));
  ASSERT_TRUE(plain) << display_text(plain.error());
  EXPECT_FALSE(plain->expires_in);
  EXPECT_FALSE(plain->access_token.account_id);
  EXPECT_EQ(read_token_response(body(R"(,"expiresIn":null)"))->expires_in, std::nullopt);
  EXPECT_EQ(read_token_response(body(R"(,"expiresIn":18446744073709551615)"))->expires_in, 18446744073709551615u);
  EXPECT_EQ(display_text(read_token_response(body(R"(,"expiresIn":-5)")).error()),
            "invalid value: integer `-5`, expected u64 at line 1 column 142");
  EXPECT_EQ(display_text(read_token_response(body(R"(,"expiresIn":3.5)")).error()),
            "invalid type: floating point `3.5`, expected u64 at line 1 column 143");
  EXPECT_EQ(display_text(read_token_response(R"({"accessToken":)" + access + R"(,"tokenType":"DPoP","idToken":"i"})").error()),
            "missing field `refreshToken` at line 1 column 109");
  EXPECT_EQ(display_text(read_token_response(R"({"accessToken":{"accessKeyId":"a","secretAccessKey":"s"}})").error()),
            "missing field `sessionToken` at line 1 column 56");
  // expiresAt is kept as the text it is.
  auto with_expiry = read_token_response(
      R"({"accessToken":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t","expiresAt":"soon"},)"
      R"("tokenType":"DPoP","refreshToken":"r","idToken":"i"})");
  ASSERT_TRUE(with_expiry) << display_text(with_expiry.error());
  EXPECT_EQ(with_expiry->access_token.expires_at, "soon");
}

TEST(ConsoleLoginRecords, WrittenForms) {
  using ovx::base::SecretString;
  ConsoleLoginCredentials credentials{"a",          SecretString("s"), SecretString("t"),
                                      SecretString("r"), "qrn:session", "123",
                                      "DPoP",       SecretString("i"), SecretString("-----BEGIN-----\n")};
  EXPECT_EQ(write_console_login_result({std::move(credentials), std::nullopt, "qrn:new"}),
            R"({"credentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t","refreshToken":"r",)"
            R"("loginSessionQrn":"qrn:session","accountId":"123","tokenType":"DPoP","idToken":"i",)"
            R"("dpopKeyPem":"-----BEGIN-----\n"},"existingQrn":null,"newQrn":"qrn:new"})");
  EXPECT_EQ(write_console_login_error({ConsoleLoginErrorCode::Timeout, "ignored"}), R"({"code":"Timeout"})");
  EXPECT_EQ(write_console_login_error({ConsoleLoginErrorCode::Other, "x"}), R"({"code":"Other","details":"x"})");
  EXPECT_EQ(write_console_login_error({ConsoleLoginErrorCode::NetworkError, ""}), R"({"code":"NetworkError","details":""})");
  EXPECT_EQ(write_local_credentials_result({"a", "s", "t", 1500}),
            R"({"credentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t","expiration":1500}})");
  EXPECT_EQ(write_local_credentials_result({"a", "s", std::nullopt, std::nullopt}),
            R"({"credentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":null,"expiration":null}})");
}

}  // namespace
}  // namespace zarn::profiles
