/*
 * Exercises the HTTP value types from the bottom up: header map, status code, extension map,
 * request and response, the merging of an endpoint into a URI, and reading a body to its end.
 * Several tests run tables or exhaustive loops against a simple rule written out in the test, and
 * exact diagnostic texts show that secrets print as a length. The timed body tests run on a manual
 * executor, whose own clock gives exact elapsed times. There `slow_read` feeds a `TaskBody`,
 * `collect` or a single poll drives it, and a shared flag tells whether a read was dropped midway.
 */
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"
#include "sdk/ovx_fernix_runtime_api/http/endpoint.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"

namespace ovx_fernix_runtime_api::http {
namespace {

using ovx_fernix_types::diagnostic_text;
namespace log = ovx::base::log;

// Names match without regard to case and come back in lower case. Insert replaces what a name
// held, while append adds another value beside it.
TEST(Headers, InsertAppendRemoveAndOrder) {
  Headers h;
  auto first = h.insert(std::string("Content-Type"), "text/plain");
  ASSERT_TRUE(first);
  // The result has two layers: the outer one says whether the header was accepted, the inner one
  // holds the value it replaced, here none.
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_EQ(h.get("content-type"), "text/plain");
  auto replaced = h.insert(std::string("content-type"), "application/json");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, "text/plain");
  // A `StaticName` has to be lower case already, while a name given as a string is lowered on the
  // way in. Both reach the same entry.
  ASSERT_TRUE(h.append(StaticName("x-multi"), "1"));
  ASSERT_TRUE(h.append(std::string("X-Multi"), "2"));
  using P = std::pair<std::string_view, std::string_view>;
  // Entries come out in the order they were added, and a replaced value is listed in its old
  // place.
  EXPECT_EQ(h.iter(), (std::vector<P>{{"content-type", "application/json"}, {"x-multi", "1"}, {"x-multi", "2"}}));
  // Removing takes away both values of the name but returns only the first, so the count falls
  // from 3 to 1.
  EXPECT_EQ(h.remove("X-MULTI"), "1");
  EXPECT_EQ(h.remove("x-multi"), std::nullopt);
  EXPECT_EQ(h.len(), 1u);
}

// The rule holds for every byte at every position, inside the eight-byte words and in the tail.
TEST(Headers, ValueRuleAtEveryPosition) {
  // A length of 21 makes two eight-byte words and a tail of five: positions 0 to 15 fall in the
  // words and 16 to 20 in the tail.
  for (size_t at = 0; at < 21; ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string value(21, 'a');
      value[at] = static_cast<char>(b);
      // Tab is allowed, the other bytes below 32 and byte 127 are not, and 128 to 255 are. `b` is
      // an int because a plain char may be signed, and the high bytes would then compare as
      // negative.
      bool valid = b == '\t' || (b >= 32 && b != 127);
      ASSERT_EQ(is_valid_header_value(value), valid) << "byte " << b << " at " << at;
    }
  }
}

