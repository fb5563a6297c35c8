// The OIDC client's operation error: the eleven modelled shapes of CreateToken (each with its
// "error", "error_description" and "Message" members, two with a "reason"), the two reason
// enumerations and the reader that fills a shape from an error body.
#pragma once

#include <array>

#include "sdk/ovx_sdk_core/client/errors.hpp"
#include "sdk/ovx_sdk_core/client/json_protocol.hpp"

namespace ovx_sdk_pellanoidc::error {

using ovx_sdk_core::client::errors::Exception;
using ovx_sdk_core::client::errors::OperationError;
using ovx_sdk_core::client::errors::Unhandled;
using ovx_sdk_core::client::json_protocol::Decoded;

// One known reason: its variant name and its wire text.
struct ReasonName {
  // Shown in diagnostics only; `as_str` gives the wire text instead.
  std::string_view variant;
  std::string_view wire;
};

// A reason of a closed list; any other text is kept as `Unknown`.
template <const auto& Known>
struct Reason {
  // While this is set, `unknown` stays empty; `parse` fills one or the other.
  std::optional<size_t> known;  // index into `Known`
  std::string unknown;          // the text when not known
  // Never fails: the match is exact and case-sensitive, and a text outside the list is kept whole.
  // Among the invalid-request reasons "XKV_InvalidStateException" gives index 2, while
  // "xkv_invalidstateexception" gives no index and is stored in `unknown`.
  static Reason parse(std::string_view text) {
    for (size_t i = 0; i < Known.size(); ++i)
      if (Known[i].wire == text) return Reason{i, {}};
    return Reason{std::nullopt, std::string(text)};
  }
  // For an unknown reason the view points into this object's own string, so it must not outlive
  // the `Reason`.
  [[nodiscard]] std::string_view as_str() const { return known ? Known[*known].wire : std::string_view(unknown); }
  bool operator==(const Reason&) const = default;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    if (known) return w.write(Known[*known].variant);
    return w.tuple("Unknown")
        .value_with([&](ovx_fernix_types::DiagnosticWriter& v) { return v.tuple("UnknownVariantValue").value(unknown).finish(); })
        .finish();
  }
};

// The arrays are template arguments by reference. `inline` makes each one a single entity in the
// whole program, so `Reason<...>` is the same type in every source file that includes this header.
inline constexpr std::array<ReasonName, 1> access_denied_reasons = {{{"XkvAccessDenied", "XKV_AccessDeniedException"}}};
inline constexpr std::array<ReasonName, 4> invalid_request_reasons = {{{"XkvDisabledKey", "XKV_DisabledException"},
                                                                       {"XkvInvalidKeyUsage", "XKV_InvalidKeyUsageException"},
                                                                       {"XkvInvalidState", "XKV_InvalidStateException"},
                                                                       {"XkvKeyNotFound", "XKV_NotFoundException"}}};
using AccessDeniedReason = Reason<access_denied_reasons>;
using InvalidRequestReason = Reason<invalid_request_reasons>;

// A shape's own members; `R` is its reason type, or void for the shapes without one.
template <class R>
struct ShapeFields {
  std::optional<std::string> error;
  // Empty when the body gave no reason; a text that is not in the list still sets it, as an
  // unknown reason.
  std::optional<R> reason;
  std::optional<std::string> error_description;
  // The message is not written here: `read_shape_body` takes it as a separate argument because it
  // belongs to the surrounding `Exception` record.
  void write_fields(ovx_fernix_types::RecordBuilder& r) const {
    r.field("error", error).field("reason", reason).field("error_description", error_description);
  }
};
// `std::optional<void>` is not a valid type, so the shapes without a reason need their own struct,
// and their diagnostics show no reason field.
template <>
struct ShapeFields<void> {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  void write_fields(ovx_fernix_types::RecordBuilder& r) const { r.field("error", error).field("error_description", error_description); }
};

