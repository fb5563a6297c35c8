/*
 * Tests log delivery by installing capture sinks, logging through macros, write() and spans, and
 * reading the records back. The installed sinks are shared by the whole process, so each
 * ScopedSink must be gone before the next test; the first test relies on there being none. A
 * sink's level and target filter decide what enabled() answers and what is recorded.
 */
#include "platform/base/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ovx::base::log {
namespace {

TEST(Log, NothingIsFormattedWithoutASink) {
  EXPECT_FALSE(enabled(Level::error));
  bool formatted = false;
  auto side_effect = [&] {
    formatted = true;
    return 1;
  };
  // The macro must not evaluate its arguments when nobody listens, so a log argument must never do
  // work the program depends on.
  OVX_LOG_ERROR("ovx::test", "{}", side_effect());
  EXPECT_FALSE(formatted);
}

TEST(Log, CaptureSinkKeepsRecordsUpToItsLevel) {
  auto capture = std::make_shared<CaptureSink>(Level::info);
  ScopedSink scoped(capture);
  EXPECT_TRUE(enabled(Level::info));
  EXPECT_FALSE(enabled(Level::debug));

  OVX_LOG_INFO("zarn::commands", "saved {} files", 3);
  OVX_LOG_DEBUG("zarn::commands", "not kept");
  write(Level::warning, "ovx_config", "with fields", {{"path", "/tmp/x"}});

  auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "saved 3 files");
  EXPECT_EQ(records[0].target, "zarn::commands");
  EXPECT_FALSE(records[0].thread.empty());
  EXPECT_EQ(records[1].fields, (std::vector<Field>{{"path", "/tmp/x"}}));
  // The message needs only to contain the given text, and the warning does not count as an error.
  EXPECT_TRUE(capture->contains(Level::warning, "ovx_config", "fields"));
  EXPECT_FALSE(capture->contains(Level::error, "ovx_config", "fields"));
}

class TargetSink : public CaptureSink {
 public:
  // Ignores the level, so the target prefix alone decides.
  bool accepts(Level, std::string_view target) const override { return target.starts_with("zarn"); }
};

TEST(Log, SinksFilterByTargetAndRemovalStopsDelivery) {
  auto sink = std::make_shared<TargetSink>();
  {
    ScopedSink scoped(sink);
    EXPECT_TRUE(enabled(Level::trace, "zarn::ui"));
    EXPECT_FALSE(enabled(Level::trace, "ovx_sdk"));
    OVX_LOG_TRACE("ovx_sdk", "dropped");
    // The sink also hears other threads. Joining inside the scope ensures that the record arrives
    // before the sink is removed.
    std::thread([] { OVX_LOG_TRACE("zarn::ui", "from a thread"); }).join();
  }
  OVX_LOG_ERROR("zarn::ui", "after removal");
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "from a thread");
  EXPECT_FALSE(enabled(Level::error));
}

TEST(Log, SpansNestAndReachOnlySinksThatAskForThem) {
  // The second argument asks for span records; `events` leaves it out.
  auto spans = std::make_shared<CaptureSink>(Level::debug, true);
  auto events = std::make_shared<CaptureSink>(Level::debug);
  ScopedSink a(spans), b(events);
  {
    Span outer(Level::debug, "ovx_sdk", "outer");
    OVX_LOG_DEBUG("ovx_sdk", "first");
    {
      Span inner(Level::debug, "ovx_sdk", "inner", [] { return std::vector<Field>{{"attempt", "2"}, {"k", "v"}}; });
      OVX_LOG_DEBUG("ovx_sdk", "second");
      int built = 0;
      // Both sinks stop at debug, so this trace span never opens, and "third" below must show the
      // same path as "second".
      Span off(Level::trace, "ovx_sdk", "off", [&] { ++built; return std::vector<Field>{}; });
      EXPECT_FALSE(off.is_open());
      EXPECT_EQ(built, 0);  // a disabled span builds no fields
      OVX_LOG_DEBUG("ovx_sdk", "third");
    }
    OVX_LOG_DEBUG("ovx_sdk", "fourth");
  }
  OVX_LOG_DEBUG("ovx_sdk", "outside");
  std::vector<std::string> seen;
  // A span's own open and close records carry only the path around it: "close outer" has an empty
  // one. Fields are part of the path of records inside the span.
  for (const Record& r : spans->records()) {
    const char* kind = r.kind == RecordKind::span_open ? "open " : r.kind == RecordKind::span_close ? "close " : "";
    seen.push_back(kind + r.message + " @" + r.spans);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"open outer @", "first @outer", "open inner @outer", "second @outer:inner{attempt=2 k=v}",
                                            "third @outer:inner{attempt=2 k=v}", "close inner @outer", "fourth @outer", "close outer @",
                                            "outside @"}));
  EXPECT_EQ(events->records().size(), 5u);  // the events only
}

TEST(Log, RedactedQueryKeepsNamesOnly) {
  struct Case { std::string_view name, query, want; };
  // Only the first `=` splits, so all of `b=c` is hidden. A name without `=` stays as it is, an
  // empty value is still marked, and empty pieces keep their `&`.
  constexpr Case cases[] = {
      {"empty", "", ""},
      {"pairs", "a=1&X-Signature=abc", "a=<redacted>&X-Signature=<redacted>"},
      {"name only and empty value", "flag&k=", "flag&k=<redacted>"},
      {"empty pieces", "&&a=b=c", "&&a=<redacted>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redacted_query(c.query), c.want);
  }
}

}  // namespace
}  // namespace ovx::base::log
