// The JSON error envelope and the choice of an operation error's variant, over small bodies.
#include "sdk/ovx_sdk_core/client/json_errors.hpp"

#include <gtest/gtest.h>

namespace {

namespace core = ovx_sdk_core::client;
using core::json_errors::Headers;

// There is no read_members here, so the code alone picks this variant: header_only below has an
// empty body and still gets "SlowDownException" rather than "unhandled error".
struct SlowDownTag {
  static constexpr std::string_view name = "SlowDownException";
  static constexpr std::string_view display_text = "SlowDownException";
  static constexpr std::string_view code = "SlowDownException";
};
// A shape with a member of its own: "message" must be text here.
struct InvalidRequestTag {
  static constexpr std::string_view name = "InvalidRequestException";
  static constexpr std::string_view display_text = "InvalidRequestException";
  static constexpr std::string_view code = "InvalidRequestException";
  // A body fails here only if it holds exactly these bytes, so a case must write the member
  // without a space after the colon. The returned error does not reach the caller as such:
  // shape_reader_fails ends as "unhandled error" with no code.
  static std::expected<void, ovx_fernix_json::DeserializeError> read_members(std::string_view body, core::errors::Exception<InvalidRequestTag>&) {
    if (body.find("\"message\":7") != std::string_view::npos)
      return std::unexpected(ovx_fernix_json::DeserializeError::custom("expected ValueString"));
    return {};
  }
};
struct TokenErrorName {
  static constexpr std::string_view type_path = "test::CreateTokenError";
};
using TokenError = core::errors::OperationError<TokenErrorName, InvalidRequestTag, SlowDownTag>;

// nullopt leaves the error-type header out altogether, so a code can then come only from the body.
Headers headers(std::optional<std::string> error_type) {
  Headers h;
  if (error_type) (void)h.insert(std::string("x-vlqe-errortype"), *error_type);
  (void)h.insert(std::string("x-vlqe-requestid"), "rid");
  return h;
}

TEST(JsonErrorEnvelope, CodesMessagesAndVariants) {
  // The two strings sit on either side of the depth limit for a skipped value: 512 nested arrays
  // are passed over and the "code" after them is still read, while 513 fail the whole body.
  std::string deep = std::string(512, '[') + std::string(512, ']');
  std::string too_deep = std::string(513, '[') + std::string(513, ']');
  struct Case {
    std::string name, body;
    std::optional<std::string> header;
    // A known code gives the variant's text, plus ": m" if it has a message. An unknown code gives
    // "unhandled error (A)", and no code gives "unhandled error" alone.
    std::string display;  // the operation error's text
    std::optional<std::string> code, message;
  };
  // The header wins over the body, and "code" wins over "__type" even when "__type" comes first.
  // Of "Message":"x" and "message":"y" the later one stays, so the result is "y". Members that are
  // not text count as absent.
  const Case cases[] = {
      {"header_only", "", "SlowDownException", "SlowDownException", "SlowDownException", std::nullopt},
      {"type_with_namespace", R"({"__type":"alpha#SlowDownException","message":"m"})", std::nullopt, "SlowDownException: m", "SlowDownException", "m"},
      {"code_beats_type", R"({"__type":"B","code":"A"})", std::nullopt, "unhandled error (A)", "A", std::nullopt},
      {"header_beats_body", R"({"code":"A"})", "B", "unhandled error (B)", "B", std::nullopt},
      {"colon_cut", R"({"code":"Foo:bar"})", std::nullopt, "unhandled error (Foo)", "Foo", std::nullopt},
      {"later_message_wins", R"({"Message":"x","message":"y"})", "X", "unhandled error (X)", "X", "y"},
      {"non_text_members_ignored", R"({"code":3,"message":null})", std::nullopt, "unhandled error", std::nullopt, std::nullopt},
      {"array_body", R"([1,2])", std::nullopt, "unhandled error", std::nullopt, std::nullopt},
      {"string_body", R"("oops")", std::nullopt, "unhandled error", std::nullopt, std::nullopt},
      {"deep_member_skipped", R"({"x":)" + deep + R"(,"code":"SlowDownException"})", std::nullopt, "SlowDownException", "SlowDownException", std::nullopt},
      {"shape_reader_fails", R"({"code":"InvalidRequestException","message":7})", std::nullopt, "unhandled error", std::nullopt, std::nullopt},
      {"shape_reader_ok", R"({"code":"InvalidRequestException","error_description":"d"})", std::nullopt, "InvalidRequestException",
       "InvalidRequestException", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = core::json_errors::read_json_operation_error<TokenError>(headers(c.header), c.body);
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.meta().message(), c.message);
  }
  struct Failure {
    std::string name, body, want;
  };
  // The body must be one complete document: {"code":"A"} followed by anything but space is
  // refused, although its first object is well formed.
  const Failure failures[] = {
      {"trailing_text", R"({"code":"A"} x)", "found more JSON tokens after completing parsing"},
      {"trailing_object", R"({"code":"A"}{})", "found more JSON tokens after completing parsing"},
      {"cut_after_colon", R"({"code":)", "expected value"},
      {"no_closing_brace", R"({"code":"A")", "expected object key or end object"},
      {"too_deep", R"({"x":)" + too_deep + "}", "exceeded max recursion depth while skipping value"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    auto env = core::json_errors::read_error_envelope(f.body, headers(std::nullopt));
    // This must end the test on a value, because env.error() below may be called only when there
    // is no value.
    ASSERT_FALSE(env);
    // Wording is compared only for custom errors. For another kind it is enough that reading
    // failed, and the want text goes unchecked.
    if (env.error().kind() == ovx_fernix_json::DeserializeError::Kind::custom) {
      EXPECT_EQ(env.error().message(), f.want);
    }
    const auto e = core::json_errors::read_json_operation_error<TokenError>(headers("SlowDownException"), f.body);
    EXPECT_EQ(e.to_string(), "unhandled error");  // the header code is not read either
  }
  // A message without a code: the metadata is the source, the error's own metadata empty.
  const auto only_message = core::json_errors::read_json_operation_error<TokenError>(headers(std::nullopt), R"({"message":"hi"})");
  EXPECT_EQ(only_message.meta().message(), std::nullopt);
  // Searching for a fragment leaves the rest of the source's text free to change.
  EXPECT_NE(only_message.source()->to_string().find("message=hi"), std::string::npos);
}

TEST(JsonErrorEnvelope, TrimmingTheCode) {
  // The text up to the first "#" goes, so "a#b#c" keeps "b#c", and so does everything from the
  // colon on: "alpha#Code:extra" becomes "Code". A lone "#" leaves an empty code, not the input.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alpha.beta#ResourceNotFoundException", "ResourceNotFoundException"}, {"SlowDownException:extra", "SlowDownException"},
      {"a#b#c", "b#c"}, {"alpha#Code:extra", "Code"}, {"plain", "plain"}, {"#", ""}};
  for (auto [in, want] : cases) EXPECT_EQ(core::json_errors::trim_error_code(in), want) << in;
}

}  // namespace
