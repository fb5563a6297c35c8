#include "platform/http/error.hpp"

#include <fmt/format.h>

namespace ovx::http {

std::string_view display_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::user: return "invalid request";
    case ErrorKind::dns: return "name resolution failed";
    case ErrorKind::connect: return "connection failed";
    case ErrorKind::timeout: return "timed out";
    case ErrorKind::io: return "connection error";
    case ErrorKind::incomplete: return "incomplete message";
    case ErrorKind::protocol: return "protocol error";
  }
  return "unknown error";
}

std::string_view display_text(TunnelError e) {
  switch (e) {
    case TunnelError::underlying_connection: return "failed to create underlying connection";
    case TunnelError::io: return "io error establishing tunnel";
    case TunnelError::missing_host: return "missing destination host";
    case TunnelError::auth_required: return "proxy authorization required";
    case TunnelError::headers_too_long: return "proxy response headers too long";
    case TunnelError::unexpected_eof: return "unexpected end of file";
    case TunnelError::unsuccessful: return "unsuccessful";
  }
  return "unknown";
}

std::string Error::display() const {
  if (plain) return detail;
  if (detail.empty()) return std::string(display_text(kind));
  return fmt::format("{}: {}", display_text(kind), detail);
}

Error make_error(ErrorKind kind, std::string detail, std::error_code os) {
  Error e;
  e.kind = kind;
  e.detail = std::move(detail);
  e.os_error = os;
  return e;
}

Error plain_error(ErrorKind kind, std::string text) {
  Error e = make_error(kind, std::move(text));
  e.plain = true;
  return e;
}

Error timeout_error(TimeoutPhase phase, base::Duration limit) {
  Error e;
  e.kind = ErrorKind::timeout;
  e.detail = fmt::format("{} timeout occurred after {} ms", phase == TimeoutPhase::connect ? "connect" : "read",
                         limit.total_millis());
  e.timeout = TimeoutInfo{phase, limit};
  return e;
}

Error tunnel_error(TunnelError t, std::error_code os) {
  Error e;
  e.kind = ErrorKind::connect;
  e.detail = fmt::format("tunnel error: {}", display_text(t));
  e.tunnel = t;
  e.os_error = os;
  return e;
}

}  // namespace ovx::http
