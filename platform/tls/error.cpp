/*
 * Turns the module's error values into log text and chooses the alert that answers a refused
 * certificate. The small factory functions at the end build an Error with a matching code and
 * alert; Error::text later renders it, taking alert names from alert_name and certificate wording
 * from display_text. Nothing here keeps state, so the calls need no order. The switches have no
 * default branch: a value that matches no case drops to the return after the switch.
 */
#include "platform/tls/error.hpp"

#include <fmt/format.h>

namespace ovx::tls {

// Takes the raw byte, not the enum, so that a value received from a peer can be named even when
// the enum lacks it.
std::string alert_name(uint8_t description) {
  // The cast is well defined for every byte, because the enum's underlying type is fixed as
  // uint8_t.
  switch (static_cast<AlertDescription>(description)) {
    case AlertDescription::close_notify:
      return "close_notify";
    case AlertDescription::unexpected_message:
      return "unexpected_message";
    case AlertDescription::bad_record_mac:
      return "bad_record_mac";
    case AlertDescription::record_overflow:
      return "record_overflow";
    case AlertDescription::handshake_failure:
      return "handshake_failure";
    case AlertDescription::bad_certificate:
      return "bad_certificate";
    case AlertDescription::unsupported_certificate:
      return "unsupported_certificate";
    case AlertDescription::certificate_revoked:
      return "certificate_revoked";
    case AlertDescription::certificate_expired:
      return "certificate_expired";
    case AlertDescription::certificate_unknown:
      return "certificate_unknown";
    case AlertDescription::illegal_parameter:
      return "illegal_parameter";
    case AlertDescription::unknown_ca:
      return "unknown_ca";
    case AlertDescription::access_denied:
      return "access_denied";
    case AlertDescription::decode_error:
      return "decode_error";
    case AlertDescription::decrypt_error:
      return "decrypt_error";
    case AlertDescription::protocol_version:
      return "protocol_version";
    case AlertDescription::insufficient_security:
      return "insufficient_security";
    case AlertDescription::internal_error:
      return "internal_error";
    case AlertDescription::inappropriate_fallback:
      return "inappropriate_fallback";
    case AlertDescription::user_canceled:
      return "user_canceled";
    case AlertDescription::no_renegotiation:
      return "no_renegotiation";
    case AlertDescription::missing_extension:
      return "missing_extension";
    case AlertDescription::unsupported_extension:
      return "unsupported_extension";
    case AlertDescription::unrecognized_name:
      return "unrecognized_name";
    case AlertDescription::bad_certificate_status_response:
      return "bad_certificate_status_response";
    case AlertDescription::unknown_psk_identity:
      return "unknown_psk_identity";
    case AlertDescription::certificate_required:
      return "certificate_required";
    case AlertDescription::no_application_protocol:
      return "no_application_protocol";
  }
  // Reached for unlisted values: 1 gives "alert(1)".
  return fmt::format("alert({})", description);
}

// The views refer to string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view display_text(CertErrorKind kind) {
  switch (kind) {
    case CertErrorKind::untrusted_issuer:
      return "untrusted issuer";
    case CertErrorKind::expired:
      return "expired";
    case CertErrorKind::not_yet_valid:
      return "not yet valid";
    case CertErrorKind::name_mismatch:
      return "name mismatch";
    case CertErrorKind::bad_signature:
      return "bad signature";
    case CertErrorKind::unsupported:
      return "unsupported";
    case CertErrorKind::not_permitted:
      return "not permitted";
    case CertErrorKind::malformed:
      return "malformed";
    case CertErrorKind::weak_key:
      return "weak key";
  }
  return "unknown";
}

// Several kinds share one alert, so the mapping can't be reversed: the precise reason survives
// only in the local CertError, not in what the peer is told.
AlertDescription alert_for(CertErrorKind kind) {
  switch (kind) {
    case CertErrorKind::untrusted_issuer:
      return AlertDescription::unknown_ca;
    case CertErrorKind::expired:
    // TLS has no separate alert for a certificate whose validity has not begun, so both ends of
    // the validity period report certificate_expired.
    case CertErrorKind::not_yet_valid:
      return AlertDescription::certificate_expired;
    case CertErrorKind::name_mismatch:
      return AlertDescription::certificate_unknown;
    case CertErrorKind::bad_signature:
      return AlertDescription::decrypt_error;
    case CertErrorKind::unsupported:
      return AlertDescription::unsupported_certificate;
    case CertErrorKind::not_permitted:
      return AlertDescription::bad_certificate;
    case CertErrorKind::malformed:
    case CertErrorKind::weak_key:
      return AlertDescription::bad_certificate;
  }
  return AlertDescription::bad_certificate;
}

// The code decides which fields are shown. With code protocol, alert decode_error and detail
// "short list", the result is "protocol error (decode_error): short list".
std::string Error::text() const {
  switch (code) {
    case ErrorCode::protocol:
      return fmt::format("protocol error ({}): {}", alert_name(uint8_t(alert)), detail);
    // Here `alert` is the one received, and its name is the whole message; `detail` is not
    // printed.
    case ErrorCode::peer_alert:
      return fmt::format("peer sent alert {}", alert_name(uint8_t(alert)));
    case ErrorCode::certificate:
      // When the CertError is present, its own detail is printed and the outer `detail` is left
      // out. Without one, the outer text is all there is to show.
      if (certificate)
        return fmt::format("invalid certificate: {}: {}", display_text(certificate->kind), certificate->detail);
      return fmt::format("invalid certificate: {}", detail);
    case ErrorCode::unsupported:
      return fmt::format("unsupported: {}", detail);
    case ErrorCode::closed:
      return fmt::format("connection closed: {}", detail);
    case ErrorCode::io:
      return fmt::format("io error: {}", detail);
    case ErrorCode::end_of_stream:
      return fmt::format("unexpected end of stream: {}", detail);
    case ErrorCode::timeout:
      return fmt::format("timed out: {}", detail);
    case ErrorCode::internal:
      return fmt::format("internal error: {}", detail);
  }
  return detail;
}

// The initializer is positional and follows the member order of Error: code, alert, detail,
// certificate. Reordering those members means changing this function and internal_error together.
Error protocol_error(AlertDescription alert, std::string detail) {
  return Error{ErrorCode::protocol, alert, std::move(detail), std::nullopt};
}
Error decode_error(std::string detail) { return protocol_error(AlertDescription::decode_error, std::move(detail)); }
// Uses the code internal, not protocol, so text() blames a local failure and omits the alert name,
// while the alert field still holds internal_error.
Error internal_error(std::string detail) {
  return Error{ErrorCode::internal, AlertDescription::internal_error, std::move(detail), std::nullopt};
}

}  // namespace ovx::tls
