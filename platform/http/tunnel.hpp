// The proxy's side of opening a CONNECT tunnel, bytes in and a decision out: reads the answer head
// into a fixed buffer and tells whether the tunnel is open. The request itself comes from
// h1::connect_request. No I/O; one reader per tunnel attempt.
//
// Only the status decides: 200 opens the tunnel, 407 asks for proxy credentials, anything else
// (also a head the parser refuses, or one with more than 100 fields) is unsuccessful. Bytes the
// proxy sends after the head are dropped: nothing may reach the TLS handshake that the
// destination did not send through the tunnel.
#pragma once

#include <array>
#include <span>

#include "platform/http/error.hpp"

namespace ovx::http {

class TunnelResponseReader {
 public:
  static constexpr size_t buffer_size = 8192;
  static constexpr size_t max_fields = 100;

  enum class Result { need_more, open, failed };

  // Where the next read goes: the space left after the bytes already received.
  std::span<char> space() { return std::span<char>(m_buffer).subspan(m_used); }
  // Call after each read with the number of bytes it placed into space(); 0 means the proxy
  // closed the connection.
  Result received(size_t n);
  // Set when received() returned failed.
  TunnelError error() const { return m_error; }

 private:
  std::array<char, buffer_size> m_buffer{};
  size_t m_used = 0;
  size_t m_judged = 0;  // the end of the complete lines of an unfinished head already judged
  TunnelError m_error = TunnelError::unsuccessful;
};

}  // namespace ovx::http
