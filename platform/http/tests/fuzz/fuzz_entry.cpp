/*
 * Turns raw bytes into inputs for the response parser, the CONNECT answer reader and the URI
 * parser, and aborts the process when a property does not hold. The two response targets spend
 * byte 0 on a mode and pass the rest through whole_and_split, which runs parse twice and compares
 * the two Outcome values. The CONNECT target compares large reads with small ones, and the URI
 * target compares the text written before and after a second parse. Each run builds its own parser
 * or reader, so no state passes from one run to the next.
 */
#include "platform/http/tests/fuzz/fuzz_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/h1_parser.hpp"
#include "platform/http/tunnel.hpp"
#include "platform/http/uri.hpp"

namespace ovx::http {

namespace {

// Unlike assert, this still checks when NDEBUG is defined, and the abort is a crash a fuzzer can
// see.
void require(bool ok) {
  if (!ok) std::abort();
}

// Everything one response produced.
struct Outcome {
  // Holds h, c and e only. Data leaves no letter, because a split may turn one body piece into
  // two.
  std::string events;
  uint16_t status = 0;
  Headers headers;
  std::string body;
  Headers trailers;
  std::optional<h1::ParseError> error;
  size_t rest = 0;  // input left after the response
  bool operator==(const Outcome&) const = default;
};

// The parser over `pieces`, then the end of the connection when `eof`.
Outcome parse(const std::vector<std::string_view>& pieces, bool head_request, bool eof) {
  using Event = h1::ResponseParser::Event;
  h1::ResponseParser parser(h1::ParserLimits{.max_fields = 20, .max_head_bytes = 2048, .max_interim = 4});
  parser.start(head_request);
  Outcome o;
  size_t fed = 0, total = 0;
  for (std::string_view p : pieces) total += p.size();
  auto on = [&](Event e, std::string_view in) {
    switch (e) {
      case Event::head:
        o.events += 'h';
        o.status = parser.head().status;
        o.headers = parser.head().headers;
        require(o.status >= 200 && o.status <= 999);
        return true;
      case Event::data: {
        // Body bytes are bytes of the input just consumed.
        std::string_view b = parser.body();
        // The range is that of the view before next() moved it; the advanced view would no longer
        // cover the body.
        require(!b.empty() && b.data() >= in.data() && b.data() + b.size() <= in.data() + in.size());
        o.body += b;
        return true;
      }
      case Event::complete:
        o.events += 'c';
        o.trailers = parser.trailers();
        return false;
      case Event::error:
        o.events += 'e';
        o.error = parser.error();
        return false;
      case Event::need_more:
        return false;
    }
    return false;
  };
  for (std::string_view piece : pieces) {
    std::string_view in = piece;
    for (;;) {
      const std::string_view before = in;
      Event e = parser.next(in);
      require(in.size() <= before.size());
      if (e == Event::need_more) {
        require(in.empty());
        break;
      }
      if (!on(e, before)) {
        // Counts the pieces not fed yet too. With pieces of 60 and 40 bytes and a response of 50,
        // this is 10 + (100 - 0 - 60) = 50, the same as for the whole input.
        if (e == Event::complete) o.rest = in.size() + (total - fed - piece.size());
        if (e == Event::error) {
          std::string_view again = "x";
          require(parser.next(again) == Event::error);  // a failed parser stays failed
        }
        return o;
      }
    }
    fed += piece.size();
  }
  if (eof) on(parser.finish(), {});
  return o;
}

// The input whole and in two pieces, cut where its first byte says: the same outcome.
void whole_and_split(std::string_view text, uint8_t mode) {
  const bool head_request = mode & 1, eof = mode & 2;
  // Mode 46 gives no HEAD, eof set and 46 >> 2 = 11; for 50 bytes of text the cut is 77 % 51 = 26.
  // The + 1 lets the cut fall at the very end, leaving an empty second piece.
  const size_t cut = text.empty() ? 0 : (mode >> 2) * 7 % (text.size() + 1);
  Outcome whole = parse({text}, head_request, eof);
  Outcome split = parse({text.substr(0, cut), text.substr(cut)}, head_request, eof);
  require(whole == split);
  require(whole.body.size() <= text.size());
}

}  // namespace

int fuzz_h1_head(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  whole_and_split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  return 0;
}

int fuzz_h1_chunked(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The cut is taken over this 47-byte head and the input together, so it can also fall inside the
  // head.
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  whole_and_split(text, uint8_t(data[0] & ~1));  // never HEAD: the body is what is fuzzed
  return 0;
}

int fuzz_connect_answer(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of every read but the last.
  const size_t step = size_t(data[0] % 64) + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto run = [&](size_t piece) {
    TunnelResponseReader reader;
    std::string_view rest = in;
    for (;;) {
      std::span<char> space = reader.space();
      // Once the input is used up n is 0, which tells the reader that the connection closed.
      const size_t n = std::min({piece, rest.size(), space.size()});
      std::memcpy(space.data(), rest.data(), n);
      rest.remove_prefix(n);
      TunnelResponseReader::Result r = reader.received(n);
      if (r != TunnelResponseReader::Result::need_more) {
        return std::pair(r, r == TunnelResponseReader::Result::failed ? std::optional(reader.error()) : std::nullopt);
      }
      require(n > 0);  // a close (0) always decides
    }
  };
  auto whole = run(in.size() + 1);
  auto pieces = run(step);
  require(whole == pieces);
  return 0;
}

int fuzz_uri(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto uri = parse_uri(text);
  if (!uri) return 0;
  const std::string written = uri->to_string();
  auto again = parse_uri(written);
  // Compared with the written text and not the input, so a parser that normalises what it reads
  // still passes.
  require(again && again->to_string() == written);
  return 0;
}

}  // namespace ovx::http
