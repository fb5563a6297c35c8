/*
 * Checks the response parser with tables of good and bad responses and with a few sequences driven
 * by hand. run feeds one parser a list of pieces and gathers an Outcome; parse_every_split calls
 * it for many ways of cutting the same text and expects equal outcomes. The table tests compare
 * that one outcome with the expected values, so a row covers delivery as well as parsing. Tests
 * that put several responses through one parser call start before each response and then next
 * themselves.
 */
#include "platform/http/h1_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovx::http::h1 {
namespace {

// Everything one response produced, so that runs over differently split input can be compared.
struct Outcome {
  std::string events;  // "head,data,complete" with consecutive data events merged
  uint16_t status = 0;
  std::string body;
  Headers headers;
  Headers trailers;
  std::optional<ParseError> error;
  // Set only when the response completes, so an outcome that ends in an error or is left
  // unfinished keeps false.
  bool keep_alive = false;
  std::string rest;  // input left after the response ended
  bool operator==(const Outcome&) const = default;
};

// Merges only with the last entry. The body hello may arrive as one data event or as five, and
// both leave "head,data,complete", so the number of body pieces does not make two runs differ.
void note(Outcome& o, std::string_view event) {
  if (event == "data" && o.events.ends_with("data")) return;
  if (!o.events.empty()) o.events += ',';
  o.events += event;
}

// Stops at the first complete or error, so later pieces are not parsed. When the pieces run out
// first, finish() decides if eof is set; otherwise the outcome stays unfinished, with neither an
// error nor a final complete, and callers that need a whole response must check events.
Outcome run(const std::vector<std::string>& pieces, bool eof, bool head_request, ParserLimits limits = {}) {
  ResponseParser parser(limits);
  parser.start(head_request);
  Outcome o;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view in = pieces[i];
    for (;;) {
      ResponseParser::Event e = parser.next(in);
      // Moves on to the next piece and drops the view of this one, which relies on the parser
      // having taken all of it before asking for more.
      if (e == ResponseParser::Event::need_more) break;
      if (e == ResponseParser::Event::head) {
        note(o, "head");
        o.status = parser.head().status;
        o.headers = parser.head().headers;
      } else if (e == ResponseParser::Event::data) {
        note(o, "data");
        o.body += parser.body();
      } else if (e == ResponseParser::Event::complete) {
        note(o, "complete");
        o.trailers = parser.trailers();
        o.keep_alive = parser.keep_alive();
        o.rest = std::string(in);
        // The pieces not yet fed belong to the rest as well. If the trailing HTTP/1.1 of
        // pipelined_rest is cut after its H, the view holds "H" and the next piece adds "TTP/1.1",
        // which gives the same rest as the unsplit run.
        for (size_t j = i + 1; j < pieces.size(); ++j) o.rest += pieces[j];
        return o;
      } else {
        note(o, "error");
        o.error = parser.error();
        return o;
      }
    }
  }
  if (eof) {
    // A close can complete a response, as in the close_delimited row, whose body has no length and
    // ends with the connection. In the truncated rows it has to give an error instead.
    if (parser.finish() == ResponseParser::Event::complete) {
      note(o, "complete");
      o.keep_alive = parser.keep_alive();
    } else {
      note(o, "error");
      o.error = parser.error();
    }
  }
  return o;
}

// Parses the input whole, split in two at every offset, and one byte at a time; every way of
// delivering it must give the same outcome, which is returned.
Outcome parse_every_split(const std::string& input, bool eof = false, bool head_request = false, ParserLimits limits = {}) {
  Outcome whole = run({input}, eof, head_request, limits);
  // Offsets 0 and input.size() are included on purpose: they hand the parser an empty piece before
  // or after the text, which must change nothing.
  for (size_t at = 0; at <= input.size(); ++at) {
    SCOPED_TRACE(::testing::Message() << "split at " << at);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void; it
    // also lets the remaining offsets run, each named by the trace.
    EXPECT_EQ(run({input.substr(0, at), input.substr(at)}, eof, head_request, limits), whole);
  }
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes, eof, head_request, limits), whole);
  return whole;
}

// A response that must be accepted. eof closes the connection after the input, which the rows need
// only where the body has no framing of its own; rest is the text the parser must leave untouched
// for the next response.
struct GoodCase {
  const char* name;
  std::string input;
  bool eof;
  bool head_request;
  uint16_t status;
  std::string body;
  bool keep_alive;
  std::string rest;
};