TEST(Headers, RefusedNamesAndValuesLeaveTheMapUnchanged) {
  struct Case {
    const char* name;
    std::string value;
    HttpError::Kind kind;
  };
  // The value with a NUL is built with its length, 5. Without it the string would stop at the NUL
  // and be the valid value "nul".
  Case cases[] = {
      {"x-a", "line\nfeed", HttpError::Kind::invalid_header_value},
      {"x-a", std::string("del\x7f"), HttpError::Kind::invalid_header_value},
      {"x-a", std::string("nul\0x", 5), HttpError::Kind::invalid_header_value},
      {"bad name", "v", HttpError::Kind::invalid_header_name},
      {"", "v", HttpError::Kind::invalid_header_name},
      {"x:y", "v", HttpError::Kind::invalid_header_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h;
    // A value already stands under the name that the first rows use, so an insert that dropped the
    // old value before checking the new one would be noticed.
    ASSERT_TRUE(h.insert(std::string("x-a"), "kept"));
    auto r = h.insert(std::string(c.name), c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    // Append has to apply the same checks as insert; the length below would be 2 if it let the
    // value in.
    auto a = h.append(std::string(c.name), c.value);
    ASSERT_FALSE(a);
    EXPECT_EQ(h.get("x-a"), "kept");
    EXPECT_EQ(h.len(), 1u);
  }
  Headers ok;
  EXPECT_TRUE(ok.insert(std::string("x-name"), "caf\xc3\xa9 \ttab"));  // non-ASCII and tab are fine
  EXPECT_EQ(HttpError(HttpError::Kind::invalid_header_value).to_string(), "invalid header value");
}

// There are two ways in with different rules: `insert_value` refuses bytes that are not UTF-8, and
// `append_received` keeps them.
TEST(Headers, NonUtf8BytesAreRefusedOrKeptButNeverShown) {
  Headers h;
  // 0xff cannot occur in UTF-8, so the valid part is the single "a" and the error points at index
  // 1.
  auto r = h.insert_value("x-raw", HeaderValue{"a\xff", false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HttpError::Kind::non_utf8_header);
  // The message must itself be valid UTF-8, so the bad byte appears as the replacement character,
  // whose encoding is ef bf bd. The diagnostic text below escapes the byte instead.
  EXPECT_EQ(r.error().to_string(), "header value `a\xef\xbf\xbd` contains non-UTF8 octet at index 1");
  EXPECT_EQ(diagnostic_text(r.error()),
            "HttpError { kind: NonUtf8Header(NonUtf8Header { error: Utf8Error { valid_up_to: 1, error_len: Some(1) }, "
            "value: b\"a\\xff\" }), source: None }");
  EXPECT_TRUE(h.is_empty());

  // A peer's bytes are kept as they came, skipped by `iter` and shown by length.
  h.append_received("X-Raw", HeaderValue{"a\xff", false});
  h.append_received("x-raw", HeaderValue{"ok", false});
  // `len` counts the unreadable value and `iter` does not, so the two numbers can differ for a map
  // built from received headers.
  EXPECT_EQ(h.len(), 2u);
  EXPECT_EQ(h.iter().size(), 1u);
  EXPECT_EQ(diagnostic_text(h), "{\"x-raw\": ** non-utf8 (length=2) **, \"x-raw\": \"ok\"}");
}

// Names are lowered a word at a time: every byte value at every place of names up to three words
// long, against lowering one byte at a time.
TEST(Headers, ReceivedNamesAreLoweredWhateverTheirBytesAndLength) {
  // The plain reference rule: only the letters A to Z change, so bytes of 128 and above must stay
  // as they are.
  auto lowered = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
  };
  // Three eight-byte words make 24, so each tail length occurs after zero, one and two full words.
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // The filler is upper case, so the neighbours must be lowered too, and a byte whose
        // handling spills over into the one beside it shows.
        std::string name(length, 'Q');
        name[at] = static_cast<char>(byte);
        Headers h;
        // Here the name may hold any byte, such as a space, which `insert` would refuse.
        h.append_received(std::string(name), HeaderValue{"v", false});
        ASSERT_EQ(h.iter().at(0).first, lowered(name)) << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
}

TEST(Headers, SensitiveValuesShowOnlyTheirLength) {
  // The spellings are mixed on purpose: a value must be hidden however the caller wrote the name.
  const char* names[] = {"authorization", "Cookie", "SET-COOKIE", "proxy-authorization", "X-Vqz-Security-Token",
                         "x-vqz-server-side-encryption-customer-key", "x-vqz-server-side-encryption-customer-key-md5",
                         "x-vqz-copy-source-server-side-encryption-customer-key",
                         "x-vqz-copy-source-server-side-encryption-customer-key-md5"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Headers h;
    ASSERT_TRUE(h.insert(std::string(name), "secret-1234"));
    std::string text = diagnostic_text(h);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // "secret-1234" has 11 characters, and that number is all the text may give away.
    EXPECT_NE(text.find("** redacted (length=11) **"), std::string::npos);
  }
  Headers both;
  ASSERT_TRUE(both.insert(StaticName("authorization"), "Bearer t"));
  ASSERT_TRUE(both.insert(std::string("x-a"), "1"));
  // The second argument asks for the form with one entry per line, each ending in a comma. The
  // harmless header is still shown in full.
  EXPECT_EQ(diagnostic_text(both, true), "{\n    \"authorization\": ** redacted (length=8) **,\n    \"x-a\": \"1\",\n}");
  // The whole name has to match: one letter less, or a suffix more, and the header is not treated
  // as sensitive.
  EXPECT_FALSE(is_sensitive_header("authorizatio"));
  EXPECT_FALSE(is_sensitive_header("x-vqz-security-token-extra"));
}

// Tests both sides of each edge: codes from 100 to 999 are accepted, success ends at 299, and
// server errors run up to 599.
TEST(StatusCode, RangeAndClasses) {
  EXPECT_TRUE(StatusCode::try_from(100));
  EXPECT_TRUE(StatusCode::try_from(999));
  EXPECT_EQ(StatusCode::try_from(99).error().to_string(), "invalid HTTP status code");
  EXPECT_FALSE(StatusCode::try_from(1000));
  EXPECT_TRUE(StatusCode::try_from(299)->is_success());
  EXPECT_FALSE(StatusCode::try_from(300)->is_success());
  EXPECT_FALSE(StatusCode::try_from(199)->is_success());
  EXPECT_TRUE(StatusCode::try_from(599)->is_server_error());
  EXPECT_FALSE(StatusCode::try_from(600)->is_server_error());
  EXPECT_FALSE(StatusCode::try_from(499)->is_server_error());
}

// The extension map keeps one value per type, so two markers with different numbers show which one
// was kept.
struct Marker {
  int value;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return w.write("Marker"); }
};

// Each `N` makes a type of its own and so a separate entry, which lets a test fill the map with as
// many values as it needs.
template <int N>
struct Numbered {
  std::string text;  // owns memory, so that a value lost or freed twice shows under the sanitizers
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return w.write(text); }
};