// "error", "reason" (for the shapes that have one), "error_description" and "Message" of an
// error body; every other member skipped.
template <class R>
Decoded<void> read_shape_body(std::string_view body, ShapeFields<R>& fields, std::optional<std::string>& message) {
  using ovx_sdk_core::client::json_protocol::read_text;
  // The callback answers true once it has read the member's value and false to leave the value to
  // the reader, so it must not touch `tokens` before answering false. A read error is passed on
  // and the body counts as unreadable.
  return ovx_sdk_core::client::json_protocol::read_object_body(
      body, [&](std::string_view name, ovx_sdk_core::json::TokenStream& tokens) -> Decoded<bool> {
        std::optional<std::string>* slot = name == "error" ? &fields.error
                                         : name == "error_description" ? &fields.error_description
                                         : name == "Message" ? &message
                                                             : nullptr;
        // Must be `if constexpr`: `ShapeFields<void>` has no `reason`, so a plain `if` would not
        // compile. For those shapes a "reason" member finds no slot below and is skipped like any
        // unknown name.
        if constexpr (!std::is_void_v<R>) {
          if (name == "reason") {
            auto text = read_text(tokens);
            if (!text) return std::unexpected(std::move(text.error()));
            // Three results are kept apart: a read error has already returned, no text clears the
            // reason, and any text, known or not, becomes a reason.
            fields.reason = *text ? std::optional<R>(R::parse(**text)) : std::nullopt;
            return true;
          }
        }
        if (slot == nullptr) return false;
        auto text = read_text(tokens);
        if (!text) return std::unexpected(std::move(text.error()));
        *slot = std::move(*text);
        return true;
      });
}

// A shape holds no data of its own. The values live in `Exception<Self>`, which carries the
// `fields` and `message` filled here, and `Self` ties each shape to its own record type.
template <class Self, class R>
struct Shape {
  using Fields = ShapeFields<R>;
  static Decoded<void> read_members(std::string_view body, Exception<Self>& record) {
    return read_shape_body(body, record.fields, record.message);
  }
};

// The tag is turned into text three times, so renaming a shape also changes its code and its
// display text. The second argument picks the reason list, or void for none.
#define OVX_PELLANOIDC_SHAPE(Tag, R)                       \
  struct Tag : Shape<Tag, R> {                             \
    static constexpr std::string_view name = #Tag;         \
    static constexpr std::string_view display_text = #Tag; \
    static constexpr std::string_view code = #Tag;         \
  };
OVX_PELLANOIDC_SHAPE(AccessDeniedException, AccessDeniedReason)
OVX_PELLANOIDC_SHAPE(AuthorizationPendingException, void)
OVX_PELLANOIDC_SHAPE(ExpiredTokenException, void)
OVX_PELLANOIDC_SHAPE(InternalServerException, void)
OVX_PELLANOIDC_SHAPE(InvalidClientException, void)
OVX_PELLANOIDC_SHAPE(InvalidGrantException, void)
OVX_PELLANOIDC_SHAPE(InvalidRequestException, InvalidRequestReason)
OVX_PELLANOIDC_SHAPE(InvalidScopeException, void)
OVX_PELLANOIDC_SHAPE(SlowDownException, void)
OVX_PELLANOIDC_SHAPE(UnauthorizedClientException, void)
OVX_PELLANOIDC_SHAPE(UnsupportedGrantTypeException, void)
#undef OVX_PELLANOIDC_SHAPE

struct CreateTokenErrorName {
  // Spelled by hand: the alias below is declared in the `error` namespace, but this path names
  // `operation::create_token`, which brings it in with a using-declaration.
  static constexpr std::string_view type_path = "ovx_sdk_pellanoidc::operation::create_token::CreateTokenError";
};
using CreateTokenError =
    OperationError<CreateTokenErrorName, AccessDeniedException, AuthorizationPendingException, ExpiredTokenException, InternalServerException,
                   InvalidClientException, InvalidGrantException, InvalidRequestException, InvalidScopeException, SlowDownException,
                   UnauthorizedClientException, UnsupportedGrantTypeException>;

}  // namespace ovx_sdk_pellanoidc::error
