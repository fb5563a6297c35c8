// Errors of the TLS client and the certificate verifier.
//
// Every failure of a connection is one `Error`: what went wrong (`code`), the alert that goes on the
// wire for it (or that the peer sent), a short detail text for logs and diagnostics and, for a
// certificate that did not verify, the kind of that failure so the network diagnostics can tell an
// untrusted issuer from an expired leaf. Values only; no exception leaves this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovx::tls {

// RFC 8446 section 6 and RFC 5246 section 7.2.
enum class AlertDescription : uint8_t {
  close_notify = 0,
  unexpected_message = 10,
  bad_record_mac = 20,
  record_overflow = 22,
  handshake_failure = 40,
  bad_certificate = 42,
  unsupported_certificate = 43,
  certificate_revoked = 44,
  certificate_expired = 45,
  certificate_unknown = 46,
  illegal_parameter = 47,
  unknown_ca = 48,
  access_denied = 49,
  decode_error = 50,
  decrypt_error = 51,
  protocol_version = 70,
  insufficient_security = 71,
  internal_error = 80,
  inappropriate_fallback = 86,
  user_canceled = 90,
  no_renegotiation = 100,
  missing_extension = 109,
  unsupported_extension = 110,
  unrecognized_name = 112,
  bad_certificate_status_response = 113,
  unknown_psk_identity = 115,
  certificate_required = 116,
  no_application_protocol = 120,
};

// "close_notify", "bad_record_mac", ...; "alert(N)" for a value outside the list.
std::string alert_name(uint8_t description);

// Why a presented certificate chain was refused.
enum class CertErrorKind {
  untrusted_issuer,  // no path to a trusted root (unknown or self-signed issuer, broken chain, depth)
  expired,           // a certificate of the path is past its notAfter
  not_yet_valid,     // a certificate of the path is before its notBefore
  name_mismatch,     // the leaf is not valid for the server name
  bad_signature,     // a signature of the path does not verify
  unsupported,       // a signature algorithm or key this build cannot check (SHA-1 included)
  not_permitted,     // a constraint forbids the use: CA flag, key usage, EKU, name constraints,
                     // an unknown critical extension
  malformed,         // the DER of a certificate does not parse
  weak_key,          // a certificate of the path has a key below the web-PKI minimum (RSA under 2048 bits)
};

// "untrusted issuer", "expired", "not yet valid", "name mismatch", "bad signature",
// "unsupported", "not permitted", "malformed", "weak key".
std::string_view display_text(CertErrorKind kind);

struct CertError {
  CertErrorKind kind;
  std::string detail;
};

// The alert a client sends for a refused chain (RFC 8446 section 6.2).
AlertDescription alert_for(CertErrorKind kind);

enum class ErrorCode {
  protocol,       // the peer broke the protocol (malformed, unexpected or oversized input); `alert` is
                  // what we sent
  peer_alert,     // the peer ended the connection with the fatal alert `alert`
  certificate,    // the server's chain or its handshake signature did not verify; see `certificate`
  unsupported,    // the peer chose a group or signature scheme this build has no backend for
  closed,         // the connection was already closed (or failed) when asked to do more
  io,             // the transport failed (async driver only)
  end_of_stream,  // the transport closed during the handshake or without close_notify (async driver)
  timeout,        // the caller's time limit passed (async driver only)
  internal,       // a local failure (random source, crypto call); `alert` is internal_error
};

struct Error {
  ErrorCode code = ErrorCode::internal;
  AlertDescription alert = AlertDescription::internal_error;
  std::string detail;
  std::optional<CertError> certificate;

  // "<code text>: <detail>", with the alert name for protocol and peer errors.
  std::string text() const;
};

Error protocol_error(AlertDescription alert, std::string detail);
Error decode_error(std::string detail);  // protocol_error(decode_error, ...)
Error internal_error(std::string detail);

}  // namespace ovx::tls