// The first values are kept in the map itself and the later ones in an array: each value is found,
// replaced and moved with the map wherever it is kept, and its address holds through both.

TEST(Extensions, ValuesKeptInTheMapOrBesideItMoveAndKeepTheirAddresses) {
  Extensions ext;
  ext.insert(Numbered<0>{"zero"});
  // Taken before the map grows, to prove that later inserts leave an earlier value where it is.
  const Numbered<0>* first = ext.get<Numbered<0>>();
  ext.insert(Numbered<1>{"one"});
  ext.insert(Numbered<2>{"two"});
  ext.insert(Numbered<3>{"three"});
  ext.insert(Numbered<4>{"four"});
  ext.insert(Numbered<5>{"five"});
  const Numbered<5>* last = ext.get<Numbered<5>>();
  ext.insert(Numbered<6>{"six"});
  ext.insert(Numbered<2>{"two again"});
  ext.insert(Numbered<6>{"six again"});
  // Nine inserts but seven types: the second `Numbered<2>` and the second `Numbered<6>` replace
  // the values before them.
  ASSERT_EQ(ext.len(), 7u);
  EXPECT_EQ(ext.get<Numbered<0>>(), first);
  EXPECT_EQ(ext.get<Numbered<5>>(), last);

  // Moving the map hands the stored values over without moving the values themselves, which is why
  // the pointers taken earlier must still match afterwards.
  Extensions moved(std::move(ext));
  EXPECT_EQ(ext.len(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  EXPECT_FALSE(ext.get<Numbered<0>>());
  Extensions assigned;
  // The target already holds a `Numbered<1>`. The assignment must free it and bring in the
  // source's "one", not merge the two maps.
  assigned.insert(Numbered<1>{"replaced whole"});
  assigned = std::move(moved);
  ASSERT_EQ(assigned.len(), 7u);
  EXPECT_EQ(assigned.get<Numbered<0>>(), first);
  EXPECT_EQ(assigned.get<Numbered<5>>(), last);
  EXPECT_EQ(assigned.get<Numbered<1>>()->text, "one");
  EXPECT_EQ(assigned.get<Numbered<2>>()->text, "two again");
  EXPECT_EQ(assigned.get<Numbered<4>>()->text, "four");
  EXPECT_EQ(assigned.get<Numbered<6>>()->text, "six again");
  assigned.get_mut<Numbered<3>>()->text = "three changed";
  EXPECT_EQ(assigned.get<Numbered<3>>()->text, "three changed");
  // A type that was never inserted gives null.
  EXPECT_FALSE(assigned.get<Marker>());
}

// Moves between maps whose values are all kept in place, and onto maps kept in either place: the
// values arrive whole, the ones they replace are freed (the sanitizers see a leak or a double free),
// and a map moved to keeps growing past its inline entries.
TEST(Extensions, FewValuesMoveBetweenMapsOfEitherKind) {
  // A function rather than one map, because each move leaves its source empty.
  auto two = [] {
    Extensions e;
    e.insert(Numbered<0>{"zero"});
    e.insert(Numbered<1>{"one"});
    return e;
  };
  Extensions source = two();
  const Numbered<1>* one = source.get<Numbered<1>>();
  Extensions moved(std::move(source));
  EXPECT_EQ(source.len(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  EXPECT_EQ(moved.get<Numbered<1>>(), one);

  // Five values go past the inline entries, while `inline_few` below stays within them, so the
  // assignment meets both kinds of target.
  Extensions spilled;
  spilled.insert(Numbered<2>{"two"});
  spilled.insert(Numbered<3>{"three"});
  spilled.insert(Numbered<4>{"four"});
  spilled.insert(Numbered<5>{"five"});
  spilled.insert(Numbered<6>{"six"});
  Extensions inline_few;
  inline_few.insert(Numbered<6>{"six"});
  for (Extensions* target : {&spilled, &inline_few}) {
    *target = two();
    ASSERT_EQ(target->len(), 2u);
    EXPECT_EQ(target->get<Numbered<0>>()->text, "zero");
    // Both targets held a `Numbered<6>` before, so finding one now would mean that an old entry
    // outlived the assignment.
    EXPECT_FALSE(target->get<Numbered<6>>());
  }

  // Four inserts of one type leave a single entry holding "five". With the two values moved in and
  // the three types added below, that makes the six counted next.
  for (const char* text : {"two", "three", "four", "five"}) moved.insert(Numbered<2>{text});
  moved.insert(Numbered<3>{"three"});
  moved.insert(Numbered<4>{"four"});
  moved.insert(Numbered<5>{"five"});
  ASSERT_EQ(moved.len(), 6u);
  // The pointer was taken from the first map; it has held through one move and through the growth
  // of the map that received the value.
  EXPECT_EQ(moved.get<Numbered<1>>(), one);
  EXPECT_EQ(moved.get<Numbered<2>>()->text, "five");
  Extensions again;
  again = std::move(moved);
  EXPECT_EQ(again.get<Numbered<1>>(), one);
  EXPECT_EQ(again.get<Numbered<5>>()->text, "five");
}

// A URI that cannot be parsed must neither clear nor half change the one already set. The space in
// the second URI is what gets it refused.
TEST(HttpRequest, ARefusedUriLeavesTheRequestAsItWas) {
  HttpRequest request;
  ASSERT_TRUE(request.set_uri("https://svc.example/kept"));
  auto refused = request.set_uri("https://svc.example/a b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HttpError::Kind::invalid_uri);
  std::string text = ovx_fernix_types::error_chain_text(refused.error());
  // Setting the URI reports exactly what parsing reports, with nothing added to the chain.
  EXPECT_EQ(text, ovx_fernix_types::error_chain_text(Uri::parse("https://svc.example/a b").error()));
  EXPECT_NE(text.find("invalid uri character"), std::string::npos) << text;
  EXPECT_EQ(request.uri().as_string(), "https://svc.example/kept");
}

TEST(HttpRequest, CloneCopiesAllButExtensions) {
  HttpRequest request(SdkBody::from_string("payload"));
  ASSERT_TRUE(request.set_uri("https://svc.example/a?b=1"));
  request.set_method(*Method::from_text("PUT"));
  ASSERT_TRUE(request.headers_mut().insert(std::string("x-one"), "1"));
  request.add_extension(Marker{1});
  // Has the same type as the marker before, so it replaces it and the count stays at 1.
  request.add_extension(Marker{2});
  EXPECT_EQ(request.extensions().get<Marker>()->value, 2);
  EXPECT_EQ(request.extensions().len(), 1u);

  // Empty when the body cannot be copied, as the streaming request further down shows.
  std::optional<HttpRequest> copy = request.try_clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->uri(), request.uri());
  EXPECT_EQ(copy->method().as_str(), "PUT");
  EXPECT_EQ(copy->headers(), request.headers());
  EXPECT_EQ(copy->extensions().len(), 0u);
  EXPECT_EQ(copy->body().bytes()->view(), "payload");

  // A body wrapped around another body object cannot be cloned, and a request holding one then
  // gives no copy at all rather than one without a body.
  HttpRequest streaming(SdkBody::from_body(std::make_unique<SdkBody>(SdkBody::empty())));
  EXPECT_FALSE(streaming.try_clone());
  EXPECT_FALSE(Method::from_text("GE T"));
}

// A new request's method is GET, the same as a GET given as text, and shown as one.
TEST(Method, TheDefaultIsGet) {
  EXPECT_EQ(Method().as_str(), "GET");
  EXPECT_EQ(Method(), *Method::from_text("GET"));
  // Methods are case-sensitive: "get" is a valid method, but not GET.
  EXPECT_NE(Method(), *Method::from_text("get"));
  EXPECT_NE(*Method::from_text("PUT"), Method());
  EXPECT_EQ(diagnostic_text(Method()), "GET");
  // Unlike a default method, an empty text is refused and does not fall back to GET.
  EXPECT_FALSE(Method::from_text(""));
  HttpRequest request;
  EXPECT_EQ(request.method().as_str(), "GET");
}

TEST(HttpRequest, DiagnosticTexts) {
  HttpRequest request(SdkBody::from_string("x"));
  ASSERT_TRUE(request.set_uri("https://svc.example/p"));
  ASSERT_TRUE(request.headers_mut().insert(StaticName("authorization"), "Bearer t"));
  // The body and the authorization value appear only as their lengths, 1 and 8, while the URI is
  // printed in full.
  EXPECT_EQ(diagnostic_text(request),
            "Request { body: SdkBody { inner: Once(Some(** redacted (length=1) **)), retryable: true }, uri: Uri { "
            "as_string: \"https://svc.example/p\", parsed: H1(https://svc.example/p) }, method: GET, extensions: "
            "Extensions { extensions_1x: Extensions }, headers: {\"authorization\": ** redacted (length=8) **} }");
  HttpResponse response = HttpResponse::from_received(503, Headers(), SdkBody::from_string("body"));
  EXPECT_EQ(diagnostic_text(response),
            "Response { status: StatusCode(503), headers: {}, body: SdkBody { inner: Once(Some(** redacted (length=4) **)), "
            "retryable: true }, extensions: Extensions { extensions_1x: Extensions } }");
  // `from_received` takes a bare number and aborts outside the valid range, whereas
  // `StatusCode::try_from` returns an error. The caller has to check the code first.
  EXPECT_DEATH((void)HttpResponse::from_received(42, Headers(), SdkBody::empty()), "validated the status code");
  // An upper-case letter in a static name aborts; it is not lowered as it would be in a name given
  // as a string.
  EXPECT_DEATH(
      {
        Headers h;
        (void)h.insert(StaticName("Upper"), "v");
      },
      "invalid static header name");
}

// The endpoint supplies the scheme, the authority and the start of the path; the request keeps its
// own path and query behind that.
TEST(EndpointApplyToUri, Table) {
  struct Case {
    const char* request;
    const char* endpoint;
    const char* expected;  // the new URI text, or the error text
    bool ok;
    bool warns;
  };
  // Joining leaves one slash between the parts whether or not the endpoint ends in one: "/base/"
  // and "/a/b" give "/base/a/b". An endpoint's query is dropped with a warning, and a bare "?"
  // already counts as one. The old scheme, host and port of the request give way to those of the
  // endpoint.
  Case cases[] = {
      {"/a/b?x=1", "https://svc.example/base/", "https://svc.example/base/a/b?x=1", true, false},
      {"/a", "https://svc.example/base", "https://svc.example/base/a", true, false},
      {"", "https://svc.example/", "https://svc.example/", true, false},
      {"/q?own=1", "https://svc.example/p?dropped=1", "https://svc.example/p/q?own=1", true, true},
      {"/q", "https://svc.example/p?", "https://svc.example/p/q", true, true},
      {"http://old.example:81/keep?k", "https://new.example:8443", "https://new.example:8443/keep?k", true, false},
      {"/a", "not a uri", "endpoint is not a valid URI", false, false},
      {"/a", "/only/a/path", "endpoint must contain authority", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // A new sink for each row, so the count below covers that row's call alone.
    auto sink = std::make_shared<log::CaptureSink>();
    log::ScopedSink scoped(sink);
    // An empty text in the table stands for a default `Uri` and is not sent through the parser.
    auto uri = *c.request ? Uri::parse(c.request) : std::expected<Uri, HttpError>(Uri());
    ASSERT_TRUE(uri);
    // Kept to show that a refused endpoint leaves the URI as it was.
    Uri before = *uri;
    auto r = endpoint_apply_to_uri(*uri, c.endpoint);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(uri->as_string(), c.expected);
      // A URI holds its text and its parsed form side by side, and both must follow the change.
      EXPECT_EQ(uri->parsed().to_string(), c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.expected);
      EXPECT_EQ(*uri, before);
    }
    // Counted by target and level, so other records that reach the sink do not matter.
    size_t warnings = 0;
    for (const auto& rec : sink->records())
      if (rec.target == "ovx_fernix_http::endpoint" && rec.level == log::Level::warning) ++warnings;
    EXPECT_EQ(warnings, c.warns ? 1u : 0u);
  }
}

// One read of a slow source: a second, then chunk `i` ("a", "b", "c") or the end. `cancelled` is
// set when the read is dropped before it finishes.
ovx::runtime::Task<PollFrame> slow_read(int i, bool* cancelled) {
  // Lives in the coroutine's frame. If the frame is destroyed while the read is still waiting, the
  // destructor runs with `finished` unset and reports the cancellation.
  struct Guard {
    bool* cancelled;
    bool finished = false;
    ~Guard() {
      if (!finished) *cancelled = true;
    }
  } guard{cancelled};
  co_await ovx::runtime::sleep(std::chrono::seconds(1));
  // Set as soon as the wait is over, so that returning normally does not count as a cancellation.
  guard.finished = true;
  // The end takes a second to arrive as well, so reading the whole source costs four seconds and
  // not three.
  if (i == 3) co_return PollFrame::end();
  co_return PollFrame::ready(ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes(std::string(1, static_cast<char>('a' + i)))));
}

TaskBody slow_body(bool* cancelled) {
  // Each call starts the next read, and `n` numbers them from 0. The flag is held by pointer and
  // written when a read is dropped, so it must outlive the body.
  return TaskBody([n = 0, cancelled]() mutable { return slow_read(n++, cancelled); });
}

ovx::runtime::Task<std::string> collect_text(bool* cancelled) {
  // The body is a local of this coroutine, so it stays alive while `collect` is suspended on it.
  TaskBody body = slow_body(cancelled);
  auto bytes = co_await collect(body);
  co_return bytes ? std::string(bytes->view()) : "error";
}

// Chunks handed out one poll at a time, with whatever length the body announces.
class ChunkBody final : public ovx_fernix_types::body::HttpBody {
 public:
  // The hint is not checked against the chunks; the tests below need the two to disagree.
  ChunkBody(std::vector<std::string> chunks, SizeHint hint) : m_chunks(std::move(chunks)), m_hint(hint) {}
  PollFrame poll_frame(const PollContext&) override {
    // `m_next` stays at the end, so further polls keep reporting the end.
    if (m_next == m_chunks.size()) return PollFrame::end();
    // A frame is ready at once, so the poll context and its waker are not needed.
    return PollFrame::ready(ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes(m_chunks[m_next++])));
  }
  SizeHint size_hint() const override { return m_hint; }

 private:
  std::vector<std::string> m_chunks;
  SizeHint m_hint;
  size_t m_next = 0;
};

ovx::runtime::Task<std::string> collect_chunks(std::vector<std::string> chunks, SizeHint hint) {
  ChunkBody body(std::move(chunks), hint);
  auto bytes = co_await collect(body);
  // A failure becomes the text "error", which none of the rows expects, so it shows up as a plain
  // mismatch.
  co_return bytes ? std::string(bytes->view()) : "error";
}

// Under the limit the announced length only sizes the buffer: a body longer or shorter than it, or
// one that announces more than is sensible to set aside, still comes out whole.
TEST(Collect, JoinsChunksWhateverLengthIsAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    SizeHint hint;
  };
  // In "announced_past_the_reserve" the hint is 24 MiB for a body of two bytes, and in
  // "announced_short" it is 1 for five. Empty chunks in the middle must not be taken for the end.
  const Case cases[] = {
      {"one_chunk", {"abc"}, SizeHint::exact(3)},
      {"announced", {"ab", "c", "de"}, SizeHint::exact(5)},
      {"announced_short", {"ab", "cd", "e"}, SizeHint::exact(1)},
      {"announced_past_the_reserve", {"a", "b"}, SizeHint::exact(uint64_t{24} << 20)},
      {"unknown_length", {"a", "bc", "d"}, SizeHint{}},
      {"empty_chunks", {"", "", "x", ""}, SizeHint::exact(1)},
      {"no_chunks", {}, SizeHint::exact(0)},
  };
  ovx::runtime::ManualExecutor ex;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text comes from the chunks alone; the hint has no say in it.
    std::string want;
    for (const std::string& chunk : c.chunks) want += chunk;
    EXPECT_EQ(ex.block_on(collect_chunks(c.chunks, c.hint)), want);
  }
}

