// The credentials document in its service and process forms.
#include "sdk/ovx_config/json_credentials.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ovx_config::json_credentials;

// The names are in the service form's own case and the date ends in Z, so the first success test
// can match 2030-01-02T03:04:05Z against 1893553445 seconds since the epoch.
constexpr std::string_view complete =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":"2030-01-02T03:04:05Z"})";

// Flattens a parse to one string so that a table can hold plain text. A document with a failing
// Code also gives "<ok>", because the reader returns it as a value and not as an error.
std::string error_text(std::string_view doc) {
  auto got = parse_json_credentials(doc);
  return got ? "<ok>" : got.error().to_string();
}

TEST(JsonCredentials, ServiceFormFailures) {
  struct Case {
    std::string_view name, doc, want;
  };
  // Both strings are named locals because the table keeps only views of them. With 512 arrays
  // under x the skip succeeds and parsing goes on to the missing AccessKeyId; one more array
  // reaches the depth limit and gives a different error.
  std::string deep_ok = std::string(R"({"x":)") + std::string(512, '[') + std::string(512, ']') + "}";
  std::string deep_bad = std::string(R"({"x":)") + std::string(513, '[') + std::string(513, ']') + "}";
  const Case cases[] = {
      {"empty_object", "  {}  ", "Expected field `AccessKeyId` in response but it was missing"},
      {"empty_text", "", "invalid JSON in response: expected a JSON document starting with `{`"},
      {"empty_array", "[]", "invalid JSON in response: expected a JSON document starting with `{`"},
      {"two_objects", "{}{}", "found more JSON tokens after completing parsing"},
      {"cut_after_member", R"({"AccessKeyId":"a")", "expected object key, found: None"},
      {"cut_in_skipped_array", R"({"x":[1)", "invalid JSON in response: expected value"},
      {"number_access_key_ignored", R"({"AccessKeyId":5,"SecretAccessKey":"s"})",
       "Expected field `AccessKeyId` in response but it was missing"},
      {"padded_name_not_recognised", R"({" AccessKeyId":"a"})", "Expected field `AccessKeyId` in response but it was missing"},
      {"missing_token", R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2030-01-02T03:04:05Z"})",
       "Expected field `Token` in response but it was missing"},
      {"bad_expiration", R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"soon"})", ""},
      {"deep_512_skipped", deep_ok, "Expected field `AccessKeyId` in response but it was missing"},
      {"deep_513_refused", deep_bad, "invalid JSON in response: exceeded max recursion depth while skipping value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = error_text(c.doc);
    // An empty want marks the bad date: only the prefix naming the field is compared, and the
    // detail after it is left open.
    if (c.want.empty())
      EXPECT_TRUE(got.starts_with("Invalid field in response: `Expiration`. ")) << got;
    else
      EXPECT_EQ(got, c.want);
  }
}

TEST(JsonCredentials, ServiceFormCredentialsAndCodes) {
  auto ok = parse_json_credentials(complete);
  ASSERT_TRUE(ok);
  const auto& creds = std::get<RefreshableCredentials>(*ok);
  EXPECT_EQ(creds.access_key_id.view(), "AKID");
  EXPECT_EQ(creds.session_token.view(), "TOKEN");
  EXPECT_EQ(creds.expiration, ovx::base::SystemTime::from_unix(1893553445));
  // The value has no escapes, so it is a view into the input text, and that text must outlive the
  // credentials. Here it is a constant with static lifetime.
  EXPECT_TRUE(creds.access_key_id.is_borrowed());

  // Names in any case, the later of Token/SessionToken, ExpiresAt for Expiration, escapes decoded.
  auto mixed = parse_json_credentials(
      R"({"accesskeyid":"A\u0041","SECRETACCESSKEY":"s","Token":"old","SessionToken":"new","ExpiresAt":"2030-01-02T03:04:05Z","AccountId":"42"})");
  ASSERT_TRUE(mixed);
  const auto& m = std::get<RefreshableCredentials>(*mixed);
  EXPECT_EQ(m.access_key_id.view(), "AA");
  EXPECT_FALSE(m.access_key_id.is_borrowed());
  EXPECT_EQ(m.session_token.view(), "new");
  ASSERT_TRUE(m.account_id);
  EXPECT_EQ(m.account_id->view(), "42");

  struct Case {
    std::string_view name, doc, code, message;
  };
  const Case codes[] = {
      {"lower_case_success", R"({"Code":"success"})", "success", "no message"},
      {"escaped_success", R"({"Code":"Succes\u0073","AccessKeyId":"a"})", "Success", "no message"},
      {"failure_with_message", R"({"Code":"Failure","Message":"x"})", "Failure", "x"},
  };
  for (const Case& c : codes) {
    SCOPED_TRACE(c.name);
    auto got = parse_json_credentials(c.doc);
    // A refused code still counts as a successful parse; the caller must look at which alternative
    // the variant holds before using credentials.
    ASSERT_TRUE(got);
    const auto* e = std::get_if<ErrorCodeDocument>(&*got);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code.view(), c.code);
    EXPECT_EQ(e->message.view(), c.message);
  }
}

// Version is checked ahead of the keys, so {} reports Version and not AccessKeyId. It must be a
// JSON number: the string "1" counts as missing.
TEST(JsonCredentials, ProcessForm) {
  struct Case {
    std::string_view name, doc, want_error;
  };
  // 4294967297 is 2^32 + 1, which would become the valid version 1 if cut to 32 bits, so it has to
  // fail as too large.
  const Case failures[] = {
      {"empty_object", "{}", "Expected field `Version` in response but it was missing"},
      {"string_version", R"({"Version":"1","AccessKeyId":"a","SecretAccessKey":"s"})",
       "Expected field `Version` in response but it was missing"},
      {"version_2", R"({"Version":2,"AccessKeyId":"a","SecretAccessKey":"s"})",
       "Invalid field in response: `version`. unknown version number: 2"},
      {"version_1_5", R"({"Version":1.5})", "Invalid field in response: `Version`. cannot convert floating point number 1.5 into an integer"},
      {"version_huge", R"({"Version":4294967297})", "Invalid field in response: `Version`. integer too large"},
      {"no_secret", R"({"Version":1,"AccessKeyId":"a"})", "Expected field `SecretAccessKey` in response but it was missing"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    auto got = parse_credential_process_output(c.doc, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.want_error);
  }

  // A float with no fraction is accepted as an integer, so 1.0 passes where 1.5 fails. Without an
  // AccountId in the document, the profile's account id is used, and a missing Expiration leaves
  // the credentials without an expiry.
  auto minimal = parse_credential_process_output(R"({"Version":1.0,"AccessKeyId":"a","SecretAccessKey":"s"})", "profile-acct");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_FALSE(minimal->expiry());
  EXPECT_FALSE(minimal->session_token());
  EXPECT_EQ(minimal->account_id()->inner, "profile-acct");
  EXPECT_EQ(minimal->provider_name(), "CredentialProcess");

  auto full = parse_credential_process_output(
      R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":"2030-01-02T05:04:05.5+02:00","AccountId":"doc-acct"})",
      "profile-acct");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->session_token(), "t");
  EXPECT_EQ(full->account_id()->inner, "doc-acct");
  // The offset is subtracted: 05:04:05.5 at +02:00 is 03:04:05.5 UTC, the same second as in the
  // service form plus 500,000,000 nanoseconds. The account id came from the document, which beats
  // the profile's.
  EXPECT_EQ(full->expiry(), ovx::base::SystemTime::from_unix(1893553445, 500'000'000));
}

}  // namespace
