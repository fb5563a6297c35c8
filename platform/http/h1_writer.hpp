// HTTP/1.1 request serialisation (RFC 9112), bytes out only: the caller owns the connection.
//
// The head carries the request target in origin form ("/path?query") on a direct connection, or in
// absolute form ("http://host/path") on a connection to a forwarding proxy. The writer adds Host
// and the framing field that matches the body; a caller's own Host, Content-Length or
// Transfer-Encoding field must agree with that framing. Every name and value is checked so that no
// field can end its line early or frame the message differently from its body.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/uri.hpp"

namespace ovx::http::h1 {

enum class TargetForm { origin, absolute };

// How the body follows the head.
enum class BodyFraming {
  none,            // no body
  content_length,  // exactly `content_length` bytes
  chunked,         // chunks written with append_chunk, ended by append_last_chunk
};

struct RequestHead {
  std::string_view method;
  const Uri* uri = nullptr;
  const Headers* headers = nullptr;
  TargetForm form = TargetForm::origin;
  BodyFraming framing = BodyFraming::none;
  uint64_t content_length = 0;
  // The Host value the writer adds when the fields hold none; empty: the URI's authority. For a
  // caller that already has the authority's text.
  std::string_view authority = {};
};

// What checking a head found out, for writing it.
struct CheckedHead {
  bool add_length = false;   // the writer adds the Content-Length field
  bool add_chunked = false;  // the writer adds Transfer-Encoding: chunked
  bool has_host = false;     // the caller's fields hold Host
  size_t size = 0;           // about the head's size, for one allocation
};

// Appends the request line, the fields and the empty line to `out`. On error (kind user) `out` is
// unchanged: a method that is not a token, a bad field name or value, or a framing field that
// contradicts the body.
[[nodiscard]] std::expected<void, Error> write_request_head(std::string& out, const RequestHead& head);
// The same in two steps, for a caller that checks a request before it has a connection and
// writes it later into a buffer of the connection's: the checks (errors as above), then the
// writing of a head that passed them, unchanged since.
[[nodiscard]] std::expected<CheckedHead, Error> check_request_head(const RequestHead& head);
void append_request_head(std::string& out, const RequestHead& head, const CheckedHead& checked);

// One chunk of a chunked body; an empty `data` writes nothing (a zero-size chunk would end the body).
void append_chunk(std::string& out, std::span<const uint8_t> data);
// The last chunk and an empty trailer section.
void append_last_chunk(std::string& out);

// The CONNECT request that opens a tunnel to host:port through a proxy: the request line, Host,
// and Proxy-Authorization when credentials are given, nothing else. `host` is written as given,
// so an IPv6 literal keeps its brackets. The port is always written. Errors: user, when the
// credentials hold CR, LF or NUL.
[[nodiscard]] std::expected<std::string, Error> connect_request(std::string_view host, uint16_t port,
                                                                std::optional<std::string_view> proxy_authorization);

}  // namespace ovx::http::h1