// A body is remote input: past the limit it fails, at once when its announced length is past it.
TEST(Collect, StopsAtTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    SizeHint hint;
    bool whole;
  };
  // With the limit of 4 used below, "ab" and "cd" just fit and one more "e" makes 5 and fails. The
  // last row carries a single byte but announces 2 to the power of 40, so its hint alone gets it
  // refused.
  const Case cases[] = {
      {"at_the_limit", {"ab", "cd"}, SizeHint{}, true},
      {"chunks_past_it", {"ab", "cd", "e"}, SizeHint{}, false},
      {"announced_past_it", {"a"}, SizeHint::exact(uint64_t{1} << 40), false},
  };
  ovx::runtime::ManualExecutor ex;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkBody body(c.chunks, c.hint);
    auto bytes = ex.block_on(collect(body, 4));
    ASSERT_EQ(bytes.has_value(), c.whole);
    if (!c.whole) {
      // Both ways of going past the limit give the same message, which names the limit and not the
      // size of the body.
      EXPECT_EQ(ovx_fernix_types::error_chain_text(*bytes.error()), "body larger than 4 bytes");
    }
  }
}

// Does nothing when woken, which is enough for a caller that polls once and does not wait for the
// next frame.
struct NoWake final : ovx_fernix_types::body::PollContext {
  std::function<void()> waker() const override {
    return [] {};
  }
};