TEST(ResponseParser, FramesBodiesAtEverySplit) {
  // The rows fix how a body's end is found. A HEAD answer with Content-Length: 100 completes
  // without a body byte, and a 304 with length 7 leaves the following "HTTP" as rest. In
  // near_miss_name_frames_nothing the field is spelled with an underscore, so all of "okay" is
  // body up to the close, and not just the two bytes it names. When Transfer-Encoding and
  // Content-Length: 99 meet, the body is the two bytes of the chunk and keep_alive is false.
  const GoodCase cases[] = {
      {"content_length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, 200, "hello", true, ""},
      {"pipelined_rest", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1", false, false, 200, "hi", true, "HTTP/1.1"},
      {"zero_length", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", false, false, 201, "", true, ""},
      {"chunked_with_extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
       false, 200, "hello world", true, ""},
      {"close_delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", true, false, 200,
       "until the end", false, ""},
      {"informational_skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       false, false, 204, "", true, ""},
      {"head_request_has_no_body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, true, 200, "", true, ""},
      {"not_modified_has_no_body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\nHTTP", false, false, 304, "",
       true, "HTTP"},
      {"http10_closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false, ""},
      {"http10_keep_alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, false,
       200, "x", true, ""},
      {"connection_close", "HTTP/1.1 200 OK\r\nConnection: upgrade, close\r\nContent-Length: 1\r\n\r\nx", false, false,
       200, "x", false, ""},
      {"bare_line_feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, false, 200, "abc", true, ""},
      {"no_reason_phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false, false, 404, "", true, ""},
      {"status_999", "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n", false, false, 999, "", true, ""},
      {"equal_duplicate_lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", false, false,
       200, "ok", true, ""},
      {"chunk_size_white_space_before_extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 \t; a=b\r\nok\r\n0\r\n\r\n", false, false, 200, "ok", true,
       ""},
      // The fields that frame the body are found in any case, and only under their exact names.
      {"framing_names_in_any_case", "HTTP/1.1 200 OK\r\ncONNECTION: close\r\nCONTENT-length: 2\r\n\r\nok", false, false,
       200, "ok", false, ""},
      {"near_miss_name_frames_nothing", "HTTP/1.1 200 OK\r\nContent_Length: 2\r\n\r\nokay", true, false, 200, "okay",
       false, ""},
      // An HTTP/1.0 answer with a transfer coding is read by its chunks, its connection closed.
      {"http10_chunked_closes",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
       false, 200, "ok", false, ""},
      // A later minor version is read as 1.1, and its connection is not reused.
      {"http17_closes", "HTTP/1.7 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false, ""},
      // Both framings: the chunks decide, and the connection is not trusted again.
      {"chunked_beats_length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, false,
       200, "ok", false, ""},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = parse_every_split(c.input, c.eof, c.head_request);
    // The streamed text is evaluated only when the check fails, so the error is not read while the
    // optional is empty.
    EXPECT_FALSE(o.error) << display_text(*o.error);
    // Needed beside the error check: a response the parser still waits on has no error either, and
    // only the missing complete shows it.
    EXPECT_TRUE(o.events.ends_with("complete")) << o.events;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.keep_alive, c.keep_alive);
    EXPECT_EQ(o.rest, c.rest);
  }
}

// Builds a head of n + 1 fields, since Content-Length comes on top of the n repeated ones:
// many_fields(103) has 104. The zero length lets the response complete without a body.
std::string many_fields(size_t n) {
  std::string s = "HTTP/1.1 200 OK\r\n";
  for (size_t i = 0; i < n; ++i) s += "X-F: v\r\n";
  return s + "Content-Length: 0\r\n\r\n";
}

TEST(ResponseParser, KeepsHeadersAndTrailers) {
  Outcome o = parse_every_split(
      "HTTP/1.1 200 OK\r\nX-Twice: a\r\nTransfer-Encoding: chunked\r\nX-Twice:  b \r\n\r\n"
      "3\r\nabc\r\n0\r\nX-Checksum: 123\r\nX-More: \t4\r\n\r\n");
  // Both values come back in order under a name in another case, and the spaces around the second
  // are gone.
  EXPECT_EQ(o.headers.get_all("x-twice"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(o.trailers, (Headers{{"X-Checksum", "123"}, {"X-More", "4"}}));
  EXPECT_EQ(o.body, "abc");

  Outcome blank = parse_every_split("HTTP/1.1 204 No Content\r\nX-Empty:\r\nX-Blank: \t \r\nX-Inner:  a \t b\t\r\n\r\n");
  // A field with nothing but blanks after the colon is kept with an empty value. Blanks are
  // trimmed at the ends only; those between a and b stay.
  EXPECT_EQ(blank.headers, (Headers{{"X-Empty", ""}, {"X-Blank", ""}, {"X-Inner", "a \t b"}}));
  // The head's size is the bound real servers meet; the count is a second, larger one. The 104
  // fields of a real server's answer pass, and so do exactly as many as the count allows.
  EXPECT_FALSE(parse_every_split(many_fields(103)).error);
  // One less than the limit, because many_fields adds Content-Length: this head has exactly
  // max_fields fields and passes, and the next line has one more and is refused.
  EXPECT_FALSE(run({many_fields(ParserLimits{}.max_fields - 1)}, false, false).error);
  EXPECT_EQ(run({many_fields(ParserLimits{}.max_fields)}, false, false).error, ParseError::too_many_fields);
}

// The parser reads both heads before it reports one. If the fields of the 100 head were not
// dropped in between, x-interim would turn up among those of the 200.
TEST(ResponseParser, InterimHeadDoesNotLeakIntoFinalHead) {
  Outcome o = parse_every_split("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(o.status, 200);
  EXPECT_FALSE(o.headers.contains("x-interim"));
}

// A response that must be refused, with the exact error. eof is true only in the truncated rows,
// where the close itself is the fault; the others must fail on their bytes alone.
struct BadCase {
  const char* name;
  std::string input;
  bool eof;
  ParseError want;
};

TEST(ResponseParser, RefusesBadResponsesAtEverySplit) {
  // A status of three digits below the valid range is bad_status_code, while a wrong number of
  // digits is bad_status_line. The length 99999999999999999999 is above the largest 64-bit value,
  // and the chunk size of 1 and sixteen zeros is 2 to the power 64, one more than 64 bits hold.
  // The row with a NUL passes its length, 29, because a string built from the bare literal would
  // end at that NUL.
  const BadCase cases[] = {
      {"status_000", "HTTP/1.1 000 Zero\r\n\r\n", false, ParseError::bad_status_code},
      {"status_099", "HTTP/1.1 099 Low\r\n\r\n", false, ParseError::bad_status_code},
      {"four_digit_status", "HTTP/1.1 2000 OK\r\n\r\n", false, ParseError::bad_status_line},
      {"two_digit_status", "HTTP/1.1 20 OK\r\n\r\n", false, ParseError::bad_status_line},
      {"not_http1", "HTTP/2 200 OK\r\n\r\n", false, ParseError::bad_status_line},
      {"not_http", "ICY 200 OK\r\n\r\n", false, ParseError::bad_status_line},
      // Refused by the first bytes, with the head not ended and the connection still open.
      {"ssh_banner", "SSH-2.0-OpenSSH_9.2p1\r\n", false, ParseError::bad_status_line},
      {"first_bytes_not_http", "HTTX", false, ParseError::bad_status_line},
      {"control_in_reason", std::string("HTTP/1.1 200 O\x01K\r\n\r\n"), false, ParseError::bad_status_line},
      {"differing_lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
       ParseError::conflicting_content_length},
      {"differing_length_list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", false,
       ParseError::conflicting_content_length},
      {"length_not_a_number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", false, ParseError::bad_content_length},
      {"length_with_sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, ParseError::bad_content_length},
      {"length_overflows", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
       ParseError::bad_content_length},
      {"gzip_coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, ParseError::unsupported_transfer_coding},
      {"gzip_then_chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
       ParseError::unsupported_transfer_coding},
      {"folded_field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  continued\r\n\r\n", false, ParseError::bad_field},
      {"space_before_colon", "HTTP/1.1 200 OK\r\nX-A : 1\r\n\r\n", false, ParseError::bad_field},
      {"field_without_colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", false, ParseError::bad_field},
      {"bare_cr_in_value", "HTTP/1.1 200 OK\r\nX-A: 1\r2\r\n\r\n", false, ParseError::bad_field},
      {"two_crs_end_a_field", "HTTP/1.1 200 OK\r\nX-A: 1\r\r\n\r\n", false, ParseError::bad_field},
      {"nul_in_value", std::string("HTTP/1.1 200 OK\r\nX-A: 1\0002\r\n\r\n", 29), false, ParseError::bad_field},
      {"empty_field_name", "HTTP/1.1 200 OK\r\n: 1\r\n\r\n", false, ParseError::bad_field},
      {"bad_trailer_field", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX A: 1\r\n\r\n", false,
       ParseError::bad_field},
      {"chunk_size_not_hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, ParseError::bad_chunk},
      {"chunk_size_empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false, ParseError::bad_chunk},
      {"chunk_size_too_long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
       ParseError::bad_chunk},
      {"chunk_size_then_bare_cr", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\rjunk\r\nhello\r\n", false,
       ParseError::bad_chunk},
      {"chunk_size_with_space_inside", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1 0\r\n", false,
       ParseError::bad_chunk},
      {"chunk_extension_with_bare_cr", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a\rb\r\nx\r\n", false,
       ParseError::bad_chunk},
      {"chunk_without_end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n", false,
       ParseError::bad_chunk},
      {"upgrade", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false, ParseError::unexpected_upgrade},
      {"truncated_length_body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true, ParseError::incomplete},
      {"truncated_chunked_body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       ParseError::incomplete},
      {"truncated_trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-A: 1\r\n", true,
       ParseError::incomplete},
      {"truncated_head", "HTTP/1.1 200 OK\r\nContent-Le", true, ParseError::incomplete},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = parse_every_split(c.input, c.eof);
    // Fatal, because the next line reads the error, which must be there.
    ASSERT_TRUE(o.error) << o.events;
    EXPECT_EQ(*o.error, c.want) << display_text(*o.error);
    EXPECT_FALSE(o.keep_alive);
  }
}

TEST(ResponseParser, LimitsHeadSize) {
  std::string head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
  // The limit counts the whole head with its line ends and closing blank line: 17 bytes of status
  // line, 7 of field name and blank, 100 of padding and 4 at the end make 128. A limit of 128
  // passes and 127 is refused.
  ParserLimits exact{.max_fields = 100, .max_head_bytes = head.size()};
  // Without a length or a close this response does not complete, so only the absence of an error
  // is checked.
  EXPECT_FALSE(parse_every_split(head, false, false, exact).error);
  ParserLimits smaller{.max_fields = 100, .max_head_bytes = head.size() - 1};
  EXPECT_EQ(parse_every_split(head, false, false, smaller).error, ParseError::head_too_large);
}

// Interim heads are skipped up to the limit; one more refuses the response, so a server cannot
// keep the client reading 1xx heads for ever.
TEST(ResponseParser, LimitsInterimHeads) {
  std::string interim;
  for (int i = 0; i < 3; ++i) interim += "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
  const std::string final_head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  // The other two limits are far above what these short heads need, so only the interim count can
  // refuse them.
  ParserLimits three{.max_fields = 100, .max_head_bytes = 64 * 1024, .max_interim = 3};
  Outcome o = parse_every_split(interim + final_head, false, false, three);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.status, 200);
  ParserLimits two{.max_fields = 100, .max_head_bytes = 64 * 1024, .max_interim = 2};
  // The same text that passes with a limit of three fails here at its third interim head, before
  // the final head is reached.
  EXPECT_EQ(parse_every_split(interim + final_head, false, false, two).error, ParseError::too_many_interim);
  // The count is per response: a second response on the connection has its own.
  ResponseParser parser(three);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Starts the count again. Carried over, the second round would reach 6 interim heads against a
    // limit of 3 and end in an error.
    parser.start();
    std::string both = interim + final_head;
    // The view points into the string above, which has to live as long as the round uses it.
    std::string_view in = both;
    ASSERT_EQ(parser.next(in), ResponseParser::Event::head);
    // A zero length gives no data event: the call after the head reports the end at once.
    ASSERT_EQ(parser.next(in), ResponseParser::Event::complete);
  }
  // The default limit holds against an endless stream of them.
  std::string endless;
  for (int i = 0; i < 1000; ++i) endless += "HTTP/1.1 100 Continue\r\n\r\n";
  // Through run only: the text is 25,000 bytes long, and trying every split would parse it 25,003
  // times.
  EXPECT_EQ(run({endless}, false, false).error, ParseError::too_many_interim);
}

// One view runs through both responses. The parser must stop exactly at the end of the first, so
// that the second start finds the view at "HTTP/1.1 404".
TEST(ResponseParser, ReadsConsecutiveResponsesOnOneConnection) {
  ResponseParser parser;
  std::string_view in = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  parser.start();
  ASSERT_EQ(parser.next(in), ResponseParser::Event::head);
  ASSERT_EQ(parser.next(in), ResponseParser::Event::data);
  ASSERT_EQ(parser.next(in), ResponseParser::Event::complete);
  // Between two responses the parser is not inside a message, even though bytes of the next one
  // are already waiting in the view.
  EXPECT_FALSE(parser.in_message());
  parser.start();
  ASSERT_EQ(parser.next(in), ResponseParser::Event::head);
  EXPECT_EQ(parser.head().status, 404);
  // Each head has one field, so a count of 2 would mean that those of the first response were
  // kept.
  EXPECT_EQ(parser.head().headers.size(), 1u);
  ASSERT_EQ(parser.next(in), ResponseParser::Event::complete);
  EXPECT_TRUE(in.empty());
}

// finish() gives incomplete here just as for a response cut off midway. Only in_message(), asked
// before finish(), tells a connection closed without a byte from one that broke inside a response.
TEST(ResponseParser, CloseBeforeAnyByteIsNotInsideAMessage) {
  ResponseParser parser;
  parser.start();
  EXPECT_FALSE(parser.in_message());
  EXPECT_EQ(parser.finish(), ResponseParser::Event::error);
  EXPECT_EQ(parser.error(), ParseError::incomplete);
}

}  // namespace
}  // namespace ovx::http::h1
