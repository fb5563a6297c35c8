#include "sdk/ovx_fernix_types/body.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "sdk/ovx_fernix_types/byte_stream.hpp"

namespace ovx_fernix_types::body {
namespace {

struct NoWake final : PollContext {
  std::function<void()> waker() const override {
    return [] {};
  }
};
const NoWake cx;

// Answers the scripted polls in order, then the end.
class ScriptedBody final : public HttpBody {
 public:
  explicit ScriptedBody(std::deque<PollFrame> script, SizeHint hint = {}) : m_script(std::move(script)), m_hint(hint) {}
  PollFrame poll_frame(const PollContext&) override {
    if (m_script.empty()) return PollFrame::end();
    PollFrame next = std::move(m_script.front());
    m_script.pop_front();
    return next;
  }
  SizeHint size_hint() const override { return m_hint; }

 private:
  std::deque<PollFrame> m_script;
  SizeHint m_hint;
};

std::unique_ptr<HttpBody> scripted(std::vector<PollFrame> frames, SizeHint hint = {}) {
  std::deque<PollFrame> d;
  for (auto& f : frames) d.push_back(std::move(f));
  return std::make_unique<ScriptedBody>(std::move(d), hint);
}

PollFrame data(std::string s) { return PollFrame::ready(Frame::data(Bytes(std::move(s)))); }
PollFrame trailers() { return PollFrame::ready(Frame::trailers({{"x-checksum", "abc"}})); }

std::string text_of(PollData& p) { return std::string(p.value().view()); }
std::string error_of(const BoxError& e) { return e->to_string(); }

TEST(SdkBody, InMemoryReadsOnceAndEveryCloneReadsAgain) {
  SdkBody body = SdkBody::from_string("abc");
  EXPECT_EQ(body.content_length(), 3u);
  EXPECT_FALSE(body.is_end_stream());
  EXPECT_EQ(body.size_hint(), SizeHint::exact(3));
  ASSERT_NE(body.unread_bytes(), nullptr);
  EXPECT_TRUE(body.unread_bytes()->shares_storage_with(*body.bytes()));
  PollData first = body.poll_data(cx);
  ASSERT_TRUE(first.is_ready());
  EXPECT_EQ(text_of(first), "abc");
  EXPECT_TRUE(first.value().shares_storage_with(*body.bytes()));  // no copy on read
  EXPECT_TRUE(body.poll_data(cx).is_end());
  EXPECT_TRUE(body.poll_data(cx).is_end());
  EXPECT_EQ(body.unread_bytes(), nullptr);  // read: what is left is nothing, not the whole
  ASSERT_NE(body.bytes(), nullptr);

  std::optional<SdkBody> again = body.try_clone();
  ASSERT_TRUE(again);
  EXPECT_NE(again->unread_bytes(), nullptr);
  PollData re = again->poll_data(cx);
  ASSERT_TRUE(re.is_ready());
  EXPECT_EQ(text_of(re), "abc");
  EXPECT_TRUE(re.value().shares_storage_with(*body.bytes()));
}

TEST(SdkBody, EmptyAndTakenStates) {
  struct Case {
    const char* name;
    SdkBody body;
    bool retryable;
    std::optional<std::string> poll_error;
    bool copy_has_chunk = false;  // an empty body's copies hold no chunk, an empty buffer's one of no bytes
  };
  Case cases[] = {
      {"empty", SdkBody::empty(), true, std::nullopt},
      {"empty buffer", SdkBody::from_string(""), true, std::nullopt, true},
      {"taken", SdkBody::taken(), false, "A `Taken` body should never be polled"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.body.is_end_stream());
    EXPECT_EQ(c.body.content_length(), 0u);
    EXPECT_EQ(c.body.is_retryable(), c.retryable);
    if (c.retryable) {
      SdkBody mapped = *c.body.try_clone();
      mapped.map([](SdkBody inner) { return inner; });  // the copies a composed function makes
      for (const SdkBody* from : {&c.body, &mapped}) {
        std::optional<SdkBody> copy = from->try_clone();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->unread_bytes() != nullptr, c.copy_has_chunk);
      }
    }
    PollData p = c.body.poll_data(cx);
    if (c.poll_error) {
      ASSERT_TRUE(p.is_error());
      EXPECT_EQ(error_of(p.error()), *c.poll_error);
    } else {
      EXPECT_TRUE(p.is_end());  // never an empty chunk
    }
  }
  SdkBody taken = SdkBody::taken();
  PollFrame t = taken.poll_trailers(cx);
  ASSERT_TRUE(t.is_error());
  EXPECT_EQ(error_of(t.error()), "A `Taken` body should never be polled for trailers");
}

TEST(SdkBody, StreamDataThenTrailers) {
  SdkBody body = SdkBody::from_body(scripted({PollFrame::pending(), data("ab"), trailers()}));
  EXPECT_FALSE(body.is_retryable());
  EXPECT_FALSE(body.try_clone());
  EXPECT_TRUE(body.poll_data(cx).is_pending());
  PollData d = body.poll_data(cx);
  ASSERT_TRUE(d.is_ready());
  EXPECT_EQ(text_of(d), "ab");
  EXPECT_TRUE(body.poll_data(cx).is_end());  // the trailers end the data
  EXPECT_TRUE(body.poll_data(cx).is_end());
  PollFrame f = body.poll_frame(cx);
  ASSERT_TRUE(f.is_ready());
  ASSERT_NE(f.value().trailers_ref(), nullptr);
  EXPECT_EQ(f.value().trailers_ref()->at(0).second, "abc");
}

// Frames polled one after another come as the stream gave them; once its trailers are out the data
// has ended for poll_data too, whatever the stream would still give.
TEST(SdkBody, StreamFramesPolledInTurn) {
  SdkBody body = SdkBody::from_body(scripted({PollFrame::pending(), data("ab"), data("c"), trailers(), data("late")}));
  EXPECT_TRUE(body.poll_frame(cx).is_pending());
  for (std::string_view want : {"ab", "c"}) {
    PollFrame f = body.poll_frame(cx);
    ASSERT_TRUE(f.is_ready());
    ASSERT_NE(f.value().data_ref(), nullptr);
    EXPECT_EQ(f.value().data_ref()->view(), want);
  }
  PollFrame t = body.poll_frame(cx);
  ASSERT_TRUE(t.is_ready());
  ASSERT_NE(t.value().trailers_ref(), nullptr);
  EXPECT_TRUE(body.poll_data(cx).is_end());
}

TEST(SdkBody, DataAfterTrailersWereAskedForIsAnError) {
  SdkBody body = SdkBody::from_body(scripted({PollFrame::end(), data("late")}));
  PollFrame f = body.poll_frame(cx);
  ASSERT_TRUE(f.is_error());
  EXPECT_EQ(error_of(f.error()), "Trailers polled while body still has data");
}

TEST(SdkBody, StreamLengthFromItsSizeHint) {
  EXPECT_EQ(SdkBody::from_body(scripted({}, SizeHint::exact(10))).content_length(), 10u);
  EXPECT_EQ(SdkBody::from_body(scripted({}, SizeHint{3, 10})).content_length(), std::nullopt);
  EXPECT_EQ(SdkBody::from_body(scripted({}, SizeHint{3, std::nullopt})).content_length(), std::nullopt);
  EXPECT_DEATH((void)SdkBody::from_body(scripted({}, SizeHint{10, 3})).size_hint(), "upper bound");
}

TEST(SdkBody, RebuiltStreamsAndMappedBodiesStayRetryable) {
  int built = 0;
  SdkBody body = SdkBody::retryable([&built] {
    ++built;
    return scripted({data("part")});
  });
  EXPECT_TRUE(body.is_retryable());
  int wrapped = 0;
  body.map([&wrapped](SdkBody inner) {
    ++wrapped;
    return inner;
  });
  EXPECT_TRUE(body.is_retryable());
  ASSERT_TRUE(body.poll_data(cx).is_ready());
  std::optional<SdkBody> copy = body.try_clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(built, 2);
  EXPECT_EQ(wrapped, 2);  // the copy is wrapped anew
  PollData p = copy->poll_data(cx);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(text_of(p), "part");
}

TEST(SdkBody, DiagnosticShowsStateAndLengthNotBytes) {
  EXPECT_EQ(diagnostic_text(SdkBody::from_string("secret")),
            "SdkBody { inner: Once(Some(** redacted (length=6) **)), retryable: true }");
  EXPECT_EQ(diagnostic_text(SdkBody::from_body(scripted({}))), "SdkBody { inner: BoxBody, retryable: false }");
  EXPECT_EQ(diagnostic_text(SdkBody::taken()), "SdkBody { inner: Taken, retryable: false }");
  SdkBody read = SdkBody::from_string("x");
  (void)read.poll_data(cx);
  EXPECT_EQ(diagnostic_text(read, true),
            "SdkBody {\n    inner: Once(\n        None,\n    ),\n    retryable: true,\n}");
}

TEST(ByteStreamError, DisplayTexts) {
  using K = byte_stream::ByteStreamError::Kind;
  std::pair<K, const char*> cases[] = {
      {K::offset_larger_than_file_size, "offset must be less than or equal to file size but was greater than"},
      {K::length_larger_than_file_size_minus_read_offset, "`Length::Exact` was larger than file size minus read offset"},
      {K::io_error, "IO error"},
      {K::streaming_error, "streaming error"},
  };
  for (auto& [kind, text] : cases) EXPECT_EQ(byte_stream::ByteStreamError(kind).to_string(), text);
}

}  // namespace
}  // namespace ovx_fernix_types::body
