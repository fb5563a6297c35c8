/*
 * Passes a request and a response through both hooks of the content length interceptor, then
 * drains the response body to see how it ends. The hooks share one context and run in request,
 * response order, because enforcement depends on the request's method as well as on the response's
 * headers. The hooks themselves must succeed in each case; a wrong length shows up later, as an
 * error from polling the body. Headers that cannot be used leave the body unchecked and are
 * noticed through captured log records.
 */
#include "sdk/ovx_fernix_runtime/client/http/body/content_length_enforcement.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime::client::http::body::content_length_enforcement {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_runtime_api::http::HttpResponse;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::PollContext;
namespace log = ovx::base::log;

// The body below is never pending, so nobody has to be woken and an empty waker is enough.
struct NoWake final : PollContext {
  std::function<void()> waker() const override { return [] {}; }
};

// Runs both hooks for a request of `method` and a response with `lengths` as content-length
// values and `chunks` as its body; answers the body's final error text ("" at a clean end).
std::string run(std::string_view method, std::vector<std::string> lengths, std::vector<std::string> chunks) {
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  HttpRequest request;
  request.set_method(ovx_fernix_runtime_api::http::Method::from_text(method).value());
  ctx.set_request(std::move(request));
  ovx_fernix_runtime_api::http::Headers headers;
  // Values are appended one by one, so {"1", "1"} reaches the interceptor as two content-length
  // headers. Odd texts such as " 5" go in as they are.
  for (const auto& l : lengths) headers.append_received("content-length", {l, false});
  struct Chunks final : ovx_fernix_types::body::HttpBody {
    std::vector<std::string> left;
    ovx_fernix_types::body::PollFrame poll_frame(const PollContext&) override {
      // One poll hands out one chunk, and an empty list is the clean end. An empty body therefore
      // ends on its first poll.
      if (left.empty()) return ovx_fernix_types::body::PollFrame::end();
      auto f = ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes(left.front()));
      left.erase(left.begin());
      return ovx_fernix_types::body::PollFrame::ready(std::move(f));
    }
  };
  auto stream = std::make_unique<Chunks>();
  // The chunks must be filled in now, since from_body takes the stream over behind the general
  // body type.
  stream->left = std::move(chunks);
  ctx.set_response(HttpResponse::from_received(200, std::move(headers), SdkBody::from_body(std::move(stream))));
  ConfigBag bag;
  auto components = complete_builder("test").build().value();
  EnforceContentLengthInterceptor interceptor;
  BeforeTransmitView tv(ctx);
  EXPECT_TRUE(interceptor.read_before_transmit(tv, components, bag));
  BeforeDeserializationMutView dv(ctx);
  EXPECT_TRUE(interceptor.modify_before_deserialization(dv, components, bag));
  NoWake cx;
  // Data frames are dropped; the loop leaves at the end or at the first error. A body that
  // reported pending would make it spin, as nothing here waits.
  for (;;) {
    auto p = ctx.response_mut()->body_mut().poll_frame(cx);
    if (p.is_end()) return "";
    if (p.is_error()) return p.error()->to_string();
  }
}

TEST(ContentLengthEnforcement, GetBodiesMustMatchTheDeclaredLength) {
  struct Case {
    std::string method;
    std::vector<std::string> lengths;
    std::vector<std::string> chunks;
    std::string error;
  };
  const std::string short_by_one = "Invalid Content-Length: Expected 10 bytes but 9 bytes were received";
  // "01234" and "5678" make 9 bytes against a declared 10, so the error comes at the end of the
  // body. "+5" is read as 5, and the sixth byte breaks it. A PUT is not checked, a HEAD answer may
  // declare 10 bytes and carry none, and without the header there is nothing to compare.
  for (const Case& c : std::vector<Case>{
           {"GET", {"10"}, {"01234", "56789"}, ""},
           {"GET", {"10"}, {"01234", "5678"}, short_by_one},
           {"GET", {"10"}, {"0123456789", "x"}, "Invalid Content-Length: Expected 10 bytes but 11 bytes were received"},
           {"GET", {"0"}, {}, ""},
           {"GET", {"+5"}, {"12345", "6"}, "Invalid Content-Length: Expected 5 bytes but 6 bytes were received"},
           {"PUT", {"10"}, {"1"}, ""},
           {"HEAD", {"10"}, {}, ""},
           {"GET", {}, {"1"}, ""},
       }) {
    EXPECT_EQ(run(c.method, c.lengths, c.chunks), c.error) << c.method << " " << c.chunks.size();
  }
}

TEST(ContentLengthEnforcement, UnusableHeadersOnlyWarn) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  // A minus sign, blanks on either side, an empty value and 2^64, one more than 64 bits can hold,
  // are all refused. The one-byte body then ends cleanly, which shows that the header was ignored
  // and not read as some other number.
  for (std::string bad : {"-5", " 5", "5 ", "", "18446744073709551616"}) {
    // Clearing keeps the warning of one value from passing the check for the next.
    sink->clear();
    EXPECT_EQ(run("GET", {bad}, {"1"}), "") << bad;
    EXPECT_TRUE(sink->contains(log::Level::warning, "ovx_fernix_runtime::client::http::body::content_length_enforcement",
                               "could not parse content length from content-length header. This header will be ignored"))
        << bad;
  }
  sink->clear();
  // Two headers count as invalid even when they agree: the two-byte body would break a declared
  // length of 1, yet it ends cleanly.
  EXPECT_EQ(run("GET", {"1", "1"}, {"12"}), "");
  ASSERT_FALSE(sink->records().empty());
  bool multiple = false;
  // The text is looked up in a record's first field, not in its message; the empty test guards the
  // index.
  for (const auto& r : sink->records())
    multiple |= !r.fields.empty() && r.fields[0].value == "Found multiple content length headers. This is invalid";
  EXPECT_TRUE(multiple);
  // The largest 64-bit value still parses, so the limit lies exactly between this and the last
  // refused text above.
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::http::body::content_length_enforcement
