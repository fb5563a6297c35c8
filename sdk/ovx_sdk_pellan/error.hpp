// The portal client's operation error: the four modelled shapes of GetRoleCredentials, each with
// the "message" member of its body.
#pragma once

#include "sdk/ovx_sdk_core/client/errors.hpp"
#include "sdk/ovx_sdk_core/client/json_protocol.hpp"

namespace ovx_sdk_pellan::error {

using ovx_sdk_core::client::errors::Exception;
using ovx_sdk_core::client::errors::OperationError;
using ovx_sdk_core::client::json_protocol::Decoded;

// A shape's body: its "message" (lower case); every other member skipped.
template <class Self>
struct Shape {
  static Decoded<void> read_members(std::string_view body, Exception<Self>& record) {
    return ovx_sdk_core::client::json_protocol::read_object_body(body, [&](std::string_view name, ovx_sdk_core::json::TokenStream& tokens) -> Decoded<bool> {
      if (name != "message") return false;
      auto text = ovx_sdk_core::client::json_protocol::read_text(tokens);
      if (!text) return std::unexpected(std::move(text.error()));
      record.message = std::move(*text);
      return true;
    });
  }
};

#define OVX_PELLAN_SHAPE(Tag)                              \
  struct Tag : Shape<Tag> {                                \
    static constexpr std::string_view name = #Tag;         \
    static constexpr std::string_view display_text = #Tag; \
    static constexpr std::string_view code = #Tag;         \
  };
OVX_PELLAN_SHAPE(InvalidRequestException)
OVX_PELLAN_SHAPE(ResourceNotFoundException)
OVX_PELLAN_SHAPE(TooManyRequestsException)
OVX_PELLAN_SHAPE(UnauthorizedException)
#undef OVX_PELLAN_SHAPE

struct GetRoleCredentialsErrorName {
  static constexpr std::string_view type_path = "ovx_sdk_pellan::operation::get_role_credentials::GetRoleCredentialsError";
};
using GetRoleCredentialsError =
    OperationError<GetRoleCredentialsErrorName, InvalidRequestException, ResourceNotFoundException, TooManyRequestsException, UnauthorizedException>;

}  // namespace ovx_sdk_pellan::error
