#include "platform/http/h1_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/container/small_vector.hpp>

namespace ovx::http::h1 {

namespace {

// Chunk extensions carry nothing this client uses; bounding them keeps a hostile size line from
// growing without end.
constexpr size_t max_chunk_ext_bytes = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// How far the scan of a head or trailer section got: past its empty line (`end`), to an error, or
// to the end of the input before either (no error, `end` npos).
struct Scan {
  std::optional<ParseError> error;
  size_t end = std::string_view::npos;
};

// Field lines up to the empty line that ends the section, in one pass over the bytes: the name's
// token bytes up to the colon, the value up to its line's end. A line that starts with white
// space continues the previous one (obsolete folding); RFC 9112 section 5.2 lets a client refuse
// it, and accepting it invites disagreement with proxies: it fails as a name that does not start
// with a token byte. The fields are noted where they lie and added once the section has ended, so
// that the list is allocated once, to its size, and not at all for a section that has not come
// whole. `offset` is where `in` starts in the scanned input, for Scan::end.
Scan parse_fields(std::string_view in, size_t offset, size_t max_fields, Headers& out) {
  boost::container::small_vector<std::pair<std::string_view, std::string_view>, 16> found;
  const char* const start = in.data();
  const char* p = start;
  const char* const end = p + in.size();
  while (p != end) {
    const char* name = p;
    while (p != end && token_chars[static_cast<unsigned char>(*p)]) ++p;
    if (p == name) {
      // The empty line that ends the section, its CR optional.
      if (*p == '\r' && p + 1 == end) return {};  // its LF has not come yet
      const char* after = *p == '\n' ? p + 1 : *p == '\r' && p[1] == '\n' ? p + 2 : nullptr;
      if (!after) return {ParseError::bad_field};
      out.reserve(out.size() + found.size());
      for (auto [n, v] : found) out.add_parsed(n, v);
      return {std::nullopt, offset + static_cast<size_t>(after - start)};
    }
    if (p == end) return {};
    if (*p != ':') return {ParseError::bad_field};
    std::string_view field_name(name, static_cast<size_t>(p - name));
    ++p;
    while (p != end && is_ows(*p)) ++p;
    // RFC 9110 section 5.5: no CR, LF or NUL in a value, so only the line's end stops it; a CR
    // is allowed right before the LF alone.
    const char* value = p;
    while (p != end && *p != '\n' && *p != '\r' && *p != '\0') ++p;
    const char* value_end = p;
    if (p != end && *p == '\r') ++p;
    if (p == end) return {};
    if (*p != '\n') return {ParseError::bad_field};
    ++p;
    while (value_end != value && is_ows(value_end[-1])) --value_end;
    if (found.size() == max_fields) return {ParseError::too_many_fields};
    found.emplace_back(field_name, std::string_view(value, static_cast<size_t>(value_end - value)));
  }
  return {};
}

// What every response head starts with.
constexpr std::string_view http_prefix = "HTTP/";

// The status line and fields of a head at the front of `in`; see parse_head.
Scan parse_head_block(std::string_view in, size_t max_fields, ResponseHead& out) {
  out.status = 0;
  out.version_minor = 1;
  out.reason.clear();
  out.headers.clear();
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return {};
  std::string_view line = in.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // "HTTP/1.1 200 OK": version, space, three digits, then nothing or a space and the reason.
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !is_digit(line[7]) || line[8] != ' ') {
    return {ParseError::bad_status_line};
  }
  out.version_minor = line[7] - '0';
  if (!is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11])) return {ParseError::bad_status_line};
  if (line.size() > 12 && line[12] != ' ') return {ParseError::bad_status_line};
  int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status < 100) return {ParseError::bad_status_code};
  out.status = static_cast<uint16_t>(status);
  std::string_view reason = line.size() > 12 ? line.substr(13) : std::string_view();
  for (unsigned char c : reason) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return {ParseError::bad_status_line};
  }
  out.reason.assign(reason);
  return parse_fields(in.substr(nl + 1), nl + 1, max_fields, out.headers);
}

// Where the section at the front of `in` ends: after its first empty line (LF or CR LF), which
// collect_block would also stop at; npos while that line has not come. For a scan that failed,
// to tell a malformed section from one that is too large or not whole yet.
size_t block_end(std::string_view in) {
  size_t start = 0;
  for (;;) {
    size_t nl = in.find('\n', start);
    if (nl == std::string_view::npos) return nl;
    size_t length = nl + 1 - start;
    if (length == 1 || (length == 2 && in[start] == '\r')) return nl + 1;
    start = nl + 1;
  }
}

