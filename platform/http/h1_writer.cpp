/*
 * Builds the bytes of an HTTP/1.1 request head, the chunks of a chunked body and a proxy CONNECT
 * request, all as text in a string. A head takes two steps: a check that can refuse it and notes
 * what the caller's fields leave out, then an append that cannot fail and relies on those notes.
 * Both steps must therefore see the same, unchanged head. A caller may supply Host and the framing
 * fields itself; whatever it omits is added after the check.
 */
#include "platform/http/h1_writer.hpp"

#include <fmt/format.h>

#include <charconv>

namespace ovx::http::h1 {

namespace {

std::unexpected<Error> refuse(std::string detail) {
  return std::unexpected(make_error(ErrorKind::user, std::move(detail)));
}

// Compared case-sensitively, as HTTP methods are: "post" does not match.
bool method_may_carry_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The value a Content-Length of the caller's must have: the body's length, 0 without a body.
std::string_view length_text(const RequestHead& head, std::span<char, 20> digits) {
  // The result points into `digits`, so that buffer must outlive it. Twenty characters hold the
  // largest uint64_t, 18446744073709551615.
  uint64_t length = head.framing == BodyFraming::content_length ? head.content_length : 0;
  return {digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), length).ptr};
}

}  // namespace

// `uri` and `headers` are dereferenced unchecked, so both must be set.
std::expected<CheckedHead, Error> check_request_head(const RequestHead& head) {
  if (!is_token(head.method)) return refuse("request method is not a token");
  const Headers& fields = *head.headers;
  char digits[20];
  std::string_view want_length = length_text(head, digits);

  // Room for the request line, Host and the fields, with some for a framing field.
  CheckedHead checked;
  // Only used to reserve, so a wrong sum costs a reallocation or some spare room, not correctness.
  checked.size = head.method.size() + head.uri->path_and_query.size() + head.uri->host.size() + 64;
  if (head.form == TargetForm::absolute) checked.size += head.uri->scheme.size() + head.uri->host.size() + 9;

  // One look at each field: its syntax, its size, and what the framing checks below need.
  size_t lengths = 0;
  // Starts true and can only turn false, so a head without the field passes, and one bad value
  // among several is enough to refuse.
  bool lengths_match = true;
  size_t codings = 0;
  bool codings_chunked = true;
  for (const Header& h : fields) {
    if (!is_token(h.name)) return refuse(fmt::format("header name \"{}\" is not a token", h.name));
    if (!is_field_value(h.value)) return refuse(fmt::format("value of header \"{}\" holds CR, LF or NUL", h.name));
    checked.size += h.name.size() + h.value.size() + 4;
    if (iequals(h.name, "content-length")) {
      ++lengths;
      // Compared as text, not as a number: for a body of 7 bytes "7" matches, while "07" and "7,
      // 7" do not.
      lengths_match = lengths_match && h.value == want_length;
    } else if (iequals(h.name, "transfer-encoding")) {
      ++codings;
      codings_chunked = codings_chunked && iequals(h.value, "chunked");
    } else if (!checked.has_host && iequals(h.name, "host")) {
      checked.has_host = true;
    }
  }

  // A framing field of the caller's must say what the body does; two different framings in one
  // message are how requests get smuggled past a proxy.
  switch (head.framing) {
    case BodyFraming::none:
      if (codings > 0) return refuse("Transfer-Encoding on a request without a body");
      if (!lengths_match) return refuse("Content-Length on a request without a body");
      // A POST without a body gets "Content-Length: 0", a GET gets nothing. A caller's own
      // "Content-Length: 0" passes on either.
      checked.add_length = lengths == 0 && method_may_carry_body(head.method);
      break;
    case BodyFraming::content_length:
      if (codings > 0) return refuse("Transfer-Encoding on a request with a fixed-length body");
      if (!lengths_match) return refuse("Content-Length differs from the body's length");
      checked.add_length = lengths == 0;
      break;
    case BodyFraming::chunked:
      if (lengths > 0) return refuse("Content-Length on a chunked request");
      if (!codings_chunked) return refuse("Transfer-Encoding other than chunked");
      // Two fields that both say "chunked" pass the value test above, so the count is tested too.
      if (codings > 1) return refuse("Transfer-Encoding repeated");
      checked.add_chunked = codings == 0;
      break;
  }
  return checked;
}

void append_request_head(std::string& out, const RequestHead& head, const CheckedHead& checked) {
  out.reserve(out.size() + checked.size);
  out += head.method;
  out += ' ';
  if (head.form == TargetForm::absolute) {
    out += head.uri->to_string();
  } else {
    out += head.uri->path_and_query;
  }
  out += " HTTP/1.1\r\n";
  // The caller's own Host field goes out with the other fields below; otherwise `authority` takes
  // precedence over the URI.
  if (!checked.has_host) {
    out += "Host: ";
    if (head.authority.empty()) {
      head.uri->append_authority(out);
    } else {
      out += head.authority;
    }
    out += "\r\n";
  }
  for (const Header& h : *head.headers) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (checked.add_length) {
    char digits[20];
    out += "Content-Length: ";
    out += length_text(head, digits);
    out += "\r\n";
  }
  if (checked.add_chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
}

// On a refusal `out` is left untouched, since nothing is appended before the check passes.
std::expected<void, Error> write_request_head(std::string& out, const RequestHead& head) {
  auto checked = check_request_head(head);
  if (!checked) return std::unexpected(std::move(checked.error()));
  append_request_head(out, head, *checked);
  return {};
}

void append_chunk(std::string& out, std::span<const uint8_t> data) {
  // A chunk of size 0 would end the body early, so empty data writes nothing.
  if (data.empty()) return;
  // The size is in hex: 26 bytes are announced as "1a".
  out += fmt::format("{:x}\r\n", data.size());
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  out += "\r\n";
}

// The zero-size chunk, then the empty line that closes a trailer section without fields.
void append_last_chunk(std::string& out) { out += "0\r\n\r\n"; }

std::expected<std::string, Error> connect_request(std::string_view host, uint16_t port,
                                                  std::optional<std::string_view> proxy_authorization) {
  // The credentials come from configuration; a line break in them would add fields of its own.
  if (proxy_authorization && !is_field_value(*proxy_authorization)) {
    return refuse("value of header \"Proxy-Authorization\" holds CR, LF or NUL");
  }
  // The port is written even when it is a scheme's default, and target and Host are the same text.
  std::string out = fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n", host, port);
  if (proxy_authorization) out += fmt::format("Proxy-Authorization: {}\r\n", *proxy_authorization);
  out += "\r\n";
  return out;
}

}  // namespace ovx::http::h1
