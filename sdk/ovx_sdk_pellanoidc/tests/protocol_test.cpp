// CreateToken's body, its output reader and its error reader as pure functions.
#include <gtest/gtest.h>

#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"

namespace {

using namespace ovx_sdk_pellanoidc::operation::create_token;
namespace err = ovx_sdk_pellanoidc::error;

TEST(PellanOidcCreateTokenBody, MembersInOrderOnlyWhenSet) {
  CreateTokenInput all;
  all.client_id = "c", all.client_secret = "s", all.grant_type = "g", all.device_code = "d", all.code = "k";
  all.refresh_token = "r", all.scope = std::vector<std::string>{"a", "b\""}, all.redirect_uri = "u", all.code_verifier = "v";
  CreateTokenInput refresh;
  refresh.client_id = "cid", refresh.client_secret = "sec", refresh.grant_type = "refresh_token", refresh.refresh_token = "rt";
  CreateTokenInput empty_scope;
  empty_scope.scope = std::vector<std::string>{};
  struct Case {
    std::string name;
    CreateTokenInput in;
    std::string body;
  };
  const Case cases[] = {
      {"nothing_set", {}, "{}"},
      {"refresh", refresh, R"({"clientId":"cid","clientSecret":"sec","grantType":"refresh_token","refreshToken":"rt"})"},
      {"every_member", all,
       R"({"clientId":"c","clientSecret":"s","code":"k","codeVerifier":"v","deviceCode":"d","grantType":"g","redirectUri":"u","refreshToken":"r","scope":["a","b\""]})"},
      {"empty_scope", empty_scope, R"({"scope":[]})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(serialize_create_token_body(k.in), k.body);
  }
  const std::string shown = ovx_fernix_types::diagnostic_text(all);
  for (const char* secret : {"\"s\"", "\"r\"", "\"v\""}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
}

Headers request_id_headers() {
  Headers h;
  (void)h.insert(std::string("x-vlqe-requestid"), "rid-1");
  return h;
}

TEST(PellanOidcCreateTokenOutput, ReadsTheSuccessBody) {
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  const std::string too_deep = std::string(513, '[') + std::string(513, ']');
  struct Case {
    std::string name, body;
    std::string error;  // empty: reads
    std::optional<std::string> access, type;
    int32_t expires = 0;
  };
  const Case cases[] = {
      {"empty_body", "", "", {}, {}, 0},
      {"members_and_unknown", R"({"accessToken":"a","expiresIn":3600,"tokenType":"Bearer","x":{"y":[1,2]}})", "", "a", "Bearer", 3600},
      {"integral_float", R"({"expiresIn":3600.0})", "", {}, {}, 3600},
      {"negative", R"({"expiresIn":-1})", "", {}, {}, -1},
      {"null_clears", R"({"accessToken":"a","accessToken":null,"tokenType":"x","tokenType":"y"})", "", {}, "y", 0},
      {"escaped_key", R"({"\u0061ccessToken":"a"})", "", "a", {}, 0},
      {"deep_unknown_skipped", R"({"x":)" + deep + "}", "", {}, {}, 0},
      {"fraction", R"({"expiresIn":3600.5})", "bad", {}, {}, 0},
      {"too_large", R"({"expiresIn":2147483648})", "bad", {}, {}, 0},
      {"nan_string", R"({"expiresIn":"NaN"})", "bad", {}, {}, 0},
      {"array", "[]", "expected StartObject", {}, {}, 0},
      {"two_objects", "{}{}", "found more JSON tokens after completing parsing", {}, {}, 0},
      {"cut_off", "{", "expected object key or end object, found: None", {}, {}, 0},
      {"number_as_text", R"({"tokenType":1})", "expected ValueString or ValueNull", {}, {}, 0},
      {"too_deep", R"({"x":)" + too_deep + "}", "exceeded max recursion depth while skipping value", {}, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto out = deserialize_create_token_output(request_id_headers(), k.body);
    if (!k.error.empty()) {
      ASSERT_FALSE(out);
      if (k.error != "bad") {
        EXPECT_EQ(out.error().message(), k.error);
      }
      continue;
    }
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->access_token, k.access);
    EXPECT_EQ(out->token_type, k.type);
    EXPECT_EQ(out->expires_in, k.expires);
    EXPECT_EQ(out->_request_id, "rid-1");
  }
  CreateTokenOutput secret;
  secret.access_token = "AT-secret", secret.refresh_token = "RT-secret", secret.id_token = "ID-secret";
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(secret).find("secret"), std::string::npos);
  EXPECT_NE(ovx_fernix_types::diagnostic_text(secret).find("*** Sensitive Data Redacted ***"), std::string::npos);
}

