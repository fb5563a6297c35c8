#include "platform/http/tunnel.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/http/h1_parser.hpp"

namespace ovx::http {

namespace {

// The end of the head (just past its empty line) inside `bytes`, or 0 while it has not ended.
size_t head_end(std::string_view bytes) {
  size_t line_start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    size_t length = i + 1 - line_start;
    if (line_start > 0 && (length == 1 || (length == 2 && bytes[line_start] == '\r'))) return i + 1;
    line_start = i + 1;
  }
  return 0;
}

// Whether the head received so far, not yet ended, can no longer become one the parser takes: its
// complete lines are parsed as if the empty line followed them, and a first line still arriving
// must begin as a status line does. So a proxy that answers in another protocol, or with too many
// fields, is refused as soon as that shows rather than when it closes or the buffer fills.
// `judged`: how far complete lines were judged before; the lines are parsed again only when one
// more has come, so a head trickling in byte by byte is not parsed at every byte.
bool refused_so_far(std::string_view bytes, size_t& judged) {
  size_t last_line_end = bytes.rfind('\n');
  if (last_line_end == std::string_view::npos) {
    constexpr std::string_view status_start = "HTTP/1.";
    return bytes.substr(0, status_start.size()) != status_start.substr(0, std::min(bytes.size(), status_start.size()));
  }
  if (last_line_end + 1 == judged) return false;
  judged = last_line_end + 1;
  std::string lines(bytes.substr(0, last_line_end + 1));
  lines += "\r\n";
  h1::ResponseHead head;
  return h1::parse_head(lines, TunnelResponseReader::max_fields, head).has_value();
}

}  // namespace

TunnelResponseReader::Result TunnelResponseReader::received(size_t n) {
  if (n == 0) {
    m_error = TunnelError::unexpected_eof;
    return Result::failed;
  }
  m_used += n;
  std::string_view bytes(m_buffer.data(), m_used);
  size_t end = head_end(bytes);
  if (end == 0) {
    if (refused_so_far(bytes, m_judged)) {
      m_error = TunnelError::unsuccessful;
      return Result::failed;
    }
    if (m_used == buffer_size) {
      m_error = TunnelError::headers_too_long;
      return Result::failed;
    }
    return Result::need_more;
  }
  h1::ResponseHead head;
  if (h1::parse_head(bytes.substr(0, end), max_fields, head)) {
    m_error = TunnelError::unsuccessful;
    return Result::failed;
  }
  if (head.status == 200) return Result::open;
  m_error = head.status == 407 ? TunnelError::auth_required : TunnelError::unsuccessful;
  return Result::failed;
}

}  // namespace ovx::http