// Whether a field name the parser accepted (token bytes only) is `lower`, a name of lower-case
// letters and dashes, in any case. Among token bytes, setting bit 0x20 folds exactly the
// upper-case letters onto those: no other token byte lands on a letter or on '-'. Compared a word
// at a time, the last word overlapping the one before.
inline bool is_field_name(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  auto folded_differs = [&](size_t at) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, name.data() + at, 8);
    std::memcpy(&b, lower.data() + at, 8);
    return (a | 0x2020202020202020) != b;
  };
  size_t n = name.size();
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if ((static_cast<unsigned char>(name[i]) | 0x20) != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
  }
  for (size_t at = 0; at + 8 < n; at += 8) {
    if (folded_differs(at)) return false;
  }
  return !folded_differs(n - 8);
}

// RFC 9110 section 8.6: a list of identical values is one length; differing values cannot be
// trusted to frame the body. Each field's value goes through here in turn, `seen` carrying the
// length of the fields before it.
std::optional<ParseError> parse_content_length(std::string_view value, std::optional<uint64_t>& seen) {
  while (true) {
    size_t comma = value.find(',');
    std::string_view item = trim_ows(value.substr(0, comma));
    if (item.empty() || !std::all_of(item.begin(), item.end(), is_digit)) return ParseError::bad_content_length;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (ec != std::errc() || ptr != item.data() + item.size()) return ParseError::bad_content_length;
    if (seen && *seen != n) return ParseError::conflicting_content_length;
    seen = n;
    if (comma == std::string_view::npos) return std::nullopt;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string_view display_text(ParseError e) {
  switch (e) {
    case ParseError::bad_status_line: return "malformed status line";
    case ParseError::bad_status_code: return "status code outside 100..999";
    case ParseError::bad_field: return "malformed header field";
    case ParseError::too_many_fields: return "too many header fields";
    case ParseError::head_too_large: return "response head too large";
    case ParseError::bad_content_length: return "malformed Content-Length";
    case ParseError::conflicting_content_length: return "conflicting Content-Length values";
    case ParseError::unsupported_transfer_coding: return "unsupported transfer coding";
    case ParseError::bad_chunk: return "malformed chunk";
    case ParseError::unexpected_upgrade: return "unexpected protocol switch";
    case ParseError::too_many_interim: return "too many informational responses";
    case ParseError::incomplete: return "connection closed before the message was complete";
  }
  return "unknown parse error";
}

std::optional<ParseError> parse_head(std::string_view block, size_t max_fields, ResponseHead& out) {
  return parse_head_block(block, max_fields, out).error;
}

void ResponseParser::start(bool head_request) {
  m_state = State::idle;
  m_head_request = head_request;
  // Emptied in place: what the last response left (usually nothing, its head and trailers taken)
  // keeps its room.
  m_head.status = 0;
  m_head.version_minor = 1;
  m_head.reason.clear();
  m_head.headers.clear();
  m_trailers.clear();
  m_block.clear();
  m_line_start = 0;
  m_body = {};
  m_body_kind = BodyKind::none;
  m_content_length.reset();
  m_remaining = 0;
  m_keep_alive = false;
  m_error = ParseError::incomplete;
  m_interim = 0;
}

ResponseParser::Event ResponseParser::fail(ParseError e) {
  m_error = e;
  m_state = State::error;
  m_keep_alive = false;
  return Event::error;
}

ResponseParser::Event ResponseParser::complete() {
  m_state = State::done;
  return Event::complete;
}

std::optional<bool> ResponseParser::collect_block(std::string_view& in) {
  while (!in.empty()) {
    size_t nl = in.find('\n');
    size_t take = nl == std::string_view::npos ? in.size() : nl + 1;
    if (m_block.size() + take > m_limits.max_head_bytes) return std::nullopt;
    m_block.append(in.substr(0, take));
    in.remove_prefix(take);
    if (nl == std::string_view::npos) return false;
    size_t length = m_block.size() - m_line_start;
    bool empty = length == 1 || (length == 2 && m_block[m_line_start] == '\r');
    m_line_start = m_block.size();
    if (empty) return true;
  }
  return false;
}

ResponseParser::Event ResponseParser::on_head() {
  m_block.clear();
  m_line_start = 0;
  const Headers& h = m_head.headers;
  if (m_head.status < 200) {
    if (m_head.status == 101) return fail(ParseError::unexpected_upgrade);
    if (++m_interim > m_limits.max_interim) return fail(ParseError::too_many_interim);
    return Event::need_more;  // an interim answer; the final head follows
  }

  // One pass over the fields for what frames the message and what becomes of the connection.
  bool close = false;
  bool keep_alive = false;
  size_t codings = 0;
  std::string_view coding;
  size_t lengths = 0;
  std::optional<uint64_t> length;
  std::optional<ParseError> length_error;
  for (const Header& f : h) {
    if (is_field_name(f.name, "connection")) {
      close = close || list_has_token(f.value, "close");
      keep_alive = keep_alive || list_has_token(f.value, "keep-alive");
    } else if (is_field_name(f.name, "transfer-encoding")) {
      if (codings++ == 0) coding = f.value;
    } else if (is_field_name(f.name, "content-length")) {
      ++lengths;
      if (!length_error) length_error = parse_content_length(f.value, length);
    }
  }
  m_keep_alive = m_head.version_minor == 1 ? !close : (!close && keep_alive);
  // A minor version above ours ("HTTP/1.7") is read as 1.1 (RFC 9110 section 2.5), but nothing
  // says how its connection behaves afterwards: it is closed.
  if (m_head.version_minor > 1) m_keep_alive = false;

  // A transfer coding frames the message whatever the lengths say.
  if (codings == 0 && lengths > 0) {
    if (length_error) return fail(*length_error);
    m_content_length = length.value_or(0);
  }

  m_state = State::body_length;
  m_remaining = 0;
  if (m_head_request || m_head.status == 204 || m_head.status == 304) {
    m_body_kind = BodyKind::none;
  } else if (codings > 0) {
    // This client asks for no transfer coding, so the only one it can meet is chunked, alone.
    if (codings != 1 || !iequals(coding, "chunked")) return fail(ParseError::unsupported_transfer_coding);
    m_body_kind = BodyKind::chunked;
    m_state = State::chunk_size;
    m_size_digits = 0;
    // RFC 9112 section 6.1: a message with both framings may be an attempt at smuggling, and an
    // HTTP/1.0 message with a transfer coding has faulty framing; read either by its chunks and
    // never reuse the connection.
    if (lengths > 0 || m_head.version_minor == 0) m_keep_alive = false;
    m_saw_cr = false;
    m_ext_open = false;
  } else if (m_content_length) {
    m_body_kind = BodyKind::length;
    m_remaining = *m_content_length;
  } else {
    m_body_kind = BodyKind::until_close;
    m_state = State::body_close;
    m_keep_alive = false;
  }
  return Event::head;
}

ResponseParser::Event ResponseParser::on_trailer_block() {
  if (auto e = parse_fields(m_block, 0, m_limits.max_fields, m_trailers).error) return fail(*e);
  m_block.clear();
  return complete();
}

bool ResponseParser::take_whole_chunk(std::string_view& in) {
  // Small chunks mostly come whole, several to a read: a plain size line (hex digits, CRLF), the
  // data and its CRLF are then taken in one step rather than a state a byte. Anything else (an
  // extension, white space, the last chunk, a chunk cut off by the read's end) is left to the
  // byte-wise reading, from the same place.
  uint64_t size = 0;
  size_t digits = 0;
  for (int v; digits < in.size() && digits < 16 && (v = hex_value(in[digits])) >= 0; ++digits) {
    size = size * 16 + static_cast<uint64_t>(v);
  }
  const size_t data = digits + 2;
  if (digits == 0 || size == 0 || in.size() < data || in[digits] != '\r' || in[digits + 1] != '\n' ||
      size > in.size() - data || in.size() - data - size < 2 || in[data + size] != '\r' || in[data + size + 1] != '\n') {
    return false;
  }
  m_body = in.substr(data, static_cast<size_t>(size));
  in.remove_prefix(data + static_cast<size_t>(size) + 2);
  return true;
}

ResponseParser::Event ResponseParser::take_counted(std::string_view& in) {
  if (in.empty()) return Event::need_more;
  size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, in.size()));
  m_body = in.substr(0, take);
  in.remove_prefix(take);
  m_remaining -= take;
  return Event::data;
}