CreateTokenError read_error(std::optional<std::string> type_header, std::string_view body) {
  Headers h = request_id_headers();
  if (type_header) (void)h.insert(std::string("x-vlqe-errortype"), *type_header);
  return ovx_sdk_core::client::json_errors::read_json_operation_error<CreateTokenError>(h, body);
}

// Every modelled shape through the header, "__type" and "code", each with its members.
TEST(PellanOidcCreateTokenErrors, EveryShapeThroughEveryCarrier) {
  const std::vector<std::string> shapes = {"AccessDeniedException",   "AuthorizationPendingException", "ExpiredTokenException",
                                           "InternalServerException", "InvalidClientException",        "InvalidGrantException",
                                           "InvalidRequestException", "InvalidScopeException",         "SlowDownException",
                                           "UnauthorizedClientException", "UnsupportedGrantTypeException"};
  for (size_t i = 0; i < shapes.size(); ++i) {
    for (int carrier = 0; carrier < 3; ++carrier) {
      SCOPED_TRACE(shapes[i] + " carrier " + std::to_string(carrier));
      const std::string members = R"("error":"e1","error_description":"d1","Message":"m1")";
      const std::string body = carrier == 0 ? "{" + members + "}"
                             : carrier == 1 ? R"({"__type":"ns#)" + shapes[i] + R"(:x",)" + members + "}"
                                            : R"({"code":")" + shapes[i] + R"(",)" + members + "}";
      const CreateTokenError e = read_error(carrier == 0 ? std::optional(shapes[i]) : std::nullopt, body);
      EXPECT_EQ(e.variant().index(), i);
      EXPECT_EQ(e.to_string(), shapes[i] + ": m1");
      EXPECT_EQ(e.code(), shapes[i]);
      EXPECT_EQ(e.request_id(), "rid-1");
      const std::string shown = ovx_fernix_types::diagnostic_text(e);
      EXPECT_NE(shown.find(R"(error: Some("e1"))"), std::string::npos) << shown;
      EXPECT_NE(shown.find(R"(error_description: Some("d1"))"), std::string::npos) << shown;
    }
  }
}

TEST(PellanOidcCreateTokenErrors, MessagesReasonsAndUnhandled) {
  struct Case {
    std::string name;
    std::optional<std::string> header;
    std::string body, display;
  };
  const Case cases[] = {
      {"grant_without_message", "InvalidGrantException", R"({"error":"invalid_grant","error_description":"d"})", "InvalidGrantException"},
      {"lower_case_message_by_fallback", "InvalidGrantException", R"({"message":"low"})", "InvalidGrantException: low"},
      {"capital_message_wins", "InvalidGrantException", R"({"message":"low","Message":"cap"})", "InvalidGrantException: cap"},
      {"lower_case_code_unhandled", "slowdownexception", "{}", "unhandled error (slowdownexception)"},
      {"no_code_unhandled", std::nullopt, R"({"error":"invalid_grant"})", "unhandled error"},
      {"empty_body_header_code", "ExpiredTokenException", "", "ExpiredTokenException"},
      {"shape_body_not_object", "SlowDownException", "[]", "unhandled error"},
      {"shape_member_wrong_type", "InvalidClientException", R"({"error":5})", "unhandled error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(read_error(k.header, k.body).to_string(), k.display);
  }
  EXPECT_FALSE(read_error("SlowDownException", "[]").code());
  EXPECT_EQ(read_error("slowdownexception", "{}").request_id(), "rid-1");

  struct ReasonCase {
    std::string name, shape, reason, shown;
  };
  const ReasonCase reasons[] = {
      {"known_invalid_request", "InvalidRequestException", "XKV_DisabledException", "reason: Some(XkvDisabledKey)"},
      {"invalid_request_text_elsewhere", "AccessDeniedException", "XKV_DisabledException",
       R"(reason: Some(Unknown(UnknownVariantValue("XKV_DisabledException"))))"},
      {"known_access_denied", "AccessDeniedException", "XKV_AccessDeniedException", "reason: Some(XkvAccessDenied)"},
      {"other", "InvalidRequestException", "other", R"(reason: Some(Unknown(UnknownVariantValue("other"))))"},
  };
  for (const ReasonCase& k : reasons) {
    SCOPED_TRACE(k.name);
    const std::string shown = ovx_fernix_types::diagnostic_text(read_error(k.shape, R"({"reason":")" + k.reason + R"("})"));
    EXPECT_NE(shown.find(k.shown), std::string::npos) << shown;
  }
  const CreateTokenError denied = read_error("AccessDeniedException", R"({"reason":"XKV_AccessDeniedException"})");
  ASSERT_NE(denied.as<err::AccessDeniedException>(), nullptr);
  EXPECT_EQ(denied.as<err::AccessDeniedException>()->fields.reason->as_str(), "XKV_AccessDeniedException");
}

}  // namespace