ovx::runtime::Task<bool> poll_once_and_drop(bool* cancelled) {
  TaskBody body = slow_body(cancelled);
  // The first poll starts the read, which sleeps for a second, so no frame can be ready yet.
  bool pending = body.poll_frame(NoWake{}).is_pending();
  co_await ovx::runtime::sleep(std::chrono::milliseconds(500));  // the read is under way
  // The flag is read before the locals are destroyed. It must still be false here, so a true value
  // seen later can only come from dropping `body` on return.
  co_return pending && !*cancelled;
}

TEST(TaskBody, FramesFromATaskSourceAndCancellationOnDrop) {
  ovx::runtime::ManualExecutor ex;
  bool cancelled = false;
  auto start = ex.clock().monotonic_now();
  EXPECT_EQ(ex.block_on(collect_text(&cancelled)), "abc");
  // Three chunks and the end are four reads of one second each, run one after the other.
  EXPECT_EQ(ex.clock().monotonic_now() - start, std::chrono::seconds(4));
  EXPECT_FALSE(cancelled);

  EXPECT_TRUE(ex.block_on(poll_once_and_drop(&cancelled)));
  // Lets the executor finish whatever the drop left queued before the flag is checked.
  ex.run_until_idle();
  EXPECT_TRUE(cancelled);  // the read in flight was aborted with the body
  // The aborted read was halfway through its one-second sleep; its timer must be gone too and not
  // stay behind in the executor.
  EXPECT_EQ(ex.pending_timers(), 0u);
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::http
