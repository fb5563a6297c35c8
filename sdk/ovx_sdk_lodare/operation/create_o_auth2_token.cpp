/*
 * Turns a token request into an HTTP POST and its JSON answer into a typed output. `send` erases
 * the input's type and passes it on with the runtime plugin; the plugin carries the serializer,
 * which restores the type and writes the body, and the deserializer, which calls the response
 * reader. The reader fills builders member by member and lets them judge completeness at the end.
 * Failures on the way are returned as values, except an input of the wrong type, which stops the
 * program.
 */
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"

#include "sdk/ovx_fernix_json/serialize.hpp"

namespace ovx_sdk_lodare::operation::create_o_auth2_token {

namespace {

namespace api = ovx_fernix_runtime_api::client;
namespace jp = ovx_sdk_core::client::json_protocol;
using Kind = ovx_fernix_json::Token::Kind;
using jp::DeserializeError;

struct CreateOAuth2TokenRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("CreateOAuth2TokenRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    // `send` erased a `CreateOAuth2TokenInput`, so the types have to agree. A mismatch is a
    // programming error rather than bad data, hence the fatal stop below instead of a returned
    // error.
    auto typed = ovx_fernix_types::downcast_erased<CreateOAuth2TokenInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    return jp::json_request("POST", "/v1/token", serialize_create_o_auth2_token_body(*typed), bag);
  }
};

// Gives a builder's refusal one fixed message and keeps the build error, which names the cause,
// underneath.
DeserializeError invalid(ovx_fernix_types::BuildError e) {
  return DeserializeError::custom("Response was invalid", ovx_fernix_types::box_error(std::move(e)));
}

// One of the texts of an object, handed to the builder's setter: null leaves it absent.
template <class Set>
Decoded<bool> text_member(jp::TokenStream& tokens, Set set) {
  auto text = jp::read_text(tokens);
  // A failed read returns before `set` runs, so the builder is not changed by a bad value.
  if (!text) return std::unexpected(std::move(text.error()));
  set(std::move(*text));
  // Reports the value as consumed, for a null as well.
  return true;
}

// Expects the stream to stand just before the value. Null is a success with an empty optional, an
// object is read through its builder, and anything else, including the end of the text, is an
// error.
Decoded<std::optional<AccessToken>> read_access_token(jp::TokenStream& tokens) {
  auto t = tokens.next();
  // Two layers are checked in turn: the outer one is a tokenizing error, the inner one is empty at
  // the end of the text.
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<AccessToken>();
  if (!*t || (*t)->kind != Kind::start_object) return std::unexpected(DeserializeError::custom("expected start object or null"));
  AccessTokenBuilder builder;
  auto read = jp::read_members(tokens, [&](std::string_view name, jp::TokenStream& inner) -> Decoded<bool> {
    if (name == "accessKeyId") return text_member(inner, [&](auto v) { builder.set_access_key_id(std::move(v)); });
    if (name == "secretAccessKey") return text_member(inner, [&](auto v) { builder.set_secret_access_key(std::move(v)); });
    if (name == "sessionToken") return text_member(inner, [&](auto v) { builder.set_session_token(std::move(v)); });
    // An unfamiliar member is left to the reader to skip, so the service may add members without
    // breaking this client.
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Completeness is judged after the last member, since members may come in any order. An
  // incomplete object fails the whole answer rather than counting as an absent token.
  auto built = builder.build();
  if (!built) return std::unexpected(invalid(std::move(built.error())));
  return std::optional<AccessToken>(std::move(*built));
}

}  // namespace

// For client id "c", grant type "refresh_token" and refresh token "r" the body is
// {"clientId":"c","grantType":"refresh_token","refreshToken":"r"}.
std::string serialize_create_o_auth2_token_body(const CreateOAuth2TokenInput& in) {
  if (!in.token_input) return "{}";
  const CreateOAuth2TokenRequestBody& b = *in.token_input;
  std::string body;
  ovx_fernix_json::JsonObjectWriter o(body);
  o.key("clientId").string(b.client_id);
  o.key("grantType").string(b.grant_type);
  // Leaves out an unset member instead of writing null. A member set to the empty text is still
  // written.
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) o.key(key).string(*v);
  };
  text("code", b.code);
  text("redirectUri", b.redirect_uri);
  text("codeVerifier", b.code_verifier);
  text("refreshToken", b.refresh_token);
  // The writer works directly on `body`, so the object has to be finished before the string is
  // returned.
  o.finish();
  return body;
}

