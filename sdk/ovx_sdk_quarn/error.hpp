// The security-token client's operation errors: the seven modelled exceptions and the three
// operation enumerations (`GetCallerIdentityError` has only `Unhandled`).
#pragma once

#include "sdk/ovx_sdk_core/client/errors.hpp"

namespace ovx_sdk_quarn::error {

using ovx_sdk_core::client::errors::Exception;
using ovx_sdk_core::client::errors::OperationError;
using ovx_sdk_core::client::errors::RetryErrorKind;
using ovx_sdk_core::client::errors::Unhandled;

#define OVX_QUARN_EXCEPTION(Tag, Display, Code)               \
  struct Tag {                                                \
    static constexpr std::string_view name = #Tag;            \
    static constexpr std::string_view display_text = Display; \
    static constexpr std::string_view code = Code;            \
  };
OVX_QUARN_EXCEPTION(ExpiredTokenException, "ExpiredTokenException", "ExpiredTokenException")
OVX_QUARN_EXCEPTION(IdpRejectedClaimException, "IdpRejectedClaimException [IDPRejectedClaimException]", "IDPRejectedClaim")
OVX_QUARN_EXCEPTION(InvalidIdentityTokenException, "InvalidIdentityTokenException", "InvalidIdentityToken")
OVX_QUARN_EXCEPTION(MalformedPolicyDocumentException, "MalformedPolicyDocumentException", "MalformedPolicyDocument")
OVX_QUARN_EXCEPTION(PackedPolicyTooLargeException, "PackedPolicyTooLargeException", "PackedPolicyTooLarge")
OVX_QUARN_EXCEPTION(RegionDisabledException, "RegionDisabledException", "RegionDisabledException")
#undef OVX_QUARN_EXCEPTION
// The one exception the service marks as retryable, as a server error.
struct IdpCommunicationErrorException {
  static constexpr std::string_view name = "IdpCommunicationErrorException";
  static constexpr std::string_view display_text = "IdpCommunicationErrorException [IDPCommunicationErrorException]";
  static constexpr std::string_view code = "IDPCommunicationError";
  static constexpr RetryErrorKind retry_kind = RetryErrorKind::server_error;
};

struct GetCallerIdentityErrorName {
  static constexpr std::string_view type_path = "ovx_sdk_quarn::operation::get_caller_identity::GetCallerIdentityError";
};
struct AssumeRoleErrorName {
  static constexpr std::string_view type_path = "ovx_sdk_quarn::operation::assume_role::AssumeRoleError";
};
struct AssumeRoleWithWebIdentityErrorName {
  static constexpr std::string_view type_path =
      "ovx_sdk_quarn::operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityError";
};

using GetCallerIdentityError = OperationError<GetCallerIdentityErrorName>;
using AssumeRoleError = OperationError<AssumeRoleErrorName, ExpiredTokenException, MalformedPolicyDocumentException,
                                       PackedPolicyTooLargeException, RegionDisabledException>;
using AssumeRoleWithWebIdentityError =
    OperationError<AssumeRoleWithWebIdentityErrorName, ExpiredTokenException, IdpCommunicationErrorException, IdpRejectedClaimException,
                   InvalidIdentityTokenException, MalformedPolicyDocumentException, PackedPolicyTooLargeException, RegionDisabledException>;

}  // namespace ovx_sdk_quarn::error