ResponseParser::Event ResponseParser::next(std::string_view& in) {
  for (;;) {
    switch (m_state) {
      case State::idle:
        if (in.empty()) return Event::need_more;
        m_state = State::head;
        break;
      case State::head: {
        // An answer that is not HTTP at all ("SSH-2.0-...") is refused by its first bytes, at
        // once, rather than once its head ends or the head's limit runs out.
        if (m_block.size() < http_prefix.size()) {
          const size_t have = m_block.size(), n = std::min(http_prefix.size() - have, in.size());
          if (in.substr(0, n) != http_prefix.substr(have, n)) return fail(ParseError::bad_status_line);
        }
        // A head that came whole is parsed where it lies, in one pass; one that comes in pieces
        // is gathered first. A head too large is refused as such even when it is malformed too,
        // and a malformed one only once it has come whole, as if it had been gathered.
        if (m_block.empty()) {
          Scan scan = parse_head_block(in, m_limits.max_fields, m_head);
          size_t end = scan.error ? block_end(in) : scan.end;
          if (end != std::string_view::npos) {
            if (end > m_limits.max_head_bytes) return fail(ParseError::head_too_large);
            if (scan.error) return fail(*scan.error);
            in.remove_prefix(end);
            Event e = on_head();
            if (e != Event::need_more) return e;
            break;
          }
        }
        auto ended = collect_block(in);
        if (!ended) return fail(ParseError::head_too_large);
        if (!*ended) return Event::need_more;
        if (auto e = parse_head_block(m_block, m_limits.max_fields, m_head).error) return fail(*e);
        Event e = on_head();
        if (e != Event::need_more) return e;
        break;
      }
      case State::body_length: {
        if (m_remaining == 0) return complete();
        return take_counted(in);
      }
      case State::body_close:
        if (in.empty()) return Event::need_more;
        m_body = in;
        in = {};
        return Event::data;
      case State::chunk_size:
      case State::chunk_ext: {
        if (in.empty()) return Event::need_more;
        if (m_state == State::chunk_size && m_size_digits == 0 && !m_saw_cr && take_whole_chunk(in)) {
          return Event::data;
        }
        char c = in.front();
        in.remove_prefix(1);
        // RFC 9112 section 7.1: chunk-size [ BWS ";" chunk-ext ] CRLF. A CR ends the line; only
        // white space may stand between the size and the ";" of an extension.
        if (m_saw_cr && c != '\n') return fail(ParseError::bad_chunk);
        if (c == '\n') {
          if (m_size_digits == 0) return fail(ParseError::bad_chunk);
          m_saw_cr = false;
          m_ext_open = false;
          if (m_remaining == 0) {
            m_state = State::trailers;
            m_block.clear();
            m_line_start = 0;
          } else {
            m_state = State::chunk_data;
          }
        } else if (c == '\r') {
          if (m_size_digits == 0) return fail(ParseError::bad_chunk);
          m_saw_cr = true;
        } else if (m_state == State::chunk_ext) {
          if (++m_ext_bytes > max_chunk_ext_bytes) return fail(ParseError::bad_chunk);
          if (m_ext_open) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return fail(ParseError::bad_chunk);
          } else if (c == ';') {
            m_ext_open = true;
          } else if (c != ' ' && c != '\t') {
            return fail(ParseError::bad_chunk);
          }
        } else if (int v = hex_value(c); v >= 0) {
          if (++m_size_digits > 16) return fail(ParseError::bad_chunk);
          m_remaining = m_remaining * 16 + static_cast<uint64_t>(v);
        } else if (c == ';' || c == ' ' || c == '\t') {
          if (m_size_digits == 0) return fail(ParseError::bad_chunk);
          m_state = State::chunk_ext;
          m_ext_open = c == ';';
          m_ext_bytes = 0;
        } else {
          return fail(ParseError::bad_chunk);
        }
        break;
      }
      case State::chunk_data: {
        if (m_remaining == 0) {
          m_state = State::chunk_end;
          m_saw_cr = false;
          break;
        }
        return take_counted(in);
      }
      case State::chunk_end: {
        if (in.empty()) return Event::need_more;
        char c = in.front();
        in.remove_prefix(1);
        if (c == '\r' && !m_saw_cr) {
          m_saw_cr = true;
        } else if (c == '\n') {
          m_state = State::chunk_size;
          m_size_digits = 0;
          m_remaining = 0;
          m_saw_cr = false;
        } else {
          return fail(ParseError::bad_chunk);
        }
        break;
      }
      case State::trailers: {
        auto ended = collect_block(in);
        if (!ended) return fail(ParseError::head_too_large);
        if (!*ended) return Event::need_more;
        return on_trailer_block();
      }
      case State::done: return Event::complete;
      case State::error: return Event::error;
    }
  }
}

ResponseParser::Event ResponseParser::finish() {
  if (m_state == State::body_close || m_state == State::done) return complete();
  if (m_state == State::error) return Event::error;
  return fail(ParseError::incomplete);
}

}  // namespace ovx::http::h1