Decoded<CreateOAuth2TokenOutput> read_create_o_auth2_token_response(const Headers& headers, std::string_view body) {
  jp::TokenStream tokens(body);
  auto first = tokens.next();
  // When the text has no token at all, the next check borrows the error of an untouched builder.
  // That works as long as the response body has a required member, because `error()` may be read
  // from a failed build alone.
  if (!first) return std::unexpected(std::move(first.error()));
  // An empty answer would hand on empty texts: it is no token.
  if (!*first) return std::unexpected(invalid(CreateOAuth2TokenResponseBodyBuilder().build().error()));
  if ((*first)->kind == Kind::value_null) {
    // A lone null and a null followed by more text get different errors. The test covers both a
    // further token and text that cannot be tokenized.
    if (auto rest = tokens.next(); !rest || *rest) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
    return std::unexpected(DeserializeError::custom("expected payload member value"));
  }
  if ((*first)->kind != Kind::start_object) return std::unexpected(DeserializeError::custom("expected start object or null"));
  // The opening brace is already consumed here, which is where `read_members` takes over.
  CreateOAuth2TokenResponseBodyBuilder builder;
  auto read = jp::read_members(tokens, [&](std::string_view name, jp::TokenStream& inner) -> Decoded<bool> {
    if (name == "accessToken") {
      auto a = read_access_token(inner);
      if (!a) return std::unexpected(std::move(a.error()));
      // A null access token is stored as absent; the check after the build then refuses the
      // answer.
      builder.set_access_token(std::move(*a));
      return true;
    }
    if (name == "expiresIn") {
      auto n = jp::read_integer(inner, 32);
      if (!n) return std::unexpected(std::move(n.error()));
      // `transform` keeps a null number absent and narrows a present one to the builder's 32-bit
      // type.
      builder.set_expires_in(n->transform([](int64_t v) { return static_cast<int32_t>(v); }));
      return true;
    }
    if (name == "tokenType") return text_member(inner, [&](auto v) { builder.set_token_type(std::move(v)); });
    if (name == "refreshToken") return text_member(inner, [&](auto v) { builder.set_refresh_token(std::move(v)); });
    if (name == "idToken") return text_member(inner, [&](auto v) { builder.set_id_token(std::move(v)); });
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Runs once the object has been read to its end and before anything is built, so an answer that
  // ends badly is refused even if its members were fine.
  if (auto closed = jp::detail::close_body(tokens); !closed) return std::unexpected(std::move(closed.error()));
  auto built = builder.build();
  if (!built) return std::unexpected(invalid(std::move(built.error())));
  // The builder leaves the access token optional; the caller cannot do without it.
  if (!built->access_token)
    return std::unexpected(invalid(ovx_fernix_types::BuildError::missing_required("access_token", "CreateOAuth2TokenResponseBody")));
  CreateOAuth2TokenOutputBuilder out;
  out.token_output(std::move(*built));
  // The id comes from the headers, not the body, and is optional: an answer without one still
  // succeeds. It is copied because the headers are borrowed.
  if (auto rid = ovx_types::request_id::extract_request_id(headers)) out.request_id(std::string(*rid));
  return out.build();
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  // Filled by position, so the order of these values must follow the declaration of
  // `OperationInfo`.
  static const ovx_sdk_core::client::operation::OperationInfo i{"CreateOAuth2Token",
                                                                "Lodare.CreateOAuth2Token",
                                                                "ovx_sdk_lodare::operation::create_o_auth2_token",
                                                                "CreateOAuth2TokenEndpointParamsInterceptor",
                                                                "CreateOAuth2TokenInput",
                                                                true,
                                                                false,
                                                                {"RequestTimeout", "RequestTimeoutException"}};
  return i;
}

// Joins the descriptor, the operation's data and the two converters. The output and error types
// given to `Deserializer` must be the ones that `send` names. `info()` and `service()` build their
// objects on first use, so the order of static initialisation does not matter.
ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = jp::JsonResponseDeserializer<CreateOAuth2TokenOutput, CreateOAuth2TokenError, &read_create_o_auth2_token_response>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin = ovx_sdk_core::client::SharedRuntimePlugin::make(
      ovx_sdk_core::client::operation::OperationRuntimePlugin<CreateOAuth2TokenInput, CreateOAuth2TokenError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(CreateOAuth2TokenRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("CreateOAuth2TokenResponseDeserializer", info().log_target))));
  return plugin;
}

// The erased type must stay `CreateOAuth2TokenInput`, as the serializer casts back to exactly
// that. An override that was not set is passed on as an empty optional.
ovx::runtime::Task<SendResult> CreateOAuth2TokenFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<CreateOAuth2TokenOutput, CreateOAuth2TokenError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::move(m_input)), runtime_plugin(), std::move(m_override));
}

}  // namespace ovx_sdk_lodare::operation::create_o_auth2_token
