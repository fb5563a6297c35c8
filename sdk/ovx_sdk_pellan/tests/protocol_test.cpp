// GetRoleCredentials' request, output reader and error reader as pure functions.
#include <gtest/gtest.h>

#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"

namespace {

using namespace ovx_sdk_pellan::operation::get_role_credentials;
namespace err = ovx_sdk_pellan::error;

GetRoleCredentialsInput input(std::optional<std::string> role, std::optional<std::string> account, std::optional<std::string> token) {
  return GetRoleCredentialsInput{std::move(role), std::move(account), std::move(token)};
}

TEST(PellanGetRoleCredentialsRequest, QueryTokenAndRefusals) {
  const std::string secret = "tok\nen-SECRET";
  struct Case {
    std::string name;
    GetRoleCredentialsInput in;
    std::string uri;    // on success
    std::string error;  // else
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"encoded_query", input("Admin/Team A+B", "123456789012", "tok-VALUE"), "/federation/credentials?role_name=Admin%2FTeam%20A%2BB&account_id=123456789012", "", "tok-VALUE"},
      {"unreserved_and_utf8", input("a-._~\xc3\xa9", "1", "tok-VALUE"), "/federation/credentials?role_name=a-._~%C3%A9&account_id=1", "", "tok-VALUE"},
      {"empty_token_still_sent", input("r", "1", ""), "/federation/credentials?role_name=r&account_id=1", "", ""},
      {"absent_token_no_header", input("r", "1", std::nullopt), "/federation/credentials?role_name=r&account_id=1", "", std::nullopt},
      {"tab_and_high_bytes_accepted", input("r", "1", "tok\tVALUE\xc3\xa9"), "/federation/credentials?role_name=r&account_id=1", "", "tok\tVALUE\xc3\xa9"},
      {"no_role", input(std::nullopt, std::nullopt, "t"), "", "role_name was missing: cannot be empty or unset", {}},
      {"empty_role", input("", "1", "t"), "", "role_name was missing: cannot be empty or unset", {}},
      {"no_account", input("r", "", "t"), "", "account_id was missing: cannot be empty or unset", {}},
      {"line_feed", input("r", "1", secret), "",
       "invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` cannot be used as a header value: failed to parse "
       "header value)",
       {}},
      {"carriage_return", input("r", "1", "a\rSECRET"), "", "invalid field in input: access_token", {}},
      {"delete_byte", input("r", "1", "a\x7fSECRET"), "", "invalid field in input: access_token", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = serialize_get_role_credentials(k.in);
    if (!k.error.empty()) {
      ASSERT_FALSE(r);
      const std::string text = r.error().to_string();
      EXPECT_TRUE(text.starts_with(k.error)) << text;
      EXPECT_EQ(text.find("SECRET"), std::string::npos);
      EXPECT_EQ(ovx_fernix_types::diagnostic_text(r.error()).find("SECRET"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->method().as_str(), "GET");
    EXPECT_EQ(r->uri().as_string(), k.uri);
    EXPECT_EQ(r->headers().get("x-vqz-pellan_bearer_token"), k.header);
    EXPECT_FALSE(r->headers().contains("content-type"));
    if (k.header && !k.header->empty()) {
      EXPECT_EQ(ovx_fernix_types::diagnostic_text(*r).find("VALUE"), std::string::npos);
    }
  }
  EXPECT_NE(ovx_fernix_types::diagnostic_text(input("r", "1", std::nullopt)).find("*** Sensitive Data Redacted ***"), std::string::npos);
}

TEST(PellanGetRoleCredentialsOutput, ReadsTheCredentials) {
  struct Case {
    std::string name, body, error;
    bool credentials;
    int64_t expiration;
  };
  const Case cases[] = {
      {"empty_body", "", "", false, 0},
      {"null_credentials", R"({"roleCredentials":null})", "", false, 0},
      {"full", R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T","expiration":1893456000000},"x":[1]})", "",
       true, 1893456000000},
      {"float_expiration", R"({"roleCredentials":{"expiration":42.0}})", "", true, 42},
      {"null_expiration", R"({"roleCredentials":{"expiration":null}})", "", true, 0},
      {"fractional_expiration", R"({"roleCredentials":{"expiration":1.5}})", "bad", false, 0},
      {"infinite_expiration", R"({"roleCredentials":{"expiration":"Infinity"}})", "bad", false, 0},
      {"credentials_not_object", R"({"roleCredentials":[]})", "expected start object or null", false, 0},
      {"key_not_text", R"({"roleCredentials":{"accessKeyId":1}})", "expected ValueString or ValueNull", false, 0},
      {"cut_inside", R"({"roleCredentials":{"accessKeyId":"A")", "expected object key or end object, found: None", false, 0},
      {"trailing", R"({} 1)", "found more JSON tokens after completing parsing", false, 0},
  };
  Headers h;
  (void)h.insert(std::string("x-vqz-request-id"), "rid");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto out = read_get_role_credentials_response(h, k.body);
    if (!k.error.empty()) {
      ASSERT_FALSE(out);
      if (k.error != "bad") {
        EXPECT_EQ(out.error().message(), k.error);
      }
      continue;
    }
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->role_credentials.has_value(), k.credentials);
    if (out->role_credentials) {
      EXPECT_EQ(out->role_credentials->expiration, k.expiration);
    }
    EXPECT_EQ(out->_request_id, "rid");
    EXPECT_EQ(ovx_fernix_types::diagnostic_text(*out).find("\"S\""), std::string::npos);
  }
}

TEST(PellanGetRoleCredentialsErrors, ShapesAndUnhandled) {
  struct Case {
    std::string name;
    std::optional<std::string> header;
    std::string body, display;
  };
  const Case cases[] = {
      {"invalid_request_header", "InvalidRequestException", R"({"message":"bad"})", "InvalidRequestException: bad"},
      {"not_found_type", std::nullopt, R"({"__type":"x#ResourceNotFoundException","message":"gone"})", "ResourceNotFoundException: gone"},
      {"too_many_code", std::nullopt, R"({"code":"TooManyRequestsException"})", "TooManyRequestsException"},
      {"unauthorized_capital_message_by_fallback", "UnauthorizedException", R"({"Message":"M"})", "UnauthorizedException: M"},
      {"unknown_code", "Other", "{}", "unhandled error (Other)"},
      {"no_code", std::nullopt, R"({"message":"m"})", "unhandled error"},
      {"shape_body_unreadable", "UnauthorizedException", R"({"message":1})", "unhandled error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Headers h;
    if (k.header) (void)h.insert(std::string("x-vlqe-errortype"), *k.header);
    EXPECT_EQ(ovx_sdk_core::client::json_errors::read_json_operation_error<GetRoleCredentialsError>(h, k.body).to_string(), k.display);
  }
}

}  // namespace
