// The console sign-in client's operation error: the four modelled shapes of CreateOAuth2Token,
// each with its OAuth error code ("error") and message ("message"), and `TokenErrorCode`.
#pragma once

#include <array>

#include "sdk/ovx_sdk_core/client/errors.hpp"
#include "sdk/ovx_sdk_core/client/json_protocol.hpp"

namespace ovx_sdk_lodare::error {

using ovx_sdk_core::client::errors::Exception;
using ovx_sdk_core::client::errors::OperationError;
using ovx_sdk_core::client::json_protocol::Decoded;

// The OAuth error code of an error body; any other text is kept as `Unknown`.
struct TokenErrorCode {
  // Each pair is the name shown in diagnostics, then the text sent by the service. The second text
  // is what `parse` compares, and its case matters: the last entry is in lower case.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> known = {{{"AuthcodeExpired", "AUTHCODE_EXPIRED"},
                                                                                        {"Conflict", "CONFLICT"},
                                                                                        {"InsufficientPermissions", "INSUFFICIENT_PERMISSIONS"},
                                                                                        {"InvalidRequest", "INVALID_REQUEST"},
                                                                                        {"ResourceNotFound", "RESOURCE_NOT_FOUND"},
                                                                                        {"ServiceQuotaExceeded", "SERVICE_QUOTA_EXCEEDED"},
                                                                                        {"TokenExpired", "TOKEN_EXPIRED"},
                                                                                        {"UserCredentialsChanged", "USER_CREDENTIALS_CHANGED"},
                                                                                        {"ServerError", "server_error"}}};
  // Set for a known code, in which case `unknown` is empty; unset when `unknown` holds the text.
  // `parse` keeps the two in step.
  std::optional<size_t> index;  // into `known`
  std::string unknown;
  // Compares the whole text exactly. "TOKEN_EXPIRED" gives index 6, while "token_expired" matches
  // nothing and is kept as unknown, so a new code from the service does not make the answer
  // unreadable.
  static TokenErrorCode parse(std::string_view text) {
    for (size_t i = 0; i < known.size(); ++i)
      if (known[i].second == text) return {i, {}};
    return {std::nullopt, std::string(text)};
  }
  // Gives back the text that `parse` was given, for known and unknown codes alike. For an unknown
  // code the view points into this object and must not outlive it.
  [[nodiscard]] std::string_view as_str() const { return index ? known[*index].second : std::string_view(unknown); }
  // Compares both members, so two unknown codes are equal when their texts are.
  bool operator==(const TokenErrorCode&) const = default;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    // Diagnostics show the first text of the pair, such as TokenExpired, not the service's
    // spelling.
    if (index) return w.write(known[*index].first);
    return w.tuple("Unknown")
        .value_with([&](ovx_fernix_types::DiagnosticWriter& v) { return v.tuple("UnknownVariantValue").value(unknown).finish(); })
        .finish();
  }
};

struct ShapeFields {
  // Always set once read: an answer without one holds `Unknown` "no value was set".
  TokenErrorCode error = TokenErrorCode::parse("no value was set");
  void write_fields(ovx_fernix_types::RecordBuilder& r) const { r.field("error", error); }
};

// "error" and "message" of an error body, every other member skipped; a missing message is the
// empty text (never the envelope's message).
template <class Self>
struct Shape {
  using Fields = ShapeFields;
  // Collects both texts in locals and touches `record` after the whole body has been read, so a
  // body that fails halfway leaves the record as it was.
  static Decoded<void> read_members(std::string_view body, Exception<Self>& record) {
    namespace jp = ovx_sdk_core::client::json_protocol;
    std::optional<std::string> error, message;
    auto read = jp::read_object_body(body, [&](std::string_view name, jp::TokenStream& tokens) -> Decoded<bool> {
      // Picks the local to fill. A repeated member overwrites the earlier value, so the last one
      // counts.
      std::optional<std::string>* slot = name == "error" ? &error : name == "message" ? &message : nullptr;
      // False tells the reader that the value was not consumed and is to be skipped; true below
      // says that it was.
      if (slot == nullptr) return false;
      auto text = jp::read_text(tokens);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
      return true;
    });
    if (!read) return read;
    // Without an "error" member the default set in `ShapeFields` stays.
    if (error) record.fields.error = TokenErrorCode::parse(*error);
    record.message = message.value_or(std::string());
    return {};
  }
};

// Defines one error shape. The type passes itself to `Shape`, so `read_members` takes the matching
// `Exception` record. `#Tag` turns the type's name into its texts, so renaming a shape also
// changes its `code`.
#define OVX_LODARE_SHAPE(Tag)                              \
  struct Tag : Shape<Tag> {                                \
    static constexpr std::string_view name = #Tag;         \
    static constexpr std::string_view display_text = #Tag; \
    static constexpr std::string_view code = #Tag;         \
  };
// These four must also be listed in `CreateOAuth2TokenError` below to be part of the operation's
// error.
OVX_LODARE_SHAPE(AccessDeniedException)
OVX_LODARE_SHAPE(InternalServerException)
OVX_LODARE_SHAPE(TooManyRequestsError)
OVX_LODARE_SHAPE(ValidationException)
#undef OVX_LODARE_SHAPE

struct CreateOAuth2TokenErrorName {
  static constexpr std::string_view type_path = "ovx_sdk_lodare::operation::create_o_auth2_token::CreateOAuth2TokenError";
};
using CreateOAuth2TokenError =
    OperationError<CreateOAuth2TokenErrorName, AccessDeniedException, InternalServerException, TooManyRequestsError, ValidationException>;

}  // namespace ovx_sdk_lodare::error
