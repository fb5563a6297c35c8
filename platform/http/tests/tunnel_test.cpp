/*
 * Feeds a proxy's answer to TunnelResponseReader and checks when it declares the tunnel open or
 * failed, and with which error. A helper plays the socket: it copies bytes into the space the
 * reader offers, reports how many came, and stops at the first verdict. The tests vary the size of
 * the reads, the content of the head, the point of the close and the fill of the buffer.
 */
#include "platform/http/tunnel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ovx::http {
namespace {

using Result = TunnelResponseReader::Result;

// Delivers `bytes` in reads of at most `step` bytes, the way a socket might, and ends with a
// close when `eof` is set.
Result deliver(TunnelResponseReader& reader, std::string_view bytes, size_t step, bool eof = false) {
  Result r = Result::need_more;
  while (!bytes.empty()) {
    std::span<char> space = reader.space();
    // A read is bounded by the reader's free space as well as by `step`. It must not come to zero,
    // since received(0) is how a close is reported.
    size_t n = std::min({step, bytes.size(), space.size()});
    std::memcpy(space.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    r = reader.received(n);
    // The verdict is final for this helper, so bytes after it are not delivered.
    if (r != Result::need_more) return r;
  }
  return eof ? reader.received(0) : r;
}

TEST(TunnelResponseReader, OpensOn200HoweverTheHeadArrives) {
  for (std::string_view head : {"HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n",
                                "HTTP/1.1 200 OK\r\nVia: proxy\r\n\r\nbytes after the head"}) {
    // Steps from one byte up to the whole text put a read boundary at every offset of the head,
    // including inside the blank line that ends it. Each step needs a fresh reader, as a reader
    // keeps what it has received.
    for (size_t step = 1; step <= head.size(); ++step) {
      TunnelResponseReader reader;
      SCOPED_TRACE(::testing::Message() << head << " step " << step);
      EXPECT_EQ(deliver(reader, head, step), Result::open);
    }
  }
}

TEST(TunnelResponseReader, ReportsWhyTheTunnelFailed) {
  struct Case {
    const char* name;
    std::string bytes;
    bool eof;
    TunnelError want;
  };
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 101; ++i) many += "X: y\r\n";
  // In the cases with a close, a head already known to be bad must give `unsuccessful`; only a
  // head that was fine so far gives `unexpected_eof`. The many fields take 623 bytes and so arrive
  // in one read of 1000, while the unending head is 9024 bytes long and runs out of buffer.
  const Case cases[] = {
      {"auth_required", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
       TunnelError::auth_required},
      {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", false, TunnelError::unsuccessful},
      {"bad_gateway", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", false, TunnelError::unsuccessful},
      {"malformed", "SMTP ready\r\n\r\n", false, TunnelError::unsuccessful},
      {"too_many_fields", many + "\r\n", false, TunnelError::unsuccessful},
      // Refused as soon as it shows, before the proxy closes or the buffer fills.
      {"other_protocol_then_close", "SMTP ready\r\n", true, TunnelError::unsuccessful},
      {"other_protocol_line_unfinished", "SMTP", true, TunnelError::unsuccessful},
      {"bad_field_then_close", "HTTP/1.1 200 OK\r\nno colon here\r\n", true, TunnelError::unsuccessful},
      {"too_many_fields_then_close", many, true, TunnelError::unsuccessful},
      {"closed_at_once", "", true, TunnelError::unexpected_eof},
      {"closed_mid_head", "HTTP/1.1 200 OK\r\n", true, TunnelError::unexpected_eof},
      {"head_never_ends", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'p'), false, TunnelError::headers_too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelResponseReader reader;
    // The error is read only once the result is known to be `failed`.
    ASSERT_EQ(deliver(reader, c.bytes, 1000, c.eof), Result::failed);
    EXPECT_EQ(reader.error(), c.want);
  }
}

TEST(TunnelResponseReader, AcceptsAHeadThatFillsTheBufferExactly) {
  std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  // The start takes 24 bytes and the ending 4, so the padding is buffer_size - 28. The last byte
  // both fills the buffer and completes the head, so the reader must look for the end before it
  // calls the head too long.
  std::string head = start + std::string(TunnelResponseReader::buffer_size - start.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(head.size(), TunnelResponseReader::buffer_size);
  TunnelResponseReader reader;
  EXPECT_EQ(deliver(reader, head, 4096), Result::open);
}

}  // namespace
}  // namespace ovx::http
