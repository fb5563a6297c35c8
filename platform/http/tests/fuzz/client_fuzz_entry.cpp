// The fuzzing entry points of the client's body loop and of the HTTP/2 session (see
// fuzz_entry.hpp). Apart from the parser targets: these need the runtime and nghttp2.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.hpp"
#include "platform/http/h2_session.hpp"
#include "platform/http/tests/fuzz/fuzz_entry.hpp"
#include "platform/http/tests/h2_events.hpp"
#include "platform/http/tests/scripted_stream.hpp"
#include "platform/runtime/runtime.hpp"

namespace ovx::http {

namespace {

void require_of_client(bool ok) {
  if (!ok) std::abort();
}

// What the client or the parser made of one response.
struct BodyOutcome {
  bool head = false;  // the final head arrived
  uint16_t status = 0;
  std::string body;
  bool complete = false;  // the body ended without error
};

runtime::Task<BodyOutcome> client_outcome(const Client* client, Uri uri) {
  BodyOutcome o;
  auto response = co_await client->send(Request("GET", uri));
  if (!response) co_return o;
  o.head = true;
  o.status = response->status;
  for (;;) {
    // Every other piece through try_next, as read_all takes what is in hand.
    std::optional<std::expected<std::string, Error>> piece;
    if (o.body.size() % 2 == 1) piece = response->body.try_next();
    if (!piece) piece = co_await response->body.next();
    if (!*piece) co_return o;
    if ((*piece)->empty()) break;
    o.body += **piece;
  }
  o.complete = true;
  co_return o;
}

// The parser alone over the whole text, then the end of the connection.
BodyOutcome parser_outcome(std::string_view text) {
  using Event = h1::ResponseParser::Event;
  h1::ResponseParser parser(ClientOptions{}.limits);
  parser.start(false);
  BodyOutcome o;
  for (bool ended = false;;) {
    Event e = ended ? parser.finish() : parser.next(text);
    if (e == Event::need_more) {
      ended = true;
      continue;
    }
    if (e == Event::head) {
      o.head = true;
      o.status = parser.head().status;
    } else if (e == Event::data) {
      o.body += parser.body();
    } else {
      o.complete = e == Event::complete && o.head;
      return o;
    }
  }
}

}  // namespace

int fuzz_client_body(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static runtime::Runtime* const rt = new runtime::Runtime({.workers = 1});
  static scripted::DroppingListener* const listener = new scripted::DroppingListener;
  static const Uri uri = parse_uri("https://127.0.0.1:" + std::to_string(listener->port()) + "/").value();
  // The first byte bounds every read (0: none), the second cuts the stream every so many bytes.
  auto script = std::make_shared<scripted::Script>();
  script->step = data[0] % 17;
  script->bytes.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (const size_t stride = data[1] % 32; stride > 0) {
    for (size_t at = stride; at < script->bytes.size(); at += stride) script->cuts.push_back(at);
  }
  ClientOptions options;
  options.tls = std::make_shared<scripted::ScriptedLayer>(script);
  Client client(std::move(options));
  const BodyOutcome got = rt->block_on(client_outcome(&client, uri));
  const BodyOutcome want = parser_outcome(script->bytes);
  require_of_client(got.head == want.head);
  if (!want.head) return 0;
  require_of_client(got.status == want.status);
  require_of_client(got.body == want.body);
  require_of_client(got.complete == want.complete);
  return 0;
}

int fuzz_h2_session(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto made = h2::Session::create_client();
  require_of_client(made.has_value());
  h2::Session& s = **made;
  h2::CollectedEvents sink;
  s.set_sink(&sink);
  (void)s.output();
  auto get = s.submit({"GET", "https", "example.test", "/a", nullptr, false, {}});
  auto post = s.submit({"POST", "https", "example.test", "/b", nullptr, true, 3});
  require_of_client(get && post);
  const uint8_t body[3] = {'a', 'b', 'c'};
  s.push_body(*post, body, true);
  (void)s.output();

  // The first byte picks the size of every piece but the last.
  const size_t step = size_t(data[0] % 64) + 1;
  std::span<const uint8_t> in(data + 1, size - 1);
  size_t taken = 0;
  while (!in.empty()) {
    const size_t n = std::min(step, in.size());
    auto r = s.receive(in.first(n), in.size() - n);
    in = in.subspan(n);
    (void)s.output();
    // Data is taken as a driver takes it, which lets the peer send more.
    for (; taken < sink.events.size(); ++taken) {
      const h2::Event& e = sink.events[taken];
      if (e.type == h2::Event::Type::data) (void)s.consume(e.stream_id, e.data.size());
    }
    if (!r) break;
  }
  // Per stream: a head before any data or trailers, nothing after the end.
  std::map<int32_t, std::pair<bool, bool>> seen;  // head, ended
  for (const h2::Event& e : sink.events) {
    if (e.type == h2::Event::Type::goaway) continue;
    require_of_client(e.stream_id == *get || e.stream_id == *post);
    auto& [head, ended] = seen[e.stream_id];
    require_of_client(!ended);
    switch (e.type) {
      case h2::Event::Type::head:
        require_of_client(!head && e.status >= 200 && e.status <= 999);
        head = true;
        break;
      case h2::Event::Type::data:
      case h2::Event::Type::trailers: require_of_client(head); break;
      case h2::Event::Type::stream_end: ended = true; break;
      case h2::Event::Type::goaway: break;
    }
  }
  return 0;
}

}  // namespace ovx::http
